// The catalogue from outside: settings, plans and payment methods through --serve, signed in as the desk's roles.
// Rows that only other areas write (vouchers, ledger rows, online orders) are seeded straight into the database
// file beside the running program.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/sql.hpp"
#include "support/process.hpp"
#include "wifi/store_support.hpp"

namespace {

using testing_support::ServedApp;
using testing_support::TempDir;

// Each test gets its own instance of this fixture, and with it a fresh temporary directory, a
// freshly started program and an empty catalogue, so no test sees another's rows. Calls through
// app() go to the running program, while exec() and text() bypass it and work on its database
// file.
class Catalogue : public ::testing::Test {
 protected:
  // The tests call administrator commands without logging in first, so they rely on this setup
  // call leaving the new administrator signed in. A failed ASSERT here stops the test before its
  // body runs.
  void SetUp() override {
    app_ = std::make_unique<ServedApp>(tmp_.path());
    ASSERT_TRUE(app_->ok()) << app_->line();
    auto admin = app_->call("cashier_setup_admin", Json{{"name", "Owner"}, {"password", "owner-pw"}});
    ASSERT_EQ(admin.status, 200) << admin.body;
  }

  ServedApp& app() { return *app_; }

  // A second connection to the program's database, for seeding and reading back.
  sql::Db& file_db() {
    // The file is opened on first use and the connection kept for the rest of the test. EXPECT is
    // used because ASSERT needs a void function; if opening fails, the caller gets the still
    // unopened db_ and the failure is already recorded.
    if (!db_) {
      auto opened = sql::Db::open(app_->data_dir() / "wifi.sqlite");
      EXPECT_TRUE(opened) << opened.error().key;
      if (opened) db_ = std::move(*opened);
    }
    return db_;
  }
  // A failing ASSERT in a helper returns from the helper only. The test body carries on, so later
  // failures in the same test may just follow from a batch that did not run.
  void exec(const std::string& batch) {
    auto ok = file_db().exec(batch);
    ASSERT_TRUE(ok) << ok.error().key << "\n" << batch;
  }
  // The first column of the first row as the engine renders it as text, whatever its storage class.
  std::string text(const std::string& query) {
    auto found = store_support::rows(file_db(), "SELECT CAST((" + query + ") AS TEXT)");
    return found.empty() || found[0] == "<null>" ? "<none>" : found[0];
  }

  // A cashier with the built-in staff role (wifi_sell, members), signed in in place of the administrator.
  void sign_in_as_staff() {
    // A null id asks for a new cashier, and the answer's body is the generated id, which the login
    // below passes on unchanged.
    auto id = app().call("cashier_save", Json{{"cashier", Json{{"id", nullptr},
                                                               {"name", "Desk"},
                                                               {"password", "desk-pw"},
                                                               {"role_id", "staff"},
                                                               {"active", true}}}});
    ASSERT_EQ(id.status, 200) << id.body;
    auto login = app().call("cashier_login", Json{{"id", id.body}, {"password", "desk-pw"}});
    ASSERT_EQ(login.status, 200) << login.body;
  }

  // A plan that passes validation as it stands, so a test can spoil chosen fields and know that
  // the refusal comes from them. The null id means a new plan.
  static Json plan(const std::string& name, std::int64_t price = 500) {
    return Json{{"id", nullptr}, {"name", name}, {"duration_minutes", 60}, {"max_devices", 1},
                {"price_minor", price}, {"active", true}};
  }
  // Returns the new plan's id, or an empty string after recording a failure, so the test keeps
  // running with an id that matches nothing.
  std::string save_plan(const Json& p) {
    auto r = app().call("wifi_plan_save", Json{{"plan", p}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body.is_string() ? r.body.get<std::string>() : std::string();
  }
  // Refusals arrive as status 400 with the bare error key as a JSON string. Comparing the whole
  // body means extra text around the key would fail too.
  void expect_error(const ServedApp::Answer& r, const std::string& key) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, Json(key));
  }
  Json settings() {
    auto r = app().call("wifi_settings_get");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }

