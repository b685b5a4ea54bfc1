// The desk's sales commands. Every handler: arguments first, then the guard, then the owner check where vouchers
// are created, sold, cancelled or deleted, then the sales lock where money is booked, then the store work on a
// blocking worker, then the answer.
//
// The store work captures the handler's locals by reference and is awaited in the same statement, so they outlive
// it (the blocking pool finishes its work before the runtime drops any suspended handler).
#include "wifi/sales_commands.hpp"

#include <utility>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "records/tickets.hpp"
#include "wifi/business_day.hpp"
#include "wifi/frame.hpp"
#include "wifi/ledger.hpp"
#include "wifi/payment_methods.hpp"
#include "wifi/settings.hpp"
#include "wifi/tickets.hpp"

namespace sales {

namespace {

using Permission = access::Permission;
using rt::Task;

// Stands in for an absent "limit" in wifi_tickets_list only; a limit that is given goes to the
// store as it is.
constexpr std::int64_t k_default_list_limit = 1000;

// A required count: a JSON integer from 0 to 18446744073709551615.
Result<std::uint64_t> read_count(const Args& args, std::string_view key) {
  const Json* v = args.find(key);
  // A missing key and a value of the wrong kind are told apart: the first ends here, the second
  // below with the JSON reader's own error key.
  if (v == nullptr) return args.missing(key);
  // Only the type and the 64-bit range are judged here. A quantity of 0 or 1001 passes this reader
  // and is turned down later by create_package with "ticket.quantity_invalid".
  auto r = json::read_u64(*v);
  if (!r) return args.invalid(key, r.error().key);
  return r;
}

// Puts one pending voucher into stock. No money is booked, so no sales lock is taken, and the
// portal is not flagged because its rows are limited to tickets that have been sold.
Task<Reply> wifi_voucher_create(AppState& app, const Args& args) {
  auto plan_id = args.text("planId");
  if (!plan_id) co_return plan_id.error();
  auto days = args.opt_i64("validityDays");
  if (!days) co_return days.error();
  if (auto ok = access::require_permission(Permission::wifi_sell); !ok) co_return ok.error();
  if (auto ok = wifi::require_app_owner(app); !ok) co_return ok.error();
  // Converted after the guards, so a caller without the permission gets the guard's error even
  // when the days are out of range. 7 days become 168 hours; absent, zero or negative days give no
  // override, and the plan's own validity then applies.
  auto hours = db::validity_override_hours(*days);
  if (!hours) co_return hours.error();
  auto made =
      co_await app.wifi_db->run([&](sql::Db& db) { return db::create_vouchers(db, *plan_id, 1, *hours); });
  if (!made) co_return made.error();
  // back() on an empty vector is undefined, so the list is tested first.
  if (made->empty()) co_return fail("ticket.not_found");
  co_return made->back().to_json();
}

// Creates and sells in one store call with one transaction, so a sale that fails part-way does not
// leave an unsold voucher in stock, as separate create and sell commands could.
Task<Reply> wifi_voucher_sell_new(AppState& app, const Args& args) {
  auto plan_id = args.text("planId");
  if (!plan_id) co_return plan_id.error();
  auto method = args.text("paymentMethod");
  if (!method) co_return method.error();
  auto days = args.opt_i64("validityDays");
  if (!days) co_return days.error();
  if (auto ok = access::require_permission(Permission::wifi_sell); !ok) co_return ok.error();
  if (auto ok = wifi::require_app_owner(app); !ok) co_return ok.error();
  auto hours = db::validity_override_hours(*days);
  if (!hours) co_return hours.error();
  // Shared: a settings save that rescales amounts must not run in the middle of a sale.
  auto sales = co_await app.sales_lock.lock_shared();
  // The return type is spelled out because the body returns both an error and a ticket, which have
  // no common deduced type.
  auto sold = co_await app.wifi_db->run([&](sql::Db& db) -> Result<records::Ticket> {
    // The method is checked under the same lock hold as the sale; the sale records the id as stored.
    auto stored = payment_methods::ensure_active(db, *method);
    // Leaves before a ticket is made, so an unusable payment method costs no voucher code.
    if (!stored) return stored.error();
    return db::sell_new_voucher(db, *plan_id, *stored, *hours);
  });
  if (!sold) co_return sold.error();
  // Reached only after the store has committed; a failed sale returns above and leaves the flag as
  // it was.
  app.wifi_db->set_portal_dirty();
  co_return sold->to_json();
}

// Sells a voucher from stock. The store accepts a pending ticket only, so a repeated request for
// the same id gets "ticket.not_pending" and books nothing more.
Task<Reply> wifi_ticket_sell(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  auto method = args.text("paymentMethod");
  if (!method) co_return method.error();
  if (auto ok = access::require_permission(Permission::wifi_sell); !ok) co_return ok.error();
  if (auto ok = wifi::require_app_owner(app); !ok) co_return ok.error();
  auto sales = co_await app.sales_lock.lock_shared();
  auto sold = co_await app.wifi_db->run([&](sql::Db& db) -> Result<records::Ticket> {
    auto stored = payment_methods::ensure_active(db, *method);
    if (!stored) return stored.error();
    return db::sell_ticket(db, *id, *stored);
  });
  if (!sold) co_return sold.error();
  app.wifi_db->set_portal_dirty();
  co_return sold->to_json();
}

// Needs the refund permission, since cancelling a paid, unused ticket also books its refund. The
// answer is the number of tickets changed: 1, or 0 when the id is unknown or the ticket's state
// does not allow it.
Task<Reply> wifi_ticket_cancel(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  if (auto ok = access::require_permission(Permission::wifi_refund); !ok) co_return ok.error();
  if (auto ok = wifi::require_app_owner(app); !ok) co_return ok.error();
  auto sales = co_await app.sales_lock.lock_shared();
  auto n = co_await app.wifi_db->run([&](sql::Db& db) { return db::cancel_ticket(db, *id); });
  if (!n) co_return n.error();
  // Set even when nothing matched: the push is cheap and the front end's view may be stale.
  app.wifi_db->set_portal_dirty();
  co_return Json(*n);
}

// Answers 0 for an unknown id, but unlike the cancel command it fails with "ticket.cannot_delete"
// for a ticket that exists and may not be removed, such as a used one.
Task<Reply> wifi_ticket_delete(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  if (auto ok = access::require_permission(Permission::wifi_refund); !ok) co_return ok.error();
  if (auto ok = wifi::require_app_owner(app); !ok) co_return ok.error();
  // Taken for every deletion, because whether a refund is due is known only once the store has
  // read the ticket.
  auto sales = co_await app.sales_lock.lock_shared();
  auto n = co_await app.wifi_db->run([&](sql::Db& db) { return db::delete_ticket(db, *id); });
  if (!n) co_return n.error();
  app.wifi_db->set_portal_dirty();
  co_return Json(*n);
}

// Open to any signed-in user. Although it is a list, the store first marks overdue tickets
// expired, so it also writes.
Task<Reply> wifi_tickets_list(AppState& app, const Args& args) {
  auto status = args.opt_text("status");
  if (!status) co_return status.error();
  auto limit = args.opt_i64("limit");
  if (!limit) co_return limit.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  const std::int64_t l = limit->value_or(k_default_list_limit);
  // An absent status is passed on as absent and lists tickets of every status.
  auto list = co_await app.wifi_db->run([&](sql::Db& db) { return db::list_tickets(db, *status, l); });
  if (!list) co_return list.error();
  co_return records::to_json(*list);
}

// Makes a batch of pending tickets under one package. As with a single voucher, nothing is sold
// yet, so there is neither a sales lock nor a portal flag.
Task<Reply> wifi_package_create(AppState& app, const Args& args) {
  auto plan_id = args.text("planId");
  if (!plan_id) co_return plan_id.error();
  auto quantity = read_count(args, "quantity");
  if (!quantity) co_return quantity.error();
  auto days = args.opt_i64("validityDays");
  if (!days) co_return days.error();
  auto print_mode = args.text("printMode");
  if (!print_mode) co_return print_mode.error();
  auto layout = args.opt_text("a4Layout");
  if (!layout) co_return layout.error();
  if (auto ok = access::require_permission(Permission::wifi_sell); !ok) co_return ok.error();
  if (auto ok = wifi::require_app_owner(app); !ok) co_return ok.error();
  auto hours = db::validity_override_hours(*days);
  if (!hours) co_return hours.error();
  // The argument strings are moved from here on, so plan_id, print_mode and layout must not be
  // read below. The worker captures this object by reference, and it stays in the coroutine's
  // frame until the await is over.
  const db::PackageInput in{std::move(*plan_id), *quantity, *hours, std::move(*print_mode), std::move(*layout)};
  auto made = co_await app.wifi_db->run([&](sql::Db& db) { return db::create_package(db, in); });
  if (!made) co_return made.error();
  co_return made->to_json();
}

// An unknown package id is answered with an empty list, not an error.
Task<Reply> wifi_package_tickets(AppState& app, const Args& args) {
  auto package_id = args.text("packageId");
  if (!package_id) co_return package_id.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto list = co_await app.wifi_db->run([&](sql::Db& db) { return db::package_tickets(db, *package_id); });
  if (!list) co_return list.error();
  co_return records::to_json(*list);
}

// Stores the layout used and the time of printing. The tickets themselves do not change, and a
// second call overwrites the first one's values.
Task<Reply> wifi_package_printed(AppState& app, const Args& args) {
  auto package_id = args.text("packageId");
  if (!package_id) co_return package_id.error();
  auto layout = args.text("layout");
  if (!layout) co_return layout.error();
  if (auto ok = access::require_permission(Permission::wifi_sell); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto done =
      co_await app.wifi_db->run([&](sql::Db& db) { return db::mark_package_printed(db, *package_id, *layout); });
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

Task<Reply> wifi_kpis(AppState& app, const Args& args) {
  // Both are required and neither is used: the windows come from the clock and the business-day setting.
  if (auto today = args.i64("todayStart"); !today) co_return today.error();
  if (auto month = args.i64("monthStart"); !month) co_return month.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto k = co_await app.wifi_db->run([](sql::Db& db) -> Result<records::Kpis> {
    // Read in the same worker call as the figures, so the hour and the sums belong to one hold of
    // the lock. load_settings falls back to the defaults, so unreadable settings do not fail the
    // command.
    const auto hour = db::load_settings(db).business_day_start_hour;
    // The first start bounds today's figures, the second the month_ figures of the result.
    const auto [today_start, window_start] = business_day::kpi_window(db::now(), hour, business_day::local_zone());
    return db::kpis(db, today_start, window_start);
  });
  if (!k) co_return k.error();
  co_return k->to_json();
}

Task<Reply> wifi_ledger_report(AppState& app, const Args& args) {
  auto from = args.i64("from");
  if (!from) co_return from.error();
  auto to = args.i64("to");
  if (!to) co_return to.error();
  auto row_limit = args.opt_i64("rowLimit");
  if (!row_limit) co_return row_limit.error();
  auto row_offset = args.opt_i64("rowOffset");
  if (!row_offset) co_return row_offset.error();
  if (auto ok = access::require_permission(Permission::reports); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  const std::int64_t limit = row_limit->value_or(ledger::k_default_row_limit);
  const std::int64_t offset = row_offset->value_or(0);
  // Written by the worker and read here after the await, which orders the two; it needs no atomic.
  std::int64_t read_at = 0;
  auto report = co_await app.wifi_db->run([&](sql::Db& db) {
    const auto hour = db::load_settings(db).business_day_start_hour;
    // Taken before the rows are read and under the same lock, so no sale can be booked between
    // this time and the report.
    read_at = db::now();
    return ledger::report(db, *from, *to, hour, limit, business_day::local_zone(), offset);
  });
  if (!report) co_return report.error();
  // The time of the read, so that a reader paging through the rows can leave out those recorded after it.
  Json reply = report->to_json();
  reply["read_at"] = read_at;
  co_return reply;
}

Task<Reply> wifi_report_range(AppState& app, const Args& args) {
  auto preset = args.text("preset");
  if (!preset) co_return preset.error();
  if (auto ok = access::require_permission(Permission::reports); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  // Three outcomes are kept apart: a failure, a preset without a period, and a period.
  auto period = co_await app.wifi_db->run([&](sql::Db& db) -> Result<std::optional<business_day::Period>> {
    const auto hour = db::load_settings(db).business_day_start_hour;
    return business_day::report_range(*preset, db::now(), hour, business_day::local_zone());
  });
  if (!period) co_return period.error();
  // No period is a valid answer and becomes null, so the caller can tell it from an error.
  if (!*period) co_return Json(nullptr);
  // The answer is a two-element array, start first.
  co_return Json::array({(*period)->from, (*period)->to});
}

}  // namespace

// The handlers sit in the unnamed namespace, so this registration is their one way out: a new
// command has to be added here to be reachable.
void register_commands(Dispatcher& d) {
  d.add_async("wifi_voucher_create", wifi_voucher_create);
  d.add_async("wifi_voucher_sell_new", wifi_voucher_sell_new);
  d.add_async("wifi_ticket_sell", wifi_ticket_sell);
  d.add_async("wifi_ticket_cancel", wifi_ticket_cancel);
  d.add_async("wifi_ticket_delete", wifi_ticket_delete);
  d.add_async("wifi_tickets_list", wifi_tickets_list);
  d.add_async("wifi_package_create", wifi_package_create);
  d.add_async("wifi_package_tickets", wifi_package_tickets);
  d.add_async("wifi_package_printed", wifi_package_printed);
  d.add_async("wifi_kpis", wifi_kpis);
  d.add_async("wifi_ledger_report", wifi_ledger_report);
  d.add_async("wifi_report_range", wifi_report_range);
}

}  // namespace sales
