// The catalogue commands by name: arguments before guards, who may call what, the portal flag, and how the
// settings save and plan saves meet at the sales lock.
#include "wifi/catalogue_commands.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"

namespace {

using Permission = access::Permission;
using namespace std::chrono_literals;

// Runs the catalogue commands through a dispatcher against a real database file, so argument
// parsing, permission checks, the sales lock and the store are tested together. SetUp opens the
// file, hands the connection to app.wifi_db and registers the commands. A test then signs a
// cashier in and sends commands by name, either waiting for the reply with call or keeping a
// future from start. The signed-in session lives outside the fixture, so it is reset both before
// and after a test. Stored values are read back through the same app.wifi_db, without going
// through a command.
class CatalogueCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    access::reset_for_tests();
    // The schema as db::open makes it, without the flushes to disk that would dominate the test's time.
    auto conn = sql::Db::open(tmp / "wifi.sqlite");
    ASSERT_TRUE(conn) << conn.error().key;
    // Set before init_schema so that creating the schema is spared the flushes too.
    ASSERT_TRUE(conn->exec("PRAGMA synchronous=OFF"));
    ASSERT_TRUE(db::init_schema(*conn));
    // The connection is moved away here; from now on the database is reached only through
    // app.wifi_db, whose work runs on the runtime's blocking pool.
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*conn), runtime.blocking());
    catalogue::register_commands(d);
  }
  void TearDown() override { access::reset_for_tests(); }

  void sign_in(records::PermissionSet permissions) {
    access::set_session(records::CashierSession{"c1", "Ayse", "custom", "Desk", permissions});
  }
  void sign_in_admin() { sign_in(records::PermissionSet::all()); }

  // Returns only with the reply in hand, so a command that has to wait for the sales lock would
  // block the test here; start is for those.
  Reply call(const std::string& name, Json args = Json::object()) { return d.call(app, name, std::move(args)); }

  // Starts a command without waiting for its answer.
  std::future<Reply> start(const std::string& name, Json args) {
    // Shared with the callback because start returns before the reply arrives, and the promise
    // must live until then.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto fut = promise->get_future();
    EXPECT_TRUE(d.invoke(app, name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); }));
    return fut;
  }

  std::int64_t scalar(const std::string& query) {
    // The task holds references to the database and the query. They stay valid because block_on
    // returns only once the task has finished.
    auto r = runtime.block_on([](wifi::WifiDb& wifi, const std::string& q) -> rt::Task<Result<std::optional<std::int64_t>>> {
      co_return co_await wifi.run([&](sql::Db& db) { return sql::query_i64(db, q); });
    }(*app.wifi_db, query));
    // Two layers are checked: the query must succeed and must yield a value. Otherwise the test
    // fails and gets -1, which no caller expects, instead of dereferencing nothing.
    EXPECT_TRUE(r && *r) << query;
    return r && *r ? **r : -1;
  }

  // A valid new plan: the null id asks for an insert, and a test that wants an update overwrites
  // it. Limits such as data_mb are left out, which the command accepts.
  static Json plan_json(const std::string& name, std::int64_t price = 500) {
    return Json{{"id", nullptr}, {"name", name}, {"duration_minutes", 60}, {"max_devices", 1},
                {"price_minor", price}, {"active", true}};
  }

  // The order matters: app is built from ctx, runtime and host, so they come before it.
  // Destruction runs backwards, so the database closes before the runtime and the folder go away.
  testing_support::TempDir tmp;
  app::AppContext ctx;
  rt::Runtime runtime{2, 1};
  platform::RecordingHost host;
  AppState app{ctx, Paths{}, runtime, host};
  Dispatcher d;
};

