// The sales commands by name: arguments before guards, the permission and portal-owner checks, the portal flag,
// the payment-method check, validity in days, the sales lock, and the figures and report answers.
#include "wifi/sales_commands.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "support/temp_dir.hpp"
#include "wifi/business_day.hpp"
#include "records/tickets.hpp"
#include "wifi/db.hpp"

namespace {

using Permission = access::Permission;
using namespace std::chrono_literals;

// Runs each command by name through a real dispatcher on a database in a temporary directory.
// Every test starts with a cashier who holds all permissions, the app as portal owner and one
// active plan, so a test changes just the condition it examines. Helpers read and write the tables
// directly, past the command guards, to prepare states and to check what a command really stored.
class SalesCommands : public ::testing::Test {
 protected:
  // The order matters: the commands and the plan need the open database. The session lives outside
  // the fixture, so it is reset before signing in. A failed open ends the set-up, and the test
  // body is then not run.
  void SetUp() override {
    ::setenv("TZ", "Europe/Berlin", 1);
    access::reset_for_tests();
    auto conn = db::open(tmp.path());
    ASSERT_TRUE(conn) << conn.error().key;
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*conn), runtime.blocking());
    // Under any other owner the commands that sell, create, cancel or delete are refused, so the
    // tests need this as their starting point.
    app.wifi_db->set_owner(wifi::PortalOwner::app);
    sales::register_commands(d);
    sign_in(records::PermissionSet::all());
    // Several tests rely on these numbers: a price of 500 minor units and 24 hours of validity
    // when the sale names none.
    plan_id = add_plan("Hour", 500, "24");
  }
  // The session outlives the fixture, so it is cleared here to keep the cashier from leaking into
  // the next test.
  void TearDown() override { access::reset_for_tests(); }

  // Replaces the current session with the same cashier under exactly these permissions; nothing is
  // merged with what was held before.
  void sign_in(records::PermissionSet permissions) {
    access::set_session(records::CashierSession{"c1", "Ayse", "custom", "Desk", permissions});
  }

  // Waits for the answer on the calling thread. A command that has to wait for something this
  // thread holds must go through start instead.
  Reply call(const std::string& name, Json args = Json::object()) { return d.call(app, name, std::move(args)); }

  // Returns while the command may still be running. The promise is shared with the callback
  // because the answer can arrive after this method has returned and its locals are gone.
  std::future<Reply> start(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto fut = promise->get_future();
    EXPECT_TRUE(d.invoke(app, name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); }));
    return fut;
  }

  // The result has two layers: the outer one says whether the query ran, the inner one whether it
  // gave a value. If either is missing the test is marked failed but goes on with -1. The lambda
  // may hold the query by reference because block_on waits for it.
  std::int64_t scalar(const std::string& query) {
    auto r = runtime.block_on(app.wifi_db->run([&](sql::Db& db) { return sql::query_i64(db, query); }));
    EXPECT_TRUE(r && *r) << query;
    return r && *r ? **r : -1;
  }
  // Works as scalar does, with empty text as the fallback. The tests here use it on tables that
  // hold a single row, so their queries need no ordering.
  std::string text(const std::string& query) {
    auto r = runtime.block_on(app.wifi_db->run([&](sql::Db& db) { return sql::query_text(db, query); }));
    EXPECT_TRUE(r && *r) << query;
    return r && *r ? **r : "";
  }
  // The assertion leaves only this helper, not the calling test, which continues with the failure
  // recorded.
  void exec(const std::string& batch) {
    auto r = runtime.block_on(app.wifi_db->run([&](sql::Db& db) { return db.exec(batch); }));
    ASSERT_TRUE(r) << r.error().key;
  }
  // Writes the plan row directly. The hours come as text so that a caller can pass NULL, and the
  // values are pasted into the statement as they are, so a name must not contain a quote. The id
  // is the name with "plan-" in front, which lets tests spell it out, as in plan-Hour.
  std::string add_plan(const std::string& name, int price, const std::string& hours, bool active = true) {
    const std::string id = "plan-" + name;
    exec("INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, expires_in_hours, active, "
         "created_at, updated_at) VALUES ('" + id + "', '" + name + "', 60, 1, " + std::to_string(price) + ", " +
         hours + ", " + (active ? "1" : "0") + ", 1, 1)");
    return id;
  }
  // Gives the id of a ticket that is created but not yet sold, hence pending. It runs through the
  // command, so it needs the selling permission and the app as portal owner at the time of the
  // call.
  std::string new_voucher() {
    auto r = call("wifi_voucher_create", Json{{"planId", plan_id}});
    EXPECT_TRUE(r) << r.error().key;
    return r ? (*r)["id"].get<std::string>() : "";
  }

  // Members are destroyed in reverse order. The directory therefore outlasts the open database
  // inside `app`, and the context, runtime and host outlast the state that is built on them.
  testing_support::TempDir tmp;
  app::AppContext ctx;
  rt::Runtime runtime{2, 1};
  platform::RecordingHost host;
  AppState app{ctx, Paths{}, runtime, host};
  Dispatcher d;
  std::string plan_id;
};

