// Member sales and members' open vouchers. A member sale makes a voucher bound to the member, sold the moment it
// is made and used through the member's portal login instead of its code; its ledger sale carries the member.
//
// Every function takes the open connection; the caller holds the WifiDb lock and runs on a blocking worker (the
// member-sale command also holds SalesLock shared). Errors are the store's keys as written below, or a database
// error's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/tickets.hpp"

namespace db {

// Sells a new voucher of the plan to the member with `payment_method_id` (the id as the payment methods store
// holds it), in one transaction with its ledger sale; nothing of it remains after any failure. Checks in this
// order: "wifi_plan.not_found" (missing, deleted or inactive plan), "member.not_found", "member.inactive". The
// validity is `validity_hours` when above 0, else the plan's `expires_in_hours` when above 0, else none, and runs
// from the sale; "ticket.validity_invalid" when the expiry does not fit. "ticket.code_exhausted" after five codes
// that were all taken; "ticket.not_found" when the voucher cannot be read back.
Result<records::Ticket> sell_to_member(sql::Db& db, const std::string& plan_id, const std::string& member_id,
                                       const std::string& payment_method_id,
                                       const std::optional<std::int64_t>& validity_hours);

// The expiry sweep, then the member's sold tickets that are not cancelled, expired or used, in the order in which
// they run out (first use plus duration for one in use with a duration; the expiry for an unused one; the rest
// last), then by sale time. Empty for an unknown member.
Result<std::vector<records::Ticket>> member_tickets(sql::Db& db, const std::string& member_id);

// The expiry sweep, then every sold ticket that belongs to a member and is not cancelled, expired or used, in no
// particular order.
Result<std::vector<records::Ticket>> members_open_tickets(sql::Db& db);

}  // namespace db