  // One amount in every money column: a plan, a sold voucher, its sale and a refund, and an online order.
  void seed_amounts(std::int64_t amount) {
    const std::string a = std::to_string(amount);
    // The sale and the refund share one voucher and both hold a positive amount; only their kind
    // tells them apart. The voucher and both ledger rows name "cash", which the payment method
    // tests depend on.
    exec("INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, created_at, updated_at) "
         "VALUES ('p-seed', 'Seeded', 60, 1, " + a + ", 1, 1);"
         "INSERT INTO tickets (id, code, plan_id, status, price_minor, created_at, payment_method) "
         "VALUES ('t-seed', 'ACD123456', 'p-seed', 'active', " + a + ", 1, 'cash');"
         "INSERT INTO wifi_ledger (id, kind, ticket_id, payment_method_id, amount_minor, created_at) "
         "VALUES ('l-sale', 'sale', 't-seed', 'cash', " + a + ", 1), ('l-refund', 'refund', 't-seed', 'cash', " + a + ", 2);"
         "INSERT INTO wifi_online_orders (order_ref, gateway, plan_id, plan_name, amount_minor, currency, status, "
         "created_at, updated_at) VALUES ('o-seed', 'stripe', 'p-seed', 'Seeded', " + a + ", 'TRY', 'paid', 1, 1);");
  }
  std::string amounts() {
    return text(
        "SELECT (SELECT group_concat(price_minor || ':' || typeof(price_minor)) FROM wifi_plans WHERE id = 'p-seed') "
        "|| ' ' || (SELECT group_concat(price_minor || ':' || typeof(price_minor)) FROM tickets) "
        "|| ' ' || (SELECT group_concat(amount_minor || ':' || typeof(amount_minor), ',') "
        "           FROM (SELECT amount_minor FROM wifi_ledger ORDER BY id)) "
        "|| ' ' || (SELECT group_concat(amount_minor || ':' || typeof(amount_minor)) FROM wifi_online_orders)");
  }

