// The sales ledger `wifi_ledger`: one dated row per sale and per refund, so that a sale and its later refund each
// count on their own business day. The two writers run inside the caller's transaction (the caller rolls the
// whole sale or refund back when they fail); the report reads a period and sums it. Rows are never deleted.
// The caller holds the WifiDb lock and runs on a blocking worker.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/tickets.hpp"
#include "wifi/business_day.hpp"

namespace ledger {

// Inserts one "sale" row for the ticket just sold: its price, plan and member, the payment method id as given.
Status record_sale(sql::Db& db, const records::Ticket& ticket, const std::string& payment_method_id);

// Inserts one "refund" row for the ticket being cancelled or deleted: its price (positive), its stored payment
// method, and the id of its newest sale row as `reverses_id` (null when it has none). Checks nothing else: the
// caller decides when a refund is due.
Status record_refund(sql::Db& db, const records::Ticket& ticket);

inline constexpr std::int64_t k_default_row_limit = 500;
inline constexpr std::int64_t k_max_row_limit = 5000;

// The report of the rows with `from` <= created_at <= `to`: totals, groups by payment method and by plan (key
// "unknown" for a row without one; label the current name on the newest row of the group), business days under
// `start_hour` in `zone`, and the newest rows after skipping the `row_offset` newest (negative counts as 0), at
// most `row_limit` clamped to 1..5000. Rows come newest first, rows of one second in the reverse order of their
// insertion, so the same period read again pages the same way: rows added since come first and only push the
// older ones down, which a reader that pages by offset and skips ids it saw loses nothing to.
//
// The sums step only the narrow columns they need (kind, amount, the two ids, the time), newest first, and add
// them up by id; the names are looked up once per group, and the plan, member and method names are joined only
// for the rows returned. Memory stays bounded by the groups and the limit whatever the period holds. Both reads
// see one snapshot. A sum that does not fit a signed 64-bit integer fails with "integer overflow", as the
// engine's own SUM does.
Result<records::LedgerReport> report(sql::Db& db, std::int64_t from, std::int64_t to, std::uint8_t start_hour,
                                     std::int64_t row_limit, business_day::Zone zone, std::int64_t row_offset = 0);

}  // namespace ledger
