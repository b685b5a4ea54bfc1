// The settlement of a paid online order: a guest's purchase on the portal, once its payment is confirmed, becomes
// one sold voucher exactly once per order, however often the settlement is repeated (after a failure, a restart
// or a second confirmation).
//
// The caller holds the WifiDb lock and SalesLock shared and runs on a blocking worker.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/tickets.hpp"

namespace db {

// The order's sold voucher. An order already settled gives its voucher and writes nothing. Otherwise, in one
// transaction: one voucher of the plan (missing or deleted: "wifi_plan.not_found"; a plan switched off after the
// guest ordered still sells), sold now with the payment method "online" at `amount_minor`, its ledger sale, and
// the order marked "sold" with the voucher's id. "wifi_online.order_unknown" when no order has the reference;
// "ticket.code_exhausted", "ticket.validity_invalid", "ticket.not_found" or a database error's text otherwise.
// After any failure nothing of the settlement remains and the order stays unsettled.
Result<records::Ticket> fulfil_online_order(sql::Db& db, const std::string& order_ref, const std::string& plan_id,
                                            std::int64_t amount_minor);

}  // namespace db