// With nobody signed in, a command that asked the guard first would answer access.signed_out.
// Getting the argument error instead proves the order. The rows cover a missing field, a wrong
// type, a negative or fractional count and a null where a number is required.
TEST_F(SalesCommands, AMalformedArgumentIsAnsweredBeforeTheGuard) {
  access::sign_out();
  const std::pair<const char*, Json> cases[] = {
      {"wifi_ticket_sell", Json{{"id", "x"}}},
      {"wifi_ticket_sell", Json{{"id", 5}, {"paymentMethod", "cash"}}},
      {"wifi_package_create", Json{{"planId", "p"}, {"quantity", -1}, {"printMode", "none"}}},
      {"wifi_package_create", Json{{"planId", "p"}, {"quantity", 1.5}, {"printMode", "none"}}},
      {"wifi_voucher_create", Json{{"planId", "p"}, {"validityDays", "7"}}},
      {"wifi_kpis", Json{{"todayStart", 0}}},
      {"wifi_kpis", Json{{"todayStart", 1.5}, {"monthStart", 0}}},
      {"wifi_ledger_report", Json{{"from", 0}, {"to", nullptr}}},
      {"wifi_tickets_list", Json{{"limit", "10"}}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(std::string(name) + " " + json::dump(args));
    auto r = call(name, args);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 makes this a test of the beginning only; the rest of the
    // message differs from row to row.
    EXPECT_EQ(r.error().key.rfind("invalid args `", 0), 0u) << r.error().key;
  }
}

// Each command is tried with every permission except its own and then with no session, and the two
// refusals must carry different keys. The arguments are well formed, so the refusal comes from the
// guard and not from parsing.
TEST_F(SalesCommands, EachCommandNeedsItsPermission) {
  // Created while the cashier from the set-up still holds all permissions; later in the test this
  // would be refused.
  const std::string id = new_voucher();
  struct Case {
    const char* name;
    Json args;
    Permission needs;
  };
  const Case cases[] = {
      {"wifi_voucher_create", Json{{"planId", plan_id}}, Permission::wifi_sell},
      {"wifi_voucher_sell_new", Json{{"planId", plan_id}, {"paymentMethod", "cash"}}, Permission::wifi_sell},
      {"wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "cash"}}, Permission::wifi_sell},
      {"wifi_package_create", Json{{"planId", plan_id}, {"quantity", 2}, {"printMode", "none"}}, Permission::wifi_sell},
      {"wifi_package_printed", Json{{"packageId", "p"}, {"layout", "2x5"}}, Permission::wifi_sell},
      {"wifi_ticket_cancel", Json{{"id", id}}, Permission::wifi_refund},
      {"wifi_ticket_delete", Json{{"id", id}}, Permission::wifi_refund},
      {"wifi_ledger_report", Json{{"from", 0}, {"to", 10}}, Permission::reports},
      {"wifi_report_range", Json{{"preset", "today"}}, Permission::reports},
  };
  const auto tickets_before = scalar("SELECT COUNT(*) FROM tickets");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Granting all the others shows that this one permission is decisive. An empty set would be
    // refused even if the command asked for the wrong one.
    records::PermissionSet others;
    for (auto p : records::k_all_permissions) {
      if (p != c.needs) others.add(p);
    }
    sign_in(others);
    auto refused = call(c.name, c.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key, "access.denied");
    access::sign_out();
    EXPECT_EQ(call(c.name, c.args).error().key, "access.signed_out");
  }
  // A refusal must come before any write: no ticket was added or deleted, and the existing one was
  // neither sold nor cancelled.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), tickets_before);
  EXPECT_EQ(text("SELECT status FROM tickets"), "pending");

  // The reads need only a signed-in cashier.
  sign_in(records::PermissionSet());
  EXPECT_TRUE(call("wifi_tickets_list"));
  EXPECT_TRUE(call("wifi_package_tickets", Json{{"packageId", "p"}}));
  EXPECT_TRUE(call("wifi_kpis", Json{{"todayStart", 0}, {"monthStart", 0}}));
}

// The cashier keeps all permissions throughout, so the owner alone explains the refusals. An owner
// still being checked counts like an unknown one, while a server owner has its own key.
TEST_F(SalesCommands, OnlyTheAppAsPortalOwnerMaySellButListsStillAnswer) {
  const std::string id = new_voucher();
  struct Case {
    wifi::PortalOwner owner;
    std::uint8_t raw;
    const char* error;
  };
  for (const Case& c : {Case{wifi::PortalOwner::checking, 0, "wifi.owner_unknown"},
                        Case{wifi::PortalOwner::unknown, 1, "wifi.owner_unknown"},
                        Case{wifi::PortalOwner::server, 3, "wifi.server_managed"}}) {
    SCOPED_TRACE(c.error);
    app.wifi_db->set_owner(c.owner);
    for (const auto& [name, args] : std::vector<std::pair<const char*, Json>>{
             {"wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "cash"}}},
             {"wifi_voucher_sell_new", Json{{"planId", plan_id}, {"paymentMethod", "cash"}}},
             {"wifi_voucher_create", Json{{"planId", plan_id}}},
             {"wifi_package_create", Json{{"planId", plan_id}, {"quantity", 3}, {"printMode", "none"}}},
             {"wifi_ticket_cancel", Json{{"id", id}}},
             {"wifi_ticket_delete", Json{{"id", id}}}}) {
      SCOPED_TRACE(name);
      auto r = call(name, args);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().key, c.error);
    }
    // The list and the figures do not change tickets, so they must go on working while selling is
    // blocked.
    EXPECT_TRUE(call("wifi_tickets_list"));
    EXPECT_TRUE(call("wifi_kpis", Json{{"todayStart", 0}, {"monthStart", 0}}));
  }
  // The single ticket is the one made before the owner changed, still pending; the 18 refused
  // calls left nothing behind, not even an empty package.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 1);
  EXPECT_EQ(text("SELECT status FROM tickets"), "pending");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ticket_packages"), 0);
}

// Taking the flag also clears it, so every step starts from a known state and a flag seen
// afterwards can only come from the command just called.
TEST_F(SalesCommands, OnlyASuccessfulSaleCancelOrDeleteFlagsThePortal) {
  const std::string id = new_voucher();
  (void)app.wifi_db->take_portal_dirty();
  // Tickets that are merely created are still pending, and creating them must not raise the flag,
  // however many there are.
  ASSERT_TRUE(call("wifi_package_create", Json{{"planId", plan_id}, {"quantity", 2}, {"printMode", "none"}}));
  ASSERT_TRUE(call("wifi_voucher_create", Json{{"planId", plan_id}}));
  EXPECT_FALSE(call("wifi_ticket_sell", Json{{"id", "nope"}, {"paymentMethod", "cash"}}));
  EXPECT_FALSE(call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "online"}}));
  // One check covers two creations and two refused sales, since a flag raised by any of them would
  // still be set.
  EXPECT_FALSE(app.wifi_db->portal_dirty());

  ASSERT_TRUE(call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "cash"}}));
  EXPECT_TRUE(app.wifi_db->take_portal_dirty());
  ASSERT_TRUE(call("wifi_ticket_cancel", Json{{"id", id}}));
  EXPECT_TRUE(app.wifi_db->take_portal_dirty());
  // A cancel that matches nothing still succeeds, and still flags.
  auto zero = call("wifi_ticket_cancel", Json{{"id", id}});
  ASSERT_TRUE(zero);
  // The ticket was already cancelled by the call before, so the answer is zero tickets changed,
  // not an error.
  EXPECT_EQ(*zero, Json(0));
  EXPECT_TRUE(app.wifi_db->take_portal_dirty());
  auto refused = call("wifi_ticket_delete", Json{{"id", id}});  // cancelled: cannot be deleted
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "ticket.cannot_delete");
  EXPECT_FALSE(app.wifi_db->portal_dirty());
}

