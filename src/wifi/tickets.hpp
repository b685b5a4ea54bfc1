// The ticket store: vouchers and printed packages in `tickets` and `ticket_packages`. Reading tickets back,
// generating new ones from a plan, single vouchers and packages, the sale of a pending voucher and of a new one,
// cancelling and deleting with their refunds, the expiry sweep, the ticket list, the vouchers the guest portal
// must honour, members' last use and the dashboard's sales figures.
//
// Every function takes the open connection; the caller holds the WifiDb lock and runs on a blocking worker. Those
// that change several rows run in one transaction ("BEGIN DEFERRED" ... "COMMIT", rolled back on any failure,
// the commit's included), so a failure leaves nothing of the operation behind, its ledger row included. Errors are
// the store's keys as written below, or a database error's text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/catalogue.hpp"
#include "records/tickets.hpp"

namespace db {

// How many fresh codes a new voucher tries before its insert gives up on a clash of codes.
inline constexpr int k_code_attempts = 5;

// The ticket query that every read of whole tickets begins with: the ticket's columns, its plan's current name
// (null without a plan row; a soft-deleted plan still names it) and its member's current full name.
inline constexpr const char* TICKET_SELECT =
    "SELECT t.*, p.name AS plan_name, (SELECT full_name FROM members m WHERE m.id = t.member_id) AS member_name "
    "FROM tickets t LEFT JOIN wifi_plans p ON p.id = t.plan_id";

// One row of TICKET_SELECT. A null where the record has no room for one, or text that is not UTF-8, fails the
// read with a database error text naming the column ("invalid value in column `code`").
Result<records::Ticket> ticket_from_row(const sql::Stmt& row);

// --- validity ------------------------------------------------------------------------------------------------
// A validity that does not fit a signed 64-bit number would be stored wrapped (or, in SQL arithmetic, as a
// floating-point value) and make a voucher expire at a nonsense time. Each step is checked and refused with
// "ticket.validity_invalid" before anything is written.

// The validity override in hours for a number of days from the front end: days × 24 when days > 0, none otherwise.
Result<std::optional<std::int64_t>> validity_override_hours(const std::optional<std::int64_t>& days);
// The expiry of a sale at `sold_at`: sold_at + hours × 3600, or none without a validity.
Result<std::optional<std::int64_t>> expiry_at(std::int64_t sold_at, const std::optional<std::int64_t>& hours);

// --- readers (no expiry sweep) --------------------------------------------------------------------------------

// The ticket with that id, or none.
Result<std::optional<records::Ticket>> get_ticket(sql::Db& db, const std::string& id);
// The tickets of the ids that exist, by id; queried 500 ids at a time.
Result<std::map<std::string, records::Ticket>> tickets_by_ids(sql::Db& db, const std::vector<std::string>& ids);
// The tickets in the order of the ids; "ticket.not_found" for an id without a ticket (or given twice).
Result<std::vector<records::Ticket>> tickets_in_order(sql::Db& db, const std::vector<std::string>& ids);
// The tickets of a package by creation time, then code; empty for an unknown package.
Result<std::vector<records::Ticket>> package_tickets(sql::Db& db, const std::string& package_id);

// --- creation --------------------------------------------------------------------------------------------------

// Inserts `count` pending tickets of `plan` (values copied, `expires_in_hours` the override or the plan's), all
// with one `created_at`, each with a fresh code: up to five codes per ticket while the insert breaks a constraint,
// then "ticket.code_exhausted". Opens no transaction: the caller's rolls back on failure. Gives the ids in
// creation order. "ticket.validity_invalid" when the validity in seconds does not fit.
Result<std::vector<std::string>> generate_tickets(sql::Db& db, const records::Plan& plan, const std::string& plan_id,
                                                  std::uint64_t count,
                                                  const std::optional<std::int64_t>& override_hours,
                                                  const std::optional<std::string>& package_id);
// Reads the plan (undeleted and active, else "wifi_plan.not_found") and generates. No transaction of its own.
Result<std::vector<std::string>> create_tickets_for_plan(sql::Db& db, const std::string& plan_id, std::uint64_t count,
                                                         const std::optional<std::int64_t>& override_hours,
                                                         const std::optional<std::string>& package_id);
// `count` pending vouchers without a package, in one transaction; read back after the commit.
Result<std::vector<records::Ticket>> create_vouchers(sql::Db& db, const std::string& plan_id, std::uint64_t count,
                                                     const std::optional<std::int64_t>& override_hours);

struct PackageInput {
  std::string plan_id;
  std::uint64_t quantity = 0;
  std::optional<std::int64_t> override_hours;
  std::string print_mode;
  std::optional<std::string> a4_layout;
};

// A package row and its `quantity` pending tickets in one transaction: all of them or nothing.
// "ticket.quantity_invalid" for a quantity outside 1..1000 and "ticket.validity_invalid" for an override whose
// seconds do not fit (nothing touched); "wifi_plan.not_found" and "ticket.code_exhausted" roll everything back.
Result<records::PackageTickets> create_package(sql::Db& db, const PackageInput& in);

// Stamps a package printed now with `layout`; an unknown id changes nothing and is no error.
Status mark_package_printed(sql::Db& db, const std::string& package_id, const std::string& layout);

// --- sale, cancel, delete --------------------------------------------------------------------------------------

// Sells a pending ticket with `payment_method_id` (the id as the payment methods store holds it) and books the
// sale in the ledger, in one transaction. "ticket.not_pending" for a ticket that is not pending or does not
// exist; "ticket.validity_invalid" when its expiry does not fit; "ticket.not_found" when it cannot be read back.
Result<records::Ticket> sell_ticket(sql::Db& db, const std::string& id, const std::string& payment_method_id);
// Creates one voucher of the plan and sells it at once, with its ledger sale, in one transaction.
Result<records::Ticket> sell_new_voucher(sql::Db& db, const std::string& plan_id, const std::string& payment_method_id,
                                         const std::optional<std::int64_t>& override_hours);
// Cancels a sold ticket that no guest touched (status active or inactive, no use) and books its refund when it
// was sold for more than 0. Gives the number cancelled, 0 when there was nothing to cancel (no error).
Result<std::int64_t> cancel_ticket(sql::Db& db, const std::string& id);
// Deletes a pending ticket, or a sold one no guest touched (with its refund as for a cancel). Gives the number
// deleted, 0 for an unknown id. "ticket.cannot_delete" for a used, expired or cancelled ticket, or one in use.
Result<std::int64_t> delete_ticket(sql::Db& db, const std::string& id);

// --- expiry and lists ------------------------------------------------------------------------------------------

// Marks "expired" every active ticket never used whose expiry is before now; one statement in the connection's
// own transaction. Gives the number changed.
Result<std::int64_t> expire_tickets(sql::Db& db);
// The sweep, then the tickets (only those of `status`, matched exactly, when given), newest sale first with unsold
// ones by creation time, at most `limit` (bound as given: 0 gives none, a negative limit all).
Result<std::vector<records::Ticket>> list_tickets(sql::Db& db, const std::optional<std::string>& status,
                                                  std::int64_t limit);

// --- portal-facing reads and sales figures ----------------------------------------------------------------------

// The voucher of a ticket as the gateway receives it; no database. "code.hash_failed" when its code hash cannot
// be taken.
Result<records::PortalTicket> portal_ticket(const records::Ticket& t);
// The sweep, then every sold ticket in status "active" or "inactive", as the gateway receives them.
Result<std::vector<records::PortalTicket>> portal_tickets(sql::Db& db);
// The same one row at a time, so that the push keeps no list of records and hashes no code under the database
// lock: the sweep, then each sold ticket in status "active" or "inactive" handed to `row` as it is stepped, with
// its code still in clear and its texts valid only during the call. An error of `row` ends the walk and is given.
struct PortalRowView {
  std::string_view id;
  std::string_view code;
  std::int64_t duration_minutes = 0;
  std::optional<std::int64_t> data_mb;
  std::int64_t max_devices = 1;
  std::optional<std::int64_t> down_kbps;
  std::optional<std::int64_t> up_kbps;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> used_at;
  bool member_sale = false;
};
Status each_portal_row(sql::Db& db, const std::function<Status(const PortalRowView&)>& row);
// One row's voucher as the gateway receives it, its code hashed; no database.
Result<records::PortalTicket> portal_ticket_of(const PortalRowView& row);
// Each member's latest voucher use (last use, else first use), by member id.
Result<std::map<std::string, std::int64_t>> member_last_use(sql::Db& db);
// The dashboard counters: sales since `today_start` and since `window_start` (from the tickets, not the ledger),
// active, in-use and unsold vouchers; zeros on an empty database.
Result<records::Kpis> kpis(sql::Db& db, std::int64_t today_start, std::int64_t window_start);

}  // namespace db
