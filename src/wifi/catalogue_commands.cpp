// Catalogue commands. Each reads its arguments, runs its guard, does its store work on a blocking worker and
// answers. Only the settings save flags the portal for a push (the venue name, the look and online sales reach
// the gateway); plans reach it with the sync's periodic push, and payment methods never do.
#include "wifi/catalogue_commands.hpp"

#include <utility>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "records/catalogue.hpp"
#include "wifi/payment_methods.hpp"
#include "wifi/plans.hpp"
#include "wifi/settings.hpp"

namespace catalogue {

namespace {

// The store work captures the handler's arguments by reference: the handler awaits it in the same statement, so
// they outlive it. (GCC 12 destroys a closure that owns heap data twice when it is passed by value into a
// coroutine, as WifiDb::run takes it.)

using Permission = access::Permission;
using rt::Task;

Task<Reply> wifi_settings_get(AppState& app, const Args&) {
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  auto s = co_await app.wifi_db->run([](sql::Db& db) -> Result<records::Settings> { return db::load_settings(db); });
  if (!s) co_return s.error();
  co_return s->to_json();
}

Task<Reply> wifi_settings_save(AppState& app, const Args& args) {
  auto settings = records::Settings::from_command(args);
  if (!settings) co_return settings.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  // Exclusive: a rescale rewrites the amounts that sales and plan saves write, so none of them may run meanwhile.
  auto sales = co_await app.sales_lock.lock();
  auto saved = co_await app.wifi_db->run([&](sql::Db& db) { return db::save_settings(db, *settings); });
  if (!saved) co_return saved.error();
  app.wifi_db->set_portal_dirty();
  co_return Json(nullptr);
}

Task<Reply> wifi_plans_list(AppState& app, const Args& args) {
  auto include_inactive = args.boolean("includeInactive");
  if (!include_inactive) co_return include_inactive.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  auto plans = co_await app.wifi_db->run([&](sql::Db& db) { return db::list_plans(db, *include_inactive); });
  if (!plans) co_return plans.error();
  co_return records::to_json(*plans);
}

Task<Reply> wifi_plan_save(AppState& app, const Args& args) {
  auto plan = records::Plan::from_command(args);
  if (!plan) co_return plan.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  // Shared: a plan's price must not be written while a settings save rescales the amounts.
  auto sales = co_await app.sales_lock.lock_shared();
  auto id = co_await app.wifi_db->run([&](sql::Db& db) { return db::save_plan(db, *plan); });
  if (!id) co_return id.error();
  co_return Json(*id);
}

Task<Reply> wifi_plan_delete(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  auto done = co_await app.wifi_db->run([&](sql::Db& db) { return db::delete_plan(db, *id); });
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

Task<Reply> wifi_plans_reorder(AppState& app, const Args& args) {
  auto ids = args.text_list("ids");
  if (!ids) co_return ids.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  auto done = co_await app.wifi_db->run([&](sql::Db& db) { return db::reorder_plans(db, *ids); });
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

Task<Reply> wifi_payment_methods_list(AppState& app, const Args& args) {
  auto include_inactive = args.boolean("includeInactive");
  if (!include_inactive) co_return include_inactive.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  auto methods = co_await app.wifi_db->run([&](sql::Db& db) { return payment_methods::list(db, *include_inactive); });
  if (!methods) co_return methods.error();
  co_return records::to_json(*methods);
}

Task<Reply> wifi_payment_method_save(AppState& app, const Args& args) {
  auto method = records::PaymentMethod::from_command(args);
  if (!method) co_return method.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  auto id = co_await app.wifi_db->run([&](sql::Db& db) { return payment_methods::save(db, *method); });
  if (!id) co_return id.error();
  co_return Json(*id);
}

Task<Reply> wifi_payment_method_set_active(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  auto active = args.boolean("active");
  if (!active) co_return active.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  auto changed =
      co_await app.wifi_db->run([&](sql::Db& db) { return payment_methods::set_active(db, *id, *active); });
  if (!changed) co_return changed.error();
  co_return Json(*changed);
}

Task<Reply> wifi_payment_method_delete(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  auto done = co_await app.wifi_db->run([&](sql::Db& db) { return payment_methods::remove(db, *id); });
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

Task<Reply> wifi_payment_methods_reorder(AppState& app, const Args& args) {
  auto ids = args.text_list("ids");
  if (!ids) co_return ids.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  auto done = co_await app.wifi_db->run([&](sql::Db& db) { return payment_methods::reorder(db, *ids); });
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("wifi_settings_get", wifi_settings_get);
  d.add_async("wifi_settings_save", wifi_settings_save);
  d.add_async("wifi_plans_list", wifi_plans_list);
  d.add_async("wifi_plan_save", wifi_plan_save);
  d.add_async("wifi_plan_delete", wifi_plan_delete);
  d.add_async("wifi_plans_reorder", wifi_plans_reorder);
  d.add_async("wifi_payment_methods_list", wifi_payment_methods_list);
  d.add_async("wifi_payment_method_save", wifi_payment_method_save);
  d.add_async("wifi_payment_method_set_active", wifi_payment_method_set_active);
  d.add_async("wifi_payment_method_delete", wifi_payment_method_delete);
  d.add_async("wifi_payment_methods_reorder", wifi_payment_methods_reorder);
}

}  // namespace catalogue