// Refused methods and accepted ones are tried on the same pending ticket, which also shows that a
// refusal leaves it sellable.
TEST_F(SalesCommands, ThePaymentMethodIsCheckedAndStoredAsTheStoreHoldsIt) {
  const std::string id = new_voucher();
  auto online = call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "online"}});
  ASSERT_FALSE(online);
  EXPECT_EQ(online.error().key, "invalidPaymentMethod");
  // Switches the method off in the table itself. An inactive method gives the same key as one that
  // is not accepted at all.
  exec("UPDATE payment_methods SET active = 0 WHERE id = 'card'");
  auto inactive = call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "card"}});
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().key, "invalidPaymentMethod");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_ledger"), 0);

  // The method is matched without regard to case, but the ticket and the ledger get the stored id:
  // "CASH" goes in and "cash" is recorded. Keeping the caller's spelling would split one method
  // into several in the ledger.
  auto sold = call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "CASH"}});
  ASSERT_TRUE(sold) << sold.error().key;
  EXPECT_EQ((*sold)["payment_method"], "cash");
  EXPECT_EQ(text("SELECT payment_method_id FROM wifi_ledger"), "cash");
  // The ticket is active by now, so selling it again fails and the ledger still holds one row: a
  // repeated request cannot book the money twice.
  auto again = call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "cash"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().key, "ticket.not_pending");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_ledger"), 1);
}