// Nobody is signed in here, so a guard that ran first would answer access.signed_out. Getting the
// argument error instead proves the order.
TEST_F(CatalogueCommands, AMalformedArgumentIsAnsweredBeforeTheGuard) {
  auto r = call("wifi_plan_save", Json{{"plan", Json{{"max_devices", 1}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "invalid args `plan` for command `wifi_plan_save`: missing field `name`");
  auto missing = call("wifi_plans_list");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().key.find("includeInactive"), std::string::npos);
}

// The same write arguments are refused without the permission and succeed with it at the end, so
// the refusals cannot come from the arguments.
TEST_F(CatalogueCommands, WritesNeedTheSettingsPermissionAndListsASignedInCashier) {
  // The order counts in the final pass: card is deleted before the reorder names it. That still
  // succeeds because unknown ids are skipped, just as deleting the unknown plan x is no error.
  const std::pair<const char*, Json> writes[] = {
      {"wifi_settings_save", Json{{"settings", Json::object()}}},
      {"wifi_plan_save", Json{{"plan", plan_json("Hour")}}},
      {"wifi_plan_delete", Json{{"id", "x"}}},
      {"wifi_plans_reorder", Json{{"ids", Json::array()}}},
      {"wifi_payment_method_save",
       Json{{"method", Json{{"id", nullptr}, {"name", "Bank"}, {"method_type", "card"}, {"active", true}}}}},
      {"wifi_payment_method_set_active", Json{{"id", "card"}, {"active", false}}},
      {"wifi_payment_method_delete", Json{{"id", "card"}}},
      {"wifi_payment_methods_reorder", Json{{"ids", Json::array({"card"})}}},
  };
  const std::pair<const char*, Json> reads[] = {
      {"wifi_settings_get", Json::object()},
      {"wifi_plans_list", Json{{"includeInactive", true}}},
      {"wifi_payment_methods_list", Json{{"includeInactive", false}}},
  };
  for (const auto& [name, args] : writes) {
    SCOPED_TRACE(name);
    // The previous round leaves a cashier signed in.
    access::sign_out();
    EXPECT_EQ(call(name, args).error().key, "access.signed_out");
    sign_in(records::PermissionSet().add(Permission::wifi_sell).add(Permission::reports));
    EXPECT_EQ(call(name, args).error().key, "access.denied");
  }
  // The refused writes changed nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_plans"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kv WHERE key = 'settings'"), 0);
  // The three are the seeded cash, card and online rows; online counts here although the list
  // command hides it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_methods WHERE active = 1"), 3);

  for (const auto& [name, args] : reads) {
    SCOPED_TRACE(name);
    access::sign_out();
    EXPECT_EQ(call(name, args).error().key, "access.signed_out");
    sign_in(records::PermissionSet().add(Permission::wifi_sell));
    EXPECT_TRUE(call(name, args));
  }
  sign_in(records::PermissionSet().add(Permission::settings));
  for (const auto& [name, args] : writes) {
    SCOPED_TRACE(name);
    auto r = call(name, args);
    EXPECT_TRUE(r) << r.error().key;
  }
}

// The flag is cleared first, so whatever is read later comes from the commands below.
TEST_F(CatalogueCommands, OnlyASuccessfulSettingsSaveFlagsThePortal) {
  sign_in_admin();
  (void)app.wifi_db->take_portal_dirty();
  auto plan = call("wifi_plan_save", Json{{"plan", plan_json("Hour")}});
  ASSERT_TRUE(plan) << plan.error().key;
  ASSERT_TRUE(call("wifi_payment_method_set_active", Json{{"id", "card"}, {"active", false}}));
  EXPECT_FALSE(app.wifi_db->portal_dirty());

  // A two-letter currency is refused, and the flag must still be clear: setting it before the save
  // had succeeded would show here.
  auto refused = call("wifi_settings_save", Json{{"settings", Json{{"online_currency", "EU"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "wifi_online.currency_invalid");
  EXPECT_FALSE(app.wifi_db->portal_dirty());

  auto saved = call("wifi_settings_save", Json{{"settings", Json{{"venue_name", "Cafe"}}}});
  ASSERT_TRUE(saved) << saved.error().key;
  EXPECT_EQ(*saved, Json(nullptr));
  EXPECT_TRUE(app.wifi_db->portal_dirty());
  auto got = call("wifi_settings_get");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["venue_name"], "Cafe");
}

TEST_F(CatalogueCommands, ASettingsSaveWaitsForSalesInFlightAndHoldsBackSalesThatComeAfterIt) {
  sign_in_admin();
  auto plan = call("wifi_plan_save", Json{{"plan", plan_json("Hour", 1500)}});
  ASSERT_TRUE(plan);

  // Stands for a sale in flight. The guard is held by pointer so that the test can release it
  // halfway.
  auto sale = std::make_unique<rt::AsyncRwLock::Guard>(runtime.block_on(app.sales_lock.lock_shared()));
  auto settings = start("wifi_settings_save", Json{{"settings", Json{{"fraction_digits", 3}}}});
  EXPECT_EQ(settings.wait_for(50ms), std::future_status::timeout);
  // Reading does not take the sales lock, so it works while the save waits and shows the price not
  // yet rescaled.
  EXPECT_EQ(scalar("SELECT price_minor FROM wifi_plans"), 1500);

  // A plan save arriving now queues behind the waiting settings save, and then sees the rescaled amounts.
  Json update = plan_json("Hour", 2000);
  update["id"] = *plan;
  auto plan_save = start("wifi_plan_save", Json{{"plan", update}});
  EXPECT_EQ(plan_save.wait_for(50ms), std::future_status::timeout);

  // The settings save now goes first and rescales the stored 1500, then the plan save writes 2000.
  // In the other order the 2000 would have been rescaled as well, and the price check below would
  // fail.
  sale.reset();
  auto saved = settings.get();
  ASSERT_TRUE(saved) << saved.error().key;
  auto updated = plan_save.get();
  ASSERT_TRUE(updated) << updated.error().key;
  EXPECT_EQ(scalar("SELECT price_minor FROM wifi_plans"), 2000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kv WHERE key = 'settings' AND value LIKE '%\"fraction_digits\":3%'"), 1);
}

// Both owners used here are refused by the check that guards sales, yet catalogue writes must go
// through.
TEST_F(CatalogueCommands, NoCatalogueCommandAsksWhoRunsThePortal) {
  sign_in_admin();
  for (auto owner : {wifi::PortalOwner::unknown, wifi::PortalOwner::server}) {
    app.wifi_db->set_owner(owner);
    // The owner's number goes into the name because two undeleted plans cannot share one.
    EXPECT_TRUE(call("wifi_plan_save", Json{{"plan", plan_json("Plan " + std::to_string(static_cast<int>(owner)))}}));
    EXPECT_TRUE(call("wifi_settings_save", Json{{"settings", Json::object()}}));
  }
}

TEST_F(CatalogueCommands, RepliesAreTheRecordsTheIdsOrTheCount) {
  sign_in_admin();
  // A record may also come as an array, its fields in order: id, name, type, active. The sort
  // order at the end can be left out.
  auto id = call("wifi_payment_method_save",
                 Json{{"method", Json::array({nullptr, " Bank ", "card", true})}});
  ASSERT_TRUE(id) << id.error().key;
  ASSERT_TRUE(id->is_string());
  auto list = call("wifi_payment_methods_list", Json{{"includeInactive", true}});
  ASSERT_TRUE(list);
  // Comparing the whole text also fixes the order of the fields. Bank lands at 1001 because the
  // hidden online row counts when the next position is chosen.
  EXPECT_EQ(json::dump(*list),
            R"([{"id":"cash","name":"Cash","method_type":"cash","active":true,"sort_order":0},)"
            R"({"id":"card","name":"Card","method_type":"card","active":true,"sort_order":1},)"
            R"({"id":")" + id->get<std::string>() + R"(","name":"Bank","method_type":"card","active":true,"sort_order":1001}])");
  // The reply counts matched visible methods: 0 for the hidden online one, and 1 for cash although
  // it was active already.
  EXPECT_EQ(*call("wifi_payment_method_set_active", Json{{"id", "online"}, {"active", false}}), Json(0));
  EXPECT_EQ(*call("wifi_payment_method_set_active", Json{{"id", "cash"}, {"active", true}}), Json(1));
  EXPECT_EQ(*call("wifi_plans_list", Json{{"includeInactive", false}}), Json::array());
}

}  // namespace
