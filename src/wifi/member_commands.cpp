// The member commands. Every handler: arguments first, then the guard, then (for the sale) the owner check and
// SalesLock, then the store work on a blocking worker, then the answer. No reply carries a password or its hash:
// members are answered through Member::to_json, which never writes either.
//
// The store work captures the handler's arguments by reference: the handler awaits it in the same statement, so
// they outlive it (and an owning closure passed into a coroutine is destroyed twice by GCC 12).
#include "wifi/member_commands.hpp"

#include <utility>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "records/members.hpp"
#include "records/tickets.hpp"
#include "wifi/frame.hpp"
#include "wifi/member_sales.hpp"
#include "wifi/member_stats.hpp"
#include "wifi/members.hpp"
#include "wifi/payment_methods.hpp"
#include "wifi/tickets.hpp"

namespace members {

namespace {

using Permission = access::Permission;
using rt::Task;

Task<Reply> wifi_members_list(AppState& app, const Args& args) {
  auto query = args.opt_text("query");
  if (!query) co_return query.error();
  auto include_inactive = args.boolean("includeInactive");
  if (!include_inactive) co_return include_inactive.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto found = co_await app.wifi_db->run([&](sql::Db& db) { return list(db, *query, *include_inactive); });
  if (!found) co_return found.error();
  co_return records::to_json(*found);
}

Task<Reply> wifi_member_get(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto found = co_await app.wifi_db->run([&](sql::Db& db) { return get(db, *id); });
  if (!found) co_return found.error();
  if (!*found) co_return Json(nullptr);
  co_return (*found)->to_json();
}

Task<Reply> wifi_member_save(AppState& app, const Args& args) {
  auto member = records::Member::from_command(args);
  if (!member) co_return member.error();
  if (auto ok = access::require_permission(Permission::members); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  // Hashing a new member's password runs on the worker, under the connection lock, like the write it precedes.
  auto id = co_await app.wifi_db->run([&](sql::Db& db) { return save(db, *member); });
  if (!id) co_return id.error();
  co_return Json(*id);
}

Task<Reply> wifi_member_set_active(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  auto active = args.boolean("active");
  if (!active) co_return active.error();
  if (auto ok = access::require_permission(Permission::members); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto n = co_await app.wifi_db->run([&](sql::Db& db) { return set_active(db, *id, *active); });
  if (!n) co_return n.error();
  co_return Json(*n);
}

Task<Reply> wifi_member_delete(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  if (auto ok = access::require_permission(Permission::members); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto n = co_await app.wifi_db->run([&](sql::Db& db) { return remove(db, *id); });
  if (!n) co_return n.error();
  co_return Json(*n);
}

Task<Reply> wifi_member_change_password(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  auto password = args.text("newPassword");
  if (!password) co_return password.error();
  if (auto ok = access::require_permission(Permission::members); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto done = co_await app.wifi_db->run([&](sql::Db& db) { return set_password(db, *id, *password); });
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

Task<Reply> wifi_member_sale_create(AppState& app, const Args& args) {
  auto plan_id = args.text("planId");
  if (!plan_id) co_return plan_id.error();
  auto member_id = args.text("memberId");
  if (!member_id) co_return member_id.error();
  auto method = args.text("paymentMethod");
  if (!method) co_return method.error();
  auto days = args.opt_i64("validityDays");
  if (!days) co_return days.error();
  if (auto ok = access::require_permission(Permission::wifi_sell); !ok) co_return ok.error();
  if (auto ok = wifi::require_app_owner(app); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto hours = db::validity_override_hours(*days);
  if (!hours) co_return hours.error();
  // Shared: a settings save that rescales amounts must not run in the middle of a sale.
  auto sales = co_await app.sales_lock.lock_shared();
  auto sold = co_await app.wifi_db->run([&](sql::Db& db) -> Result<records::Ticket> {
    // The method is checked under the same lock hold as the sale, which records the id as stored.
    auto stored = payment_methods::ensure_active(db, *method);
    if (!stored) return stored.error();
    return db::sell_to_member(db, *plan_id, *member_id, *stored, *hours);
  });
  if (!sold) co_return sold.error();
  app.wifi_db->set_portal_dirty();
  co_return sold->to_json();
}

Task<Reply> wifi_member_tickets_list(AppState& app, const Args& args) {
  auto member_id = args.text("memberId");
  if (!member_id) co_return member_id.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  auto found = co_await app.wifi_db->run([&](sql::Db& db) { return db::member_tickets(db, *member_id); });
  if (!found) co_return found.error();
  co_return records::to_json(*found);
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("wifi_members_list", wifi_members_list);
  d.add_async("wifi_member_get", wifi_member_get);
  d.add_async("wifi_member_save", wifi_member_save);
  d.add_async("wifi_member_set_active", wifi_member_set_active);
  d.add_async("wifi_member_delete", wifi_member_delete);
  d.add_async("wifi_member_change_password", wifi_member_change_password);
  d.add_async("wifi_member_sale_create", wifi_member_sale_create);
  d.add_async("wifi_member_tickets_list", wifi_member_tickets_list);
  d.add_async("wifi_members_overview", member_stats::wifi_members_overview);
}

}  // namespace members