// Null, zero and negative days all fall back to the 24 hours of the plan, while 7 days become 168
// hours. Days too large to convert are refused, not wrapped around or cut down.
TEST_F(SalesCommands, ValidityDaysBecomeHoursOnlyWhenPositiveAndFit) {
  struct Case {
    Json days;
    Json hours;
  };
  for (const Case& c : {Case{nullptr, 24}, Case{0, 24}, Case{-3, 24}, Case{7, 168}}) {
    SCOPED_TRACE(json::dump(c.days));
    auto r = call("wifi_voucher_sell_new",
                  Json{{"planId", plan_id}, {"paymentMethod", "cash"}, {"validityDays", c.days}});
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ((*r)["expires_in_hours"], c.hours);
    // Expiry is measured from the sale time in the same answer, so the check does not depend on
    // the clock. For 7 days the difference must be 168 times 3600, or 604800 seconds.
    EXPECT_EQ((*r)["expires_at"].get<std::int64_t>(),
              (*r)["sold_at"].get<std::int64_t>() + c.hours.get<std::int64_t>() * 3600);
  }
  // The four sales above have already added tickets, so the refusals below are measured against
  // this count, not against zero.
  const auto tickets = scalar("SELECT COUNT(*) FROM tickets");
  for (const char* name : {"wifi_voucher_create", "wifi_voucher_sell_new", "wifi_package_create"}) {
    SCOPED_TRACE(name);
    // One set of arguments serves all three commands, because fields a command does not use are
    // ignored. INT64_MAX / 24 days still fits in 64 bits as hours but no longer as seconds, so
    // checking the first multiplication alone would not be enough.
    Json args{{"planId", plan_id}, {"paymentMethod", "cash"}, {"quantity", 5}, {"printMode", "none"},
              {"validityDays", INT64_MAX / 24}};
    auto r = call(name, args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "ticket.validity_invalid");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), tickets);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ticket_packages"), 0);
}