  // Members are destroyed in reverse order, so the declarations matter: the second connection
  // closes first, then the program handle goes, and the directory holding the database goes last.
  TempDir tmp_;
  std::unique_ptr<ServedApp> app_;
  sql::Db db_;
};

TEST_F(Catalogue, SettingsAreStoredNormalisedAndABadOnlineCurrencyIsRefused) {
  // Out-of-range numbers are moved to the nearest limit instead of being refused: 1 code letter
  // becomes 2 and hour 30 becomes 23. The currency is trimmed and put in capitals, so "  try " is
  // stored as "TRY".
  auto saved = app().call("wifi_settings_save",
                          Json{{"settings", Json{{"venue_name", "Cafe"},
                                                 {"code_letters", 1},
                                                 {"business_day_start_hour", 30},
                                                 {"fraction_digits", 2},
                                                 {"online_currency", "  try "}}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, Json(nullptr));
  Json s = settings();
  EXPECT_EQ(s["venue_name"], "Cafe");
  EXPECT_EQ(s["code_letters"], 2);
  EXPECT_EQ(s["business_day_start_hour"], 23);
  EXPECT_EQ(s["online_currency"], "TRY");

  // The upper limits: 9 letters become 6 and 5 digits become 3. The name saved earlier is left out
  // here and reads back empty, because a save replaces the whole settings and does not merge into
  // them.
  ASSERT_EQ(app().call("wifi_settings_save", Json{{"settings", Json{{"code_letters", 9}, {"fraction_digits", 5}}}}).status,
            200);
  s = settings();
  EXPECT_EQ(s["code_letters"], 6);
  EXPECT_EQ(s["fraction_digits"], 3);
  EXPECT_EQ(s["venue_name"], "");

  // The raw stored text is compared, not the settings as read, so even a rewrite with equal
  // meaning after a refused save would show.
  const std::string before = text("SELECT value FROM kv WHERE key = 'settings'");
  // One code too short, one too long, and one of the right length that contains a digit.
  for (const char* currency : {"EU", "EURO", "US1"}) {
    SCOPED_TRACE(currency);
    expect_error(app().call("wifi_settings_save", Json{{"settings", Json{{"online_currency", currency}}}}),
                 "wifi_online.currency_invalid");
  }
  EXPECT_EQ(text("SELECT value FROM kv WHERE key = 'settings'"), before);
}

TEST_F(Catalogue, AnUnreadableStoredRowRefusesSavesWhileReadsGiveTheDefaults) {
  exec("INSERT INTO kv(key, value) VALUES ('settings', 'not json {')");
  auto got = app().call("wifi_settings_get");
  ASSERT_EQ(got.status, 200);
  // Comparing the dumped text pins the order of the keys as well as each default value.
  EXPECT_EQ(json::dump(got.body),
            "{\"venue_name\":\"\",\"accent\":\"cyan\",\"default_lang\":\"en\",\"code_letters\":3,\"network_name\":\"\","
            "\"currency_symbol\":\"\xE2\x82\xBA\",\"fraction_digits\":2,\"business_day_start_hour\":5,"
            "\"slip_paper_width\":\"mm58\",\"print_on_create\":false,\"print_on_sell\":false,"
            "\"online_sale_enabled\":false,\"online_currency\":\"\"}");
  // The second attempt shows that the first refusal did not quietly repair or replace the row,
  // which would let the next save through and lose what was stored.
  for (int attempt = 0; attempt < 2; ++attempt) {
    expect_error(app().call("wifi_settings_save", Json{{"settings", Json::object()}}), "settings.unreadable");
  }
  EXPECT_EQ(text("SELECT value FROM kv WHERE key = 'settings'"), "not json {");
}

TEST_F(Catalogue, AddingADigitMultipliesEveryAmountByTenAndRemovingItNeedsRoundAmounts) {
  // With the default of 2 fraction digits, 1505 minor units mean 15.05. With 3 digits the same sum
  // is 15.050, so each stored amount must become 15050.
  seed_amounts(1505);
  ASSERT_EQ(app().call("wifi_settings_save", Json{{"settings", Json{{"fraction_digits", 3}}}}).status, 200);
  EXPECT_EQ(amounts(), "15050:integer 15050:integer 15050:integer,15050:integer 15050:integer");
  EXPECT_EQ(settings()["fraction_digits"], 3);

  // One amount that does not end in 0 keeps every amount and the settings as they are.
  exec("UPDATE wifi_online_orders SET amount_minor = 15051");
  // Going back to 2 digits divides by 10, and 15051 would lose its last 1. The odd amount sits in
  // one table only while the others divide evenly, so a change made table by table without undoing
  // would show up in amounts().
  expect_error(app().call("wifi_settings_save", Json{{"settings", Json{{"fraction_digits", 2}}}}),
               "fractionDigitsChangeWouldRound");
  EXPECT_EQ(amounts(), "15050:integer 15050:integer 15050:integer,15050:integer 15051:integer");
  EXPECT_EQ(settings()["fraction_digits"], 3);

  // With all amounts ending in 0 again the division is exact, 15050 / 10 = 1505, and the seeded
  // values return.
  exec("UPDATE wifi_online_orders SET amount_minor = 15050");
  ASSERT_EQ(app().call("wifi_settings_save", Json{{"settings", Json{{"fraction_digits", 2}}}}).status, 200);
  EXPECT_EQ(amounts(), "1505:integer 1505:integer 1505:integer,1505:integer 1505:integer");
}

TEST_F(Catalogue, AChangeWhoseProductsWouldNotFitIsRefusedWithNothingChanged) {
  seed_amounts(1000);
  // The smallest amount whose product overflows: the 64-bit maximum is 9223372036854775807, a
  // tenth of it plus one is 922337203685477581, and ten times that is 9223372036854775810, three
  // too many.
  const std::int64_t too_big = std::numeric_limits<std::int64_t>::max() / 10 + 1;
  exec("UPDATE wifi_ledger SET amount_minor = " + std::to_string(too_big) + " WHERE id = 'l-refund'");
  const std::string before = amounts();
  expect_error(app().call("wifi_settings_save", Json{{"settings", Json{{"fraction_digits", 3}}}}),
               "fractionDigitsChangeTooLarge");
  EXPECT_EQ(amounts(), before);
  EXPECT_EQ(settings()["fraction_digits"], 2);
  // No save has succeeded in this test, so there must be no settings row at all; the 2 digits read
  // above are the default.
  EXPECT_EQ(text("SELECT COUNT(*) FROM kv WHERE key = 'settings'"), "0");
}

TEST_F(Catalogue, PlansAreValidatedInOrderAndNamedUniquelyAmongUndeletedPlans) {
  struct Case {
    Json plan;
    const char* key;
  };
  // The first three cases break two rules each, and the expected key shows which check wins: the
  // name before the devices, the quota before the price, the devices before the speed. The last
  // two break a single rule.
  Json blank = plan("   ");
  blank["max_devices"] = 0;
  Json no_quota = plan("A");
  no_quota["duration_minutes"] = 0;
  no_quota["price_minor"] = 0;
  Json devices = plan("A");
  devices["max_devices"] = 11;
  devices["down_kbps"] = 0;
  Json speed = plan("A");
  speed["up_kbps"] = 0;
  Json price = plan("A", 0);
  const Case cases[] = {{blank, "wifi_plan.name_required"},
                        {no_quota, "wifi_plan.quota_required"},
                        {devices, "wifi_plan.devices_invalid"},
                        {speed, "wifi_plan.speed_invalid"},
                        {price, "wifi_plan.price_invalid"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    expect_error(app().call("wifi_plan_save", Json{{"plan", c.plan}}), c.key);
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM wifi_plans"), "0");

  Json first = plan(" Hour ");
  // The position sent by the client is ignored; the row checked further down holds 0, not 42.
  first["sort_order"] = 42;
  const auto hour = save_plan(first);
  // Names are compared without regard to case and after trimming, so "hOUR" collides with the
  // stored "Hour".
  expect_error(app().call("wifi_plan_save", Json{{"plan", plan("hOUR")}}), "wifi_plan.name_taken");
  ASSERT_EQ(app().call("wifi_plan_delete", Json{{"id", hour}}).status, 200);
  const auto again = save_plan(plan("hour"));
  EXPECT_NE(again, hour);

  // Even with inactive plans included, the deleted one stays out of the list.
  auto listed = app().call("wifi_plans_list", Json{{"includeInactive", true}});
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0]["name"], "hour");
  // Deleting only marks the plan: its row is still there, with the trimmed name. That is why the
  // uniqueness check has to skip deleted rows.
  EXPECT_EQ(text("SELECT name || ':' || sort_order FROM wifi_plans WHERE id = '" + hour + "'"), "Hour:0");
  EXPECT_EQ(listed.body[0]["sort_order"], 0);  // the deleted plan's position is free again
}

TEST_F(Catalogue, ReorderingPlansIsAllOrNothing) {
  const auto a = save_plan(plan("A"));
  const auto b = save_plan(plan("B"));
  // An unknown id is passed over without an error but still uses up its place in the list, so b
  // gets position 0 and a gets 2, not 1.
  ASSERT_EQ(app().call("wifi_plans_reorder", Json{{"ids", Json::array({b, "nobody", a})}}).status, 200);
  auto listed = app().call("wifi_plans_list", Json{{"includeInactive", false}});
  ASSERT_EQ(listed.body.size(), 2u);
  EXPECT_EQ(listed.body[0]["id"], b);
  EXPECT_EQ(listed.body[1]["id"], a);

  // The trigger makes the database refuse any new position for b. As a comes first in the next
  // request, its update can succeed before b's fails.
  exec("CREATE TRIGGER refuse_b BEFORE UPDATE OF sort_order ON wifi_plans WHEN OLD.id = '" + b +
       "' BEGIN SELECT RAISE(ABORT, 'plan locked'); END;");
  auto failed = app().call("wifi_plans_reorder", Json{{"ids", Json::array({a, b})}});
  EXPECT_EQ(failed.status, 400);
  // The positions from the first reorder must survive. Had a's update been kept, this would read 0
  // for a instead of 2. Sorting by name fixes the order, since the ids are generated.
  EXPECT_EQ(text("SELECT group_concat(id || ':' || sort_order) FROM (SELECT * FROM wifi_plans ORDER BY name)"),
            a + ":2," + b + ":0");
}

TEST_F(Catalogue, PaymentMethodsStartAsCashAndCardAndTheOnlineMethodCannotBeTouched) {
  auto listed = app().call("wifi_payment_methods_list", Json{{"includeInactive", true}});
  ASSERT_EQ(listed.status, 200);
  // The online method has a row in the table, as the queries below show, yet the list leaves it
  // out even when inactive methods are asked for.
  EXPECT_EQ(json::dump(listed.body),
            R"([{"id":"cash","name":"Cash","method_type":"cash","active":true,"sort_order":0},)"
            R"({"id":"card","name":"Card","method_type":"card","active":true,"sort_order":1}])");

  const std::string online = text("SELECT name || method_type || active || sort_order FROM payment_methods WHERE id = 'online'");
  expect_error(app().call("wifi_payment_method_save",
                          Json{{"method", Json{{"id", "online"}, {"name", "Web"}, {"method_type", "card"}, {"active", false}}}}),
               "payment_method.not_found");
  // Unlike save and delete, switching answers 0 here instead of an error key, so the unchanged row
  // checked at the end is the real proof.
  auto switched = app().call("wifi_payment_method_set_active", Json{{"id", "online"}, {"active", false}});
  EXPECT_EQ(switched.body, Json(0));
  expect_error(app().call("wifi_payment_method_delete", Json{{"id", "online"}}), "payment_method.not_found");
  EXPECT_EQ(text("SELECT name || method_type || active || sort_order FROM payment_methods WHERE id = 'online'"), online);
}

TEST_F(Catalogue, AMethodInUseCannotBeDeleted) {
  seed_amounts(1000);  // a sold voucher and its ledger rows name "cash"
  expect_error(app().call("wifi_payment_method_delete", Json{{"id", "cash"}}), "payment_method.in_use");
  // With the voucher gone, only the ledger rows still name "cash", which shows that they alone are
  // enough to block the deletion.
  exec("DELETE FROM tickets");
  expect_error(app().call("wifi_payment_method_delete", Json{{"id", "cash"}}), "payment_method.in_use");
  auto card = app().call("wifi_payment_method_delete", Json{{"id", "card"}});
  EXPECT_EQ(card.status, 200);
  EXPECT_EQ(card.body, Json(nullptr));
  // No seeded row names "card", so it can go, and its row is really removed, unlike a deleted
  // plan's.
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM payment_methods ORDER BY id)"), "cash,online");
}

TEST_F(Catalogue, WritesNeedTheSettingsPermissionAndListsASignedInCashier) {
  // Saved while the administrator is still signed in, so the delete and reorder calls below aim at
  // a plan that exists.
  const auto existing = save_plan(plan("Hour"));
  // The ASSERTs inside the helper would only end the helper. This wrapper ends the test as well,
  // so the refusals below are not checked under the wrong cashier.
  ASSERT_NO_FATAL_FAILURE(sign_in_as_staff());
  // The arguments are meant to be acceptable in themselves, so that a refusal comes from the
  // missing permission. Each write would also leave a visible trace if it went through, except
  // saving default settings.
  const std::vector<std::pair<std::string, Json>> writes = {
      {"wifi_settings_save", Json{{"settings", Json::object()}}},
      {"wifi_plan_save", Json{{"plan", plan("Day")}}},
      {"wifi_plan_delete", Json{{"id", existing}}},
      {"wifi_plans_reorder", Json{{"ids", Json::array({existing})}}},
      {"wifi_payment_method_save",
       Json{{"method", Json{{"id", nullptr}, {"name", "Bank"}, {"method_type", "card"}, {"active", true}}}}},
      {"wifi_payment_method_set_active", Json{{"id", "card"}, {"active", false}}},
      {"wifi_payment_method_delete", Json{{"id", "card"}}},
      {"wifi_payment_methods_reorder", Json{{"ids", Json::array({"card", "cash"})}}},
  };
  const std::vector<std::pair<std::string, Json>> reads = {
      {"wifi_settings_get", Json::object()},
      {"wifi_plans_list", Json{{"includeInactive", true}}},
      {"wifi_payment_methods_list", Json{{"includeInactive", true}}},
  };
  for (const auto& [name, args] : writes) {
    SCOPED_TRACE(name);
    expect_error(app().call(name, args), "access.denied");
  }
  for (const auto& [name, args] : reads) {
    SCOPED_TRACE(name);
    EXPECT_EQ(app().call(name, args).status, 200);
  }
  // One query covers both plan writes: "Day" was not added and "Hour" was not deleted.
  EXPECT_EQ(text("SELECT group_concat(name) FROM wifi_plans WHERE deleted = 0"), "Hour");
  // Each entry is id, active flag and position run together: "card11" is active at position 1,
  // "cash10" is active at position 0, and "online11000" is active at position 1000.
  EXPECT_EQ(text("SELECT group_concat(x) FROM (SELECT id || active || sort_order AS x FROM payment_methods ORDER BY id)"),
            "card11,cash10,online11000");

  // With nobody signed in, reads are refused too, and under a different key from the one for a
  // cashier who lacks the permission.
  ASSERT_EQ(app().call("cashier_logout").status, 200);
  for (const auto& list : {writes, reads}) {
    for (const auto& [name, args] : list) {
      SCOPED_TRACE(name);
      expect_error(app().call(name, args), "access.signed_out");
    }
  }
}

// The hook takes the owner as one of four fixed words and answers 400 to any other. The closing
// plan save runs after all of them, with "server" the last word accepted.
TEST_F(Catalogue, ThePortalOwnerHookSetsTheOwnerByItsWord) {
  for (const char* word : {"checking", "unknown", "app", "server"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(app().hook("portal_owner", Json{{"owner", word}}).status, 200);
  }
  EXPECT_EQ(app().hook("portal_owner", Json{{"owner", "nobody"}}).status, 400);
  // The catalogue does not depend on who runs the portal.
  EXPECT_EQ(app().call("wifi_plan_save", Json{{"plan", plan("Hour")}}).status, 200);
}

}  // namespace
