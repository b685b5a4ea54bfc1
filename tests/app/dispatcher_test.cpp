/*
 * Checks the command table in two ways: the real registration against a fixed list of names, and
 * the dispatcher's own behaviour with small handlers added by the tests. The first part fills a
 * Dispatcher through register_all_commands and compares names and sync flags in both directions,
 * so an added, dropped or moved command shows up. The second part builds an AppState on a
 * recording host and a runtime, then sends calls through Dispatcher::call, which hands back a
 * finished Reply for sync and async handlers alike. Handlers must be added before the call that
 * names them.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "app/app_state.hpp"

namespace {

// The application's whole command set, with the thirteen that run on the main thread.
const std::set<std::string> k_sync = {"app_background_get", "app_quit",          "app_window_visible",
                                      "tray_update",        "open_link",         "diag_state",
                                      "diag_crash_seen",    "cashier_logout",    "account_status",
                                      "backup_restore_cancel", "app_update_state", "gateway_open_guide",
                                      "gateway_factory_password"};
// Adding or removing a command means changing this list and the count in the test below; one that
// runs on the main thread goes into k_sync as well.
const std::set<std::string> k_all = {
    "app_background_get", "app_background_set", "app_hide", "app_quit", "app_window_visible", "diag_crash_seen",
    "diag_save_package", "diag_state", "open_link", "tray_update", "access_state", "cashier_delete", "cashier_login",
    "cashier_logout", "cashier_save", "cashier_set_active", "cashier_setup_admin", "cashiers_list",
    "cashiers_required", "role_delete", "role_save", "roles_list", "api", "certificate_state", "connect",
    "connection_info", "download", "forget", "print_window", "probe", "reauthenticate", "save_text_file", "scan_lan",
    "trust_certificate", "wifi_kpis", "wifi_ledger_report", "wifi_member_change_password", "wifi_member_delete",
    "wifi_member_get", "wifi_member_sale_create", "wifi_member_save", "wifi_member_set_active",
    "wifi_member_tickets_list", "wifi_members_list", "wifi_members_overview", "wifi_package_create",
    "wifi_package_printed", "wifi_package_tickets", "wifi_payment_method_delete", "wifi_payment_method_save",
    "wifi_payment_method_set_active", "wifi_payment_methods_list", "wifi_payment_methods_reorder", "wifi_plan_delete",
    "wifi_plan_save", "wifi_plans_list", "wifi_plans_reorder", "wifi_report_range", "wifi_sessions",
    "wifi_settings_get", "wifi_settings_save", "wifi_status", "wifi_take_over_portal", "wifi_ticket_cancel",
    "wifi_ticket_delete", "wifi_ticket_sell", "wifi_tickets_list", "wifi_voucher_create", "wifi_voucher_sell_new",
    "account_login", "account_logout", "account_status", "cashier_recover", "backup_now", "backup_overview",
    "backup_restore_apply", "backup_restore_cancel", "backup_restore_check", "backup_save_copy",
    "backup_second_dir_choose", "backup_second_dir_clear", "wifi_online_onboard", "wifi_online_refresh",
    "wifi_online_status", "app_update_check", "app_update_install", "app_update_set_channel", "app_update_state",
    "gateway_connect_local", "gateway_download_installer", "gateway_install", "gateway_latest_release",
    "gateway_open_guide", "gateway_reveal_installer", "gateway_save_installer", "gateway_wait_local",
    "gateway_factory_password"};

TEST(CommandTable, TheRegisteredNamesAreExactlyTheApplicationsCommandsAndRunAsTheyShould) {
  // A set drops repeats silently, so a name entered twice in place of another would show here as
  // 96.
  ASSERT_EQ(k_all.size(), 97u);
  // A misspelt entry in k_sync would match no registered name and go unnoticed below, so it is
  // caught first.
  for (const auto& s : k_sync) ASSERT_TRUE(k_all.count(s)) << s;
  Dispatcher d;
  register_all_commands(d);
  const auto names = d.names();
  const std::set<std::string> registered(names.begin(), names.end());
  // Turning the list into a set removes repeats; equal sizes mean there were none.
  EXPECT_EQ(registered.size(), names.size()) << "a name is registered twice";
  for (const auto& name : registered) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(k_all.count(name)) << "registered but not a command of the application";
    // Checks both directions at once: a listed name must be sync, and an unlisted one must not be.
    EXPECT_EQ(d.is_sync(name), k_sync.count(name) == 1);
  }
  // And the other way: a command that drops out of registration is missed here.
  for (const auto& name : k_all) EXPECT_TRUE(registered.count(name)) << name << " is not registered";
}

class DispatcherTest : public ::testing::Test {
 protected:
  app::AppContext ctx;
  rt::Runtime runtime{2, 1};
  platform::RecordingHost host;
  // Uses ctx, runtime and host, so they must be declared above it; they are then also destroyed
  // after it.
  AppState app{ctx, Paths{}, runtime, host};
  Dispatcher d;
};

TEST_F(DispatcherTest, UnknownNamesAreDeclinedWithTheNameAsGiven) {
  // One real handler gives the near misses below something to match wrongly, and the last line
  // shows it still answers to its exact name.
  d.add_sync("diag_state", [](AppState&, const Args&) -> Reply { return Json(true); });
  // A changed capital and a trailing space are enough to miss. The error repeats the name
  // untouched, so the second case keeps its space before "not found".
  for (const std::string& name : std::vector<std::string>{"Diag_state", "diag_state ", "nope", "ab", std::string(31, 'a')}) {
    SCOPED_TRACE(name);
    auto r = d.call(app, name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "Command " + name + " not found");
  }
  EXPECT_TRUE(d.call(app, "diag_state"));
}

TEST_F(DispatcherTest, AHandlerThatThrowsAnswersAnErrorAndTheNextCallStillWorks) {
  d.add_async("wifi_status", [](AppState&, const Args&) -> rt::Task<Reply> {
    throw std::runtime_error("broken invariant");
    // Not reached, but it makes the lambda a coroutine, so the exception arises inside the task
    // rather than as a plain function's throw.
    co_return Json(nullptr);
  });
  d.add_async("access_state", [](AppState&, const Args& a) -> rt::Task<Reply> {
    auto who = a.text("who");
    // An argument error travels back as the reply itself, which the last check reads.
    if (!who) co_return who.error();
    co_return Json(*who);
  });
  auto r = d.call(app, "wifi_status");
  ASSERT_FALSE(r);
  // The caller gets a fixed key and not the exception's own text.
  EXPECT_EQ(r.error().key, "internal error");
  EXPECT_EQ(*d.call(app, "access_state", Json{{"who", "me"}}), Json("me"));
  // With no arguments passed, the handler still runs and reports the absent key by name.
  auto missing = d.call(app, "access_state");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().key.find("missing required key who"), std::string::npos);
}

}  // namespace