// Follows one package from creation through listing to the print stamp, then checks that bad
// requests leave no second package behind.
TEST_F(SalesCommands, APackageAnswersItsTicketsAndIsListedAndStamped) {
  auto made = call("wifi_package_create", Json{{"planId", plan_id}, {"quantity", 30}, {"validityDays", 30},
                                               {"printMode", "a4"}, {"a4Layout", "3x8"}});
  ASSERT_TRUE(made) << made.error().key;
  const std::string package = (*made)["package_id"];
  ASSERT_EQ((*made)["tickets"].size(), 30u);
  // The 30 days given here override the 24 hours of the plan: 30 times 24 is 720.
  EXPECT_EQ((*made)["tickets"][0]["expires_in_hours"], 720);
  auto listed = call("wifi_package_tickets", Json{{"packageId", package}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 30u);
  auto stamped = call("wifi_package_printed", Json{{"packageId", package}, {"layout", "thermal"}});
  ASSERT_TRUE(stamped);
  // A null answer means success without a value; a refusal would have failed the check before it.
  EXPECT_EQ(*stamped, Json(nullptr));
  // The stamp replaces the layout chosen at creation, so "3x8" is gone.
  EXPECT_EQ(text("SELECT a4_layout FROM ticket_packages"), "thermal");
  for (auto q : {0, 1001}) {
    auto r = call("wifi_package_create", Json{{"planId", plan_id}, {"quantity", q}, {"printMode", "none"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "ticket.quantity_invalid");
  }
  // The quantity is valid here, so only the inactive plan can cause the refusal. It is reported as
  // not found, just like a plan that does not exist.
  add_plan("Off", 100, "NULL", false);
  auto off = call("wifi_package_create", Json{{"planId", "plan-Off"}, {"quantity", 1}, {"printMode", "none"}});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().key, "wifi_plan.not_found");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ticket_packages"), 1);
}

// A missing limit and a null one both mean 1000. Other values reach the query unchanged, where
// SQLite reads a negative limit as no limit and zero as no rows. The status is compared with its
// exact case, so "Pending" matches nothing.
TEST_F(SalesCommands, TheTicketListDefaultsToAThousandAndPassesTheLimitAsGiven) {
  // A single recursive statement adds 1200 pending tickets, 200 more than the default limit, so
  // the cut becomes visible.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
       "INSERT INTO tickets (id, code, plan_id, status, created_at) "
       "SELECT printf('t%04d', i), printf('C%04d', i), 'plan-Hour', 'pending', i FROM n");
  EXPECT_EQ(call("wifi_tickets_list")->size(), 1000u);
  EXPECT_EQ(call("wifi_tickets_list", Json{{"limit", -1}})->size(), 1200u);
  EXPECT_EQ(call("wifi_tickets_list", Json{{"limit", 0}})->size(), 0u);
  EXPECT_EQ(call("wifi_tickets_list", Json{{"status", "pending"}, {"limit", nullptr}})->size(), 1000u);
  EXPECT_EQ(call("wifi_tickets_list", Json{{"status", "Pending"}})->size(), 0u);
}

TEST_F(SalesCommands, ASaleWaitsForASettingsSaveInsteadOfBeingRefused) {
  const std::string id = new_voucher();
  // Held through a pointer so that the lock can be released in mid-test by resetting it, instead
  // of at the end of the scope.
  auto guard = std::make_unique<rt::AsyncRwLock::Guard>(runtime.block_on(app.sales_lock.lock()));
  // Must not be a blocking call: this thread holds the lock the sale waits for and would never get
  // to release it.
  auto sale = start("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "cash"}});
  // A refusal would arrive at once, so no answer after 50 ms shows the sale waiting. The time is
  // kept short because every passing run spends it.
  EXPECT_EQ(sale.wait_for(50ms), std::future_status::timeout);
  guard.reset();
  // The limit turns a sale that never wakes into a failed test instead of one that hangs in get().
  ASSERT_EQ(sale.wait_for(5s), std::future_status::ready);
  auto r = sale.get();
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ((*r)["status"], "active");
}

// The figures, the presets and the ledger report share one database here, and later counts build
// on the one sale made near the top.
TEST_F(SalesCommands, FiguresReportAndPresetsCountInBusinessDays) {
  // With no sales the answer equals a default set of figures, whatever bounds are passed.
  auto empty = call("wifi_kpis", Json{{"todayStart", 12345}, {"monthStart", -1}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, records::Kpis{}.to_json());

  ASSERT_TRUE(call("wifi_voucher_sell_new", Json{{"planId", plan_id}, {"paymentMethod", "cash"}}));
  // The bounds are required arguments but do not decide the window. Today starting at INT64_MAX
  // would exclude every sale if it were used, yet the sale of 500 is counted both times, so the
  // command works out the business days itself.
  for (const Json& bounds : {Json{{"todayStart", 0}, {"monthStart", 0}},
                             Json{{"todayStart", INT64_MAX}, {"monthStart", INT64_MIN}}}) {
    auto k = call("wifi_kpis", bounds);
    ASSERT_TRUE(k);
    EXPECT_EQ((*k)["today_sold_count"], 1);
    EXPECT_EQ((*k)["today_revenue_minor"], 500);
    EXPECT_EQ((*k)["active_count"], 1);
  }

  // The default start hour (5) in the pinned zone; the command reads TZ as the application does.
  const auto berlin = business_day::find_zone("Europe/Berlin");
  auto today = call("wifi_report_range", Json{{"preset", "today"}});
  ASSERT_TRUE(today);
  auto expected = business_day::report_range("today", db::now(), 5, berlin);
  ASSERT_TRUE(expected);
  // The answer is a plain pair of first and last second, both inclusive, and must equal what
  // report_range gives for the same day.
  EXPECT_EQ(*today, Json::array({expected->from, expected->to}));
  auto unknown = call("wifi_report_range", Json{{"preset", "Today"}});
  ASSERT_TRUE(unknown);
  // A preset with the wrong case is answered with null, not with an error, so callers have to
  // handle a successful answer without a period.
  EXPECT_EQ(*unknown, Json(nullptr));

  // Written straight into the settings row, the hour takes effect on the very next call. The value
  // 30 acts as 23, the last hour of a day.
  exec("INSERT INTO kv (key, value) VALUES ('settings', '{\"business_day_start_hour\":30}')");
  auto late = call("wifi_report_range", Json{{"preset", "yesterday"}});
  ASSERT_TRUE(late);
  auto expected_late = business_day::report_range("yesterday", db::now(), 23, berlin);
  EXPECT_EQ(*late, Json::array({expected_late->from, expected_late->to}));

  // 600 more rows in the period: the answer keeps 500 unless told otherwise, the totals count all.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
       "INSERT INTO wifi_ledger (id, kind, amount_minor, payment_method_id, created_at) "
       "SELECT 'x' || i, 'sale', 1, 'cash', " + std::to_string(db::now()) + " FROM n");
  // The end is moved on by a day so that rows stamped with the current time stay inside even if
  // the business day turns while the test runs.
  const Json period{{"from", expected->from}, {"to", expected->to + 86400}};
  auto report = call("wifi_ledger_report", period);
  ASSERT_TRUE(report) << report.error().key;
  EXPECT_EQ((*report)["rows"].size(), 500u);
  // The 600 inserted rows and the one voucher sold earlier make 601, although just 500 rows are
  // returned.
  EXPECT_EQ((*report)["totals"]["sales_count"], 601);
  Json one = period;
  // A limit of zero is raised to one row, unlike in the ticket list, where zero gives none.
  one["rowLimit"] = 0;
  EXPECT_EQ((*call("wifi_ledger_report", one))["rows"].size(), 1u);
  // A period that ends before it begins is simply empty, not an error.
  Json reversed{{"from", 10}, {"to", 5}};
  EXPECT_EQ((*call("wifi_ledger_report", reversed))["totals"]["sales_count"], 0);
}

// An export pages through a period by offset. 12,000 rows share one second and more arrive between the pages:
// every row of the period up to the first read comes exactly once, nothing recorded after that read comes in
// when the reader bounds the period by `read_at`.
TEST_F(SalesCommands, ReportPagesByOffsetWithoutLosingRowsOfOneSecond) {
  // Read once, so that all seeded rows and periods are placed relative to the same second.
  const std::int64_t now = db::now();
  // Gives all rows of a batch one timestamp and numbers their ids from 1 after the prefix, so rows
  // can be recognised later by their batch.
  auto seed = [&](const std::string& prefix, int count, std::int64_t at) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO wifi_ledger (id, kind, amount_minor, payment_method_id, created_at) SELECT '" + prefix +
         "' || i, 'sale', 1, 'cash', " + std::to_string(at) + " FROM n");
  };
  seed("old", 12000, now - 10);
  auto first = call("wifi_ledger_report", Json{{"from", now - 100}, {"to", now + 100}});
  ASSERT_TRUE(first) << first.error().key;
  // The time of the first read becomes the upper bound of every page, which keeps the period fixed
  // while new sales come in.
  const std::int64_t read_at = (*first)["read_at"].get<std::int64_t>();
  EXPECT_GE(read_at, now);
  EXPECT_EQ((*first)["totals"]["sales_count"], 12000);

  // A set, because a row may come twice when new rows push it onto the next page; what must not
  // happen is that one is missing.
  std::set<std::string> seen;
  std::int64_t offset = 0;
  int pages = 0;
  // The first page takes rows 0 to 4999. Seven rows then arrive in front, so the page at offset
  // 5000 repeats seven old rows before it goes on. The period now holds 12007 rows, which leaves
  // 2007 for offset 10000, and that short page ends the loop after three rounds.
  for (;;) {
    auto page = call("wifi_ledger_report",
                     Json{{"from", now - 100}, {"to", read_at}, {"rowLimit", 5000}, {"rowOffset", offset}});
    ASSERT_TRUE(page) << page.error().key;
    ++pages;
    const auto& rows = (*page)["rows"];
    for (const auto& r : rows) seen.insert(r["id"].get<std::string>());
    // Sales arrive meanwhile, in the same second as the old rows and after the read: they sort first and
    // only push the old rows down.
    if (pages == 1) seed("same-second-", 7, now - 10);
    // These lie one second past the bound. Without it they would enter the period and shift the
    // pages further.
    if (pages == 1) seed("later-", 3, read_at + 1);
    // Only a page that is not full proves the end; a total that is an exact multiple of 5000 would
    // cost one more, empty page.
    if (rows.size() < 5000) break;
    offset += static_cast<std::int64_t>(rows.size());
  }
  EXPECT_EQ(pages, 3);
  // Checks every id by name, because the size of the set also includes any newly arrived rows and
  // could hide a gap.
  for (int i = 1; i <= 12000; ++i) ASSERT_TRUE(seen.count("old" + std::to_string(i))) << i;
  for (const auto& id : seen) EXPECT_NE(id.rfind("later-", 0), 0u) << id;

  // A negative offset counts as none; the order of one second is fixed, so the first row repeats.
  auto a = call("wifi_ledger_report", Json{{"from", now - 100}, {"to", read_at}, {"rowLimit", 1}, {"rowOffset", -5}});
  auto b = call("wifi_ledger_report", Json{{"from", now - 100}, {"to", read_at}, {"rowLimit", 1}});
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["rows"][0]["id"], (*b)["rows"][0]["id"]);
  // An offset given as text is refused, even though it reads as a number.
  EXPECT_FALSE(call("wifi_ledger_report", Json{{"from", 0}, {"to", 1}, {"rowOffset", "2"}}));
}

}  // namespace
