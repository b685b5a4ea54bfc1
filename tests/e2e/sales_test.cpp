// The desk's sales from outside: the real program under --serve with a pinned time zone, an administrator signed
// in and connected to the fake gateway, whose portal the sync task claims (the status server answers offline). The database file is read (and, to provoke failures,
// written) beside the running program.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <signal.h>

#include <date/date.h>
#include <date/tz.h>

#include "base/sql.hpp"
#include "fakes/fake_gateway.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Program;
using testing_support::ServedApp;
using testing_support::TempDir;
using namespace std::chrono_literals;

// One fake gateway for every desk of this file: a restarted desk finds the gateway it saved.
fakes::FakeGateway& shared_gateway() {
  // Created on first use and never deleted, so it outlives every desk and keeps its address and
  // fingerprint. The lambda returns a value, which rules out ASSERT.
  static fakes::FakeGateway* fake = [] {
    auto* f = new fakes::FakeGateway();
    EXPECT_TRUE(f->start());
    return f;
  }();
  return *fake;
}

// The program under --serve on `root`, in the time zone `tz`.
class Desk {
 public:
  // Used to create the administrator and again to sign in after a restart, so both places need the
  // same value.
  static constexpr const char* k_password = "correct horse 1";

  // The zone goes into the environment before the program starts. The program's first output line
  // carries the port and the token; if it is missing or has another form, the constructor returns
  // early, `port_` stays 0 and ok() is false, which tests check before any call.
  Desk(const fs::path& root, const std::string& tz) : root_(root) {
    auto env = ServedApp::env_for(root);
    env["TZ"] = tz;
    program_ = std::make_unique<Program>(LUMIVANE_BIN, std::vector<std::string>{"--serve"}, env);
    auto line = program_->read_line();
    if (!line) return;
    std::smatch m;
    if (!std::regex_match(*line, m, std::regex(R"(serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) return;
    port_ = std::stoi(m[1]);
    token_ = m[2];
  }

  bool ok() const { return port_ > 0; }
  Program& program() { return *program_; }
  fs::path db_file() const { return root_ / "data" / "com.quorbitex.lumivane" / "wifi.sqlite"; }

  // Every call makes its own client and changes no member, so a second thread may call while
  // another one waits.
  ServedApp::Answer post(const std::string& path, const Json& body) const {
    httplib::Client c("127.0.0.1", port_);
    // Making a package of a thousand vouchers is one request, so the timeout leaves it plenty of
    // time.
    c.set_read_timeout(std::chrono::seconds(60));
    auto res = c.Post(path.c_str(), {{"Authorization", "Bearer " + token_}}, json::dump(body), "application/json");
    // A connection that breaks gives an empty answer instead of a failure. The kill test relies on
    // this.
    if (!res) return {};
    auto parsed = json::parse(res->body);
    // A body that is not JSON is kept as a string, so it still shows up in the failure message.
    return {res->status, parsed ? *parsed : Json(res->body)};
  }
  ServedApp::Answer call(const std::string& name, const Json& args = Json::object()) const {
    return post("/ipc/" + name, args);
  }
  ServedApp::Answer hook(const std::string& name, const Json& body) const { return post("/test/" + name, body); }

  // Sets up the first administrator, signed in, connects the gateway and waits for the sync to give this
  // application the portal. Gives the cashier id.
  std::string open_desk() const {
    // The order matters: connecting needs a signed-in administrator, and the portal can only be
    // claimed once a gateway is connected.
    auto admin = call("cashier_setup_admin", Json{{"name", "Boss"}, {"password", k_password}});
    EXPECT_EQ(admin.status, 200) << json::dump(admin.body);
    const auto& fake = shared_gateway();
    auto connected = call("connect", Json{{"address", fake.address()}, {"fingerprint", fake.fingerprint()},
                                          {"username", "admin"}, {"password", "gateway-secret"}});
    EXPECT_EQ(connected.status, 200) << json::dump(connected.body);
    expect_app_owner();
    // An error body is a string, not an object, and reading "id" from it would throw. The EXPECT
    // above has already reported the failure.
    return admin.body.is_object() ? admin.body["id"].get<std::string>() : "";
  }
  // After a restart: signs the administrator in again; the saved gateway gives the portal back to the desk.
  void reopen_desk(const std::string& cashier_id) const {
    auto login = call("cashier_login", Json{{"id", cashier_id}, {"password", k_password}});
    EXPECT_EQ(login.status, 200) << json::dump(login.body);
    expect_app_owner();
  }
  // The sync task has caught up (the tick hook answers then) and owns the portal.
  void expect_app_owner() const {
    // Zero seconds moves no clock; the call serves only to wait for the sync task.
    auto ticked = hook("tick", Json{{"secs", 0}});
    EXPECT_EQ(ticked.status, 200) << json::dump(ticked.body);
    auto status = call("wifi_status");
    // Selling is refused under any other owner that the tests set, so a wrong one is reported here
    // and not at some later sale.
    EXPECT_EQ(status.body["owner"], "app") << json::dump(status.body);
  }

  // A null id makes a new plan, while an existing id changes that plan. `price` is in minor units,
  // and `hours` is the lifetime a voucher gets when the request names no validity in days.
  std::string add_plan(const std::string& name, std::int64_t price, std::int64_t hours) const {
    auto r = call("wifi_plan_save", Json{{"plan", Json{{"id", nullptr}, {"name", name}, {"duration_minutes", 60},
                                                       {"max_devices", 1}, {"price_minor", price},
                                                       {"expires_in_hours", hours}, {"active", true}}}});
    EXPECT_EQ(r.status, 200) << json::dump(r.body);
    return r.body.is_string() ? r.body.get<std::string>() : "";
  }

 private:
  fs::path root_;
  std::unique_ptr<Program> program_;
  // Zero means that the program did not report a usable address.
  int port_ = 0;
  std::string token_;
};

// The program's database, opened beside it.
sql::Db open_db(const Desk& desk) {
  // On failure the reason is reported and an empty handle comes back, since a function with a
  // result cannot use ASSERT.
  auto db = sql::Db::open(desk.db_file());
  EXPECT_TRUE(db) << db.error().key;
  return db ? std::move(*db) : sql::Db{};
}

// Two things can be missing: the query can fail, or it can give no value. Both are reported and
// give -1, which no COUNT can return.
std::int64_t scalar(sql::Db& db, const std::string& query) {
  auto v = sql::query_i64(db, query);
  EXPECT_TRUE(v && *v) << query;
  return v && *v ? **v : -1;
}

// A failed ASSERT leaves only this helper; the test that called it runs on.
void exec(sql::Db& db, const std::string& batch) {
  auto ok = db.exec(batch);
  ASSERT_TRUE(ok) << ok.error().key;
}

// Also checks the status. A body that is no string is returned as its JSON text, so the comparison
// in the test fails and shows it.
std::string error_of(const ServedApp::Answer& a) {
  EXPECT_EQ(a.status, 400) << json::dump(a.body);
  return a.body.is_string() ? a.body.get<std::string>() : json::dump(a.body);
}

// Unix seconds of a UTC date and time: days since 1970 times 86400, plus hours and minutes. For
// example, utc(1970, 1, 2, 1) is 86400 + 3600 = 90000.
std::int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
  return date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count() * 86400LL +
         hh * 3600 + mm * 60;
}

// Holds only the directory. The tests start their desks themselves, because they choose the time
// zone and some restart the program on the same data.
class SalesE2E : public ::testing::Test {
 protected:
  TempDir tmp;
};

TEST_F(SalesE2E, APackageOfAThousandGivesPendingVouchersWithDistinctCodes) {
  Desk desk(tmp.path(), "Europe/Istanbul");
  ASSERT_TRUE(desk.ok());
  desk.open_desk();
  // Has to match the five letters in the pattern below.
  ASSERT_EQ(desk.call("wifi_settings_save", Json{{"settings", Json{{"code_letters", 5}}}}).status, 200);
  const std::string plan = desk.add_plan("Hour", 500, 24);

  auto made = desk.call("wifi_package_create", Json{{"planId", plan}, {"quantity", 1000}, {"validityDays", nullptr},
                                                   {"printMode", "a4"}, {"a4Layout", "3x8"}});
  ASSERT_EQ(made.status, 200) << json::dump(made.body);
  const auto& tickets = made.body["tickets"];
  ASSERT_EQ(tickets.size(), 1000u);
  std::set<std::string> codes;
  // Five letters, then six digits. The letters B, I, L, O, S and Z are left out; they are easily
  // misread as digits.
  const std::regex shape("[ACDEFGHJKMNPQRTUVWXY]{5}[0-9]{6}");
  for (const auto& t : tickets) {
    EXPECT_EQ(t["status"], "pending");
    EXPECT_EQ(t["package_id"], made.body["package_id"]);
    EXPECT_TRUE(std::regex_match(t["code"].get<std::string>(), shape)) << t["code"];
    codes.insert(t["code"].get<std::string>());
  }
  // The set drops duplicates, so its size equals the number of tickets only if no code came twice.
  EXPECT_EQ(codes.size(), 1000u);

  // The values just outside the allowed range; 1000, the largest allowed, was accepted above.
  for (int q : {0, 1001}) {
    auto r = desk.call("wifi_package_create", Json{{"planId", plan}, {"quantity", q}, {"printMode", "none"}});
    EXPECT_EQ(error_of(r), "ticket.quantity_invalid");
  }
  // Saving with an existing id changes the plan, here switching it off. New packages then treat it
  // as not found.
  auto off = desk.call("wifi_plan_save", Json{{"plan", Json{{"id", plan}, {"name", "Hour"}, {"duration_minutes", 60},
                                                            {"max_devices", 1}, {"price_minor", 500},
                                                            {"active", false}}}});
  ASSERT_EQ(off.status, 200) << json::dump(off.body);
  auto refused = desk.call("wifi_package_create", Json{{"planId", plan}, {"quantity", 5}, {"printMode", "none"}});
  EXPECT_EQ(error_of(refused), "wifi_plan.not_found");

  auto db = open_db(desk);
  // Only the first request left rows behind; the three refused ones wrote neither a package nor a
  // voucher.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ticket_packages"), 1);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM tickets"), 1000);
}

TEST_F(SalesE2E, SellingActivatesAVoucherOnceAndBooksOneSale) {
  Desk desk(tmp.path(), "Europe/Istanbul");
  ASSERT_TRUE(desk.ok());
  desk.open_desk();
  const std::string plan = desk.add_plan("Day", 1500, 24);
  // The validity in the request wins over the plan's 24 hours: 2 days * 24 = 48.
  auto created = desk.call("wifi_voucher_create", Json{{"planId", plan}, {"validityDays", 2}});
  ASSERT_EQ(created.status, 200) << json::dump(created.body);
  const std::string id = created.body["id"];
  EXPECT_EQ(created.body["expires_in_hours"], 48);

  // The refused payment method leaves the voucher pending, which is why the next call can still
  // sell it.
  EXPECT_EQ(error_of(desk.call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "online"}})),
            "invalidPaymentMethod");
  auto sold = desk.call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "cash"}});
  ASSERT_EQ(sold.status, 200) << json::dump(sold.body);
  EXPECT_EQ(sold.body["status"], "active");
  // The lifetime runs from the sale, not from the creation: sold_at + 48 * 3600 = sold_at + 172800
  // seconds.
  EXPECT_EQ(sold.body["expires_at"].get<std::int64_t>(), sold.body["sold_at"].get<std::int64_t>() + 48 * 3600);
  auto again = desk.call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "cash"}});
  EXPECT_EQ(error_of(again), "ticket.not_pending");

  auto db = open_db(desk);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM wifi_ledger WHERE kind = 'sale' AND amount_minor = 1500"), 1);
  // Counts rows of every kind, so the refused second sale has left nothing else in the ledger
  // either.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM wifi_ledger"), 1);

  // A ledger that refuses the row: the sale is rolled back whole and the voucher stays pending.
  auto second = desk.call("wifi_voucher_create", Json{{"planId", plan}});
  ASSERT_EQ(second.status, 200);
  // A trigger is part of the database schema, so one created over this connection also acts on the
  // program's own inserts. Its message comes back as the error of the command.
  exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON wifi_ledger BEGIN SELECT RAISE(ABORT, 'ledger refused'); END");
  auto failed = desk.call("wifi_ticket_sell", Json{{"id", second.body["id"]}, {"paymentMethod", "card"}});
  EXPECT_EQ(error_of(failed), "ledger refused");
  auto still = desk.call("wifi_tickets_list", Json{{"status", "pending"}});
  ASSERT_EQ(still.status, 200);
  // The first voucher is active by now, so the list holds only the one whose sale failed.
  ASSERT_EQ(still.body.size(), 1u);
  EXPECT_EQ(still.body[0]["id"], second.body["id"]);
  // A null sold_at shows that the change to the voucher was undone along with the refused ledger
  // row.
  EXPECT_TRUE(still.body[0]["sold_at"].is_null());
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM wifi_ledger"), 1);
}

TEST_F(SalesE2E, CancelRefundsOnceAndDeleteFollowsTheStateTable) {
  Desk desk(tmp.path(), "Europe/Istanbul");
  ASSERT_TRUE(desk.ok());
  desk.open_desk();
  const std::string plan = desk.add_plan("Day", 700, 24);
  // Creates a voucher and sells it in a single call, which books 700 by card.
  auto sell_new = [&] {
    auto r = desk.call("wifi_voucher_sell_new", Json{{"planId", plan}, {"paymentMethod", "card"}});
    EXPECT_EQ(r.status, 200) << json::dump(r.body);
    return r.body["id"].get<std::string>();
  };
  auto db = open_db(desk);

  const std::string sold = sell_new();
  auto first = desk.call("wifi_ticket_cancel", Json{{"id", sold}});
  ASSERT_EQ(first.status, 200);
  // The answer is the number of vouchers cancelled. Repeating the call gives 0 and not an error,
  // and it books no second refund.
  EXPECT_EQ(first.body, Json(1));
  auto second = desk.call("wifi_ticket_cancel", Json{{"id", sold}});
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body, Json(0));
  // A refund keeps the positive amount and the payment method of its sale and points to it through
  // reverses_id. The kind, not the sign, tells the two apart.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM wifi_ledger WHERE kind = 'refund' AND amount_minor = 700 "
                       "AND payment_method_id = 'card' AND reverses_id IS NOT NULL"),
            1);

  // A voucher given away for nothing is cancelled without a refund.
  const std::string free_one = desk.call("wifi_voucher_create", Json{{"planId", plan}}).body["id"];
  // The price is set to 0 in the table while the voucher is still pending, so the sale that
  // follows is for nothing.
  exec(db, "UPDATE tickets SET price_minor = 0 WHERE id = '" + free_one + "'");
  ASSERT_EQ(desk.call("wifi_ticket_sell", Json{{"id", free_one}, {"paymentMethod", "cash"}}).status, 200);
  EXPECT_EQ(desk.call("wifi_ticket_cancel", Json{{"id", free_one}}).body, Json(1));
  // Still the one refund of the first voucher.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM wifi_ledger WHERE kind = 'refund'"), 1);

  // Delete: used, expired and cancelled vouchers stay; a pending one goes without a refund, a sold one with.
  const std::string used = sell_new();
  const std::string expired = sell_new();
  // These states are written straight into the table, so the test needs no device that signs in
  // and no time that passes.
  exec(db, "UPDATE tickets SET status = 'used', used_at = 1, use_count = 1 WHERE id = '" + used + "'");
  exec(db, "UPDATE tickets SET status = 'expired' WHERE id = '" + expired + "'");
  // `sold` was cancelled at the start of the test, so it covers the cancelled state.
  for (const std::string& id : {used, expired, sold}) {
    EXPECT_EQ(error_of(desk.call("wifi_ticket_delete", Json{{"id", id}})), "ticket.cannot_delete");
  }
  const std::string pending = desk.call("wifi_voucher_create", Json{{"planId", plan}}).body["id"];
  EXPECT_EQ(desk.call("wifi_ticket_delete", Json{{"id", pending}}).body, Json(1));
  // The pending voucher was never paid for, so the count stays at 1. The active one below raises
  // it to 2.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM wifi_ledger WHERE kind = 'refund'"), 1);
  const std::string active = sell_new();
  EXPECT_EQ(desk.call("wifi_ticket_delete", Json{{"id", active}}).body, Json(1));
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM wifi_ledger WHERE kind = 'refund'"), 2);
  // The row is already gone, which gives 0 rather than an error and books no further refund.
  EXPECT_EQ(desk.call("wifi_ticket_delete", Json{{"id", active}}).body, Json(0));
}

TEST_F(SalesE2E, OnlyTheAppAsPortalOwnerMaySellButListsStillAnswer) {
  Desk desk(tmp.path(), "Europe/Istanbul");
  ASSERT_TRUE(desk.ok());
  desk.open_desk();
  const std::string plan = desk.add_plan("Day", 700, 24);
  // Made while the application still owns the portal, because the loop needs an existing voucher
  // to try to sell and delete.
  const std::string id = desk.call("wifi_voucher_create", Json{{"planId", plan}}).body["id"];
  // Both undecided states give the same error; a portal run by the server has its own.
  for (auto [owner, error] : std::vector<std::pair<std::string, std::string>>{
           {"checking", "wifi.owner_unknown"}, {"unknown", "wifi.owner_unknown"}, {"server", "wifi.server_managed"}}) {
    SCOPED_TRACE(owner);
    ASSERT_EQ(desk.hook("portal_owner", Json{{"owner", owner}}).status, 200);
    EXPECT_EQ(error_of(desk.call("wifi_ticket_sell", Json{{"id", id}, {"paymentMethod", "cash"}})), error);
    EXPECT_EQ(error_of(desk.call("wifi_voucher_sell_new", Json{{"planId", plan}, {"paymentMethod", "cash"}})), error);
    const Json package{{"planId", plan}, {"quantity", 2}, {"printMode", "none"}};
    EXPECT_EQ(error_of(desk.call("wifi_package_create", package)), error);
    EXPECT_EQ(error_of(desk.call("wifi_ticket_delete", Json{{"id", id}})), error);
    // Reading does not depend on the owner. The single voucher is the one from before the loop, so
    // the refused calls added and removed nothing.
    auto list = desk.call("wifi_tickets_list");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.body.size(), 1u);
    EXPECT_EQ(desk.call("wifi_kpis", Json{{"todayStart", 0}, {"monthStart", 0}}).status, 200);
  }
  auto db = open_db(desk);
  // Looks past the answers at the stored rows: the voucher is still pending and no package was
  // begun.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM tickets WHERE status = 'pending'"), 1);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ticket_packages"), 0);
}

TEST_F(SalesE2E, TheReportCountsBusinessDaysOfThePinnedZoneAndGroupsByMethodAndPlan) {
  Desk desk(tmp.path(), "Europe/Berlin");
  ASSERT_TRUE(desk.ok());
  desk.open_desk();
  // Without any sale the figures are zeros, not nulls or missing members.
  auto empty = desk.call("wifi_kpis", Json{{"todayStart", 0}, {"monthStart", 0}});
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(json::dump(empty.body),
            R"({"today_sold_count":0,"today_revenue_minor":0,"month_sold_count":0,"month_revenue_minor":0,)"
            R"("active_count":0,"active_in_use_count":0,"stock_count":0})");

  // A business day now runs from 06:00 to 06:00 local time, which decides where the sales placed
  // below are counted.
  ASSERT_EQ(desk.call("wifi_settings_save", Json{{"settings", Json{{"business_day_start_hour", 6}}}}).status, 200);
  const std::string hour_plan = desk.add_plan("Hour", 500, 24);
  const std::string day_plan = desk.add_plan("Day", 1500, 24);
  auto a = desk.call("wifi_voucher_sell_new", Json{{"planId", hour_plan}, {"paymentMethod", "cash"}});
  auto b = desk.call("wifi_voucher_sell_new", Json{{"planId", day_plan}, {"paymentMethod", "card"}});
  auto c = desk.call("wifi_voucher_sell_new", Json{{"planId", day_plan}, {"paymentMethod", "cash"}});
  // Three answers of 200 add up to 600.
  ASSERT_EQ(a.status + b.status + c.status, 600);
  ASSERT_EQ(desk.call("wifi_ticket_cancel", Json{{"id", c.body["id"]}}).body, Json(1));

  // Place the rows in June (CEST): a sale at 05:59 and one at 06:00 local time, the other sale and its refund on
  // the next two days.
  auto db = open_db(desk);
  // Rows are matched by voucher and kind, so the sale and the refund of the same voucher can be
  // put on different days.
  auto place = [&](const Json& ticket, const std::string& kind, std::int64_t at) {
    exec(db, "UPDATE wifi_ledger SET created_at = " + std::to_string(at) + " WHERE ticket_id = '" +
                 ticket["id"].get<std::string>() + "' AND kind = '" + kind + "'");
  };
  // Berlin is at UTC+2 in June, so 03:59 UTC is 05:59 local time, a minute before the business day
  // of the 15th begins. The next sale, at 04:00 UTC, falls exactly on its start.
  place(a.body, "sale", utc(2026, 6, 15, 3, 59));
  place(b.body, "sale", utc(2026, 6, 15, 4, 0));
  place(c.body, "sale", utc(2026, 6, 16, 10, 0));
  place(c.body, "refund", utc(2026, 6, 17, 10, 0));

  auto r = desk.call("wifi_ledger_report", Json{{"from", utc(2026, 6, 1)}, {"to", utc(2026, 7, 1)}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  const Json& days = r.body["by_day"];
  // June has thirty days but only four come back: days without a booking are left out.
  ASSERT_EQ(days.size(), 4u);
  // The day of the 14th starts at 06:00 local time, which is 04:00 UTC.
  EXPECT_EQ(days[0]["day_start"], utc(2026, 6, 14, 4));  // 05:59 belongs to the 14th
  EXPECT_EQ(days[0]["sales_minor"], 500);
  EXPECT_EQ(days[1]["day_start"], utc(2026, 6, 15, 4));
  EXPECT_EQ(days[1]["sales_minor"], 1500);
  EXPECT_EQ(days[2]["sales_minor"], 1500);
  EXPECT_EQ(days[3]["refunds_minor"], 1500);  // the refund on its own day
  EXPECT_EQ(days[3]["net_minor"], -1500);
  // Sales are 500 + 1500 + 1500 = 3500, and with the refund of 1500 the net is 2000. The refunded
  // sale still counts among the three.
  EXPECT_EQ(json::dump(r.body["totals"]),
            R"({"sales_minor":3500,"sales_count":3,"refunds_minor":1500,"refunds_count":1,"net_minor":2000})");
  ASSERT_EQ(r.body["by_payment_method"].size(), 2u);
  EXPECT_EQ(json::dump(r.body["by_payment_method"][0]),
            R"({"key":"card","label":"Card","sales_minor":1500,"sales_count":1,"refunds_minor":0,)"
            R"("refunds_count":0,"net_minor":1500})");
  // Cash took 500 and 1500 and gave 1500 back, which leaves 500.
  EXPECT_EQ(r.body["by_payment_method"][1]["net_minor"], 500);
  ASSERT_EQ(r.body["by_plan"].size(), 2u);
  // The order of the plans is not assumed; the key picks the expected value. The day plan sold
  // 1500 twice and refunded 1500 once, so 1500 remains.
  for (const auto& g : r.body["by_plan"]) {
    EXPECT_EQ(g["net_minor"], g["key"] == hour_plan ? 500 : 1500) << json::dump(g);
  }

  // The row limit: 0 gives one row, 10000 at most 5000; the totals cover every row.
  exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5100) "
           "INSERT INTO wifi_ledger (id, kind, payment_method_id, amount_minor, created_at) "
           "SELECT 'bulk' || i, 'sale', 'cash', 1, " + std::to_string(utc(2026, 6, 20)) + " + i FROM n");
  // Without a limit the report gives 500 rows. The recursive query above adds 5100 rows, enough to
  // go past the upper bound of 5000.
  for (auto [limit, rows] : std::vector<std::pair<Json, std::size_t>>{{0, 1}, {10000, 5000}, {nullptr, 500}}) {
    auto lim = desk.call("wifi_ledger_report",
                         Json{{"from", utc(2026, 6, 1)}, {"to", utc(2026, 7, 1)}, {"rowLimit", limit}});
    ASSERT_EQ(lim.status, 200);
    EXPECT_EQ(lim.body["rows"].size(), rows);
    // The 5100 added sales and the 3 from before, whatever the number of rows returned.
    EXPECT_EQ(lim.body["totals"]["sales_count"], 5103);
  }
}

// The presets on a day of each clock change in two zones, with the business day starting at 02:00 (an hour that
// is skipped in spring and, in Berlin, repeated in autumn). The wall clock is pinned to noon of that day by the
// clock hook; each range is written out here: from the first valid start hour of the first day to one second
// before that of the day after the last.
TEST_F(SalesE2E, PresetsGiveExactRangesAcrossClockChanges) {
  // Both ends belong to the range, in Unix seconds.
  struct Range {
    const char* preset;
    std::int64_t from;
    std::int64_t to;
  };
  // `noon` is 12:00 local time written as UTC seconds: 10:00 UTC in Berlin after the spring
  // change, 11:00 UTC after the autumn one.
  struct Day {
    const char* tz;
    std::int64_t noon;
    std::vector<Range> ranges;
  };
  // The presets count whole business days and include today: last7Days on 29 March starts on the
  // 23rd, and last30Days on 28 February. thisMonth ends with today, not with the month. In the
  // first entry today runs from 01:00 UTC to one second before 00:00 UTC of the next day, which
  // makes 23 hours.
  const std::vector<Day> days = {
      // Berlin, spring: 02:00 does not exist; today starts at 03:00 CEST and is 23 hours long.
      {"Europe/Berlin",
       utc(2026, 3, 29, 10),
       {{"today", utc(2026, 3, 29, 1), utc(2026, 3, 30, 0) - 1},
        {"yesterday", utc(2026, 3, 28, 1), utc(2026, 3, 29, 1) - 1},
        {"last7Days", utc(2026, 3, 23, 1), utc(2026, 3, 30, 0) - 1},
        {"last30Days", utc(2026, 2, 28, 1), utc(2026, 3, 30, 0) - 1},
        {"last90Days", utc(2025, 12, 30, 1), utc(2026, 3, 30, 0) - 1},
        {"thisMonth", utc(2026, 3, 1, 1), utc(2026, 3, 30, 0) - 1}}},
      // Berlin, autumn: 02:00 comes twice; today starts at the first (CEST) and is 25 hours long.
      {"Europe/Berlin",
       utc(2026, 10, 25, 11),
       {{"today", utc(2026, 10, 25, 0), utc(2026, 10, 26, 1) - 1},
        {"yesterday", utc(2026, 10, 24, 0), utc(2026, 10, 25, 0) - 1},
        {"last7Days", utc(2026, 10, 19, 0), utc(2026, 10, 26, 1) - 1},
        {"last30Days", utc(2026, 9, 26, 0), utc(2026, 10, 26, 1) - 1},
        {"last90Days", utc(2026, 7, 28, 0), utc(2026, 10, 26, 1) - 1},
        {"thisMonth", utc(2026, 10, 1, 0), utc(2026, 10, 26, 1) - 1}}},
      // New York, spring: 02:00 does not exist; today starts at 03:00 EDT.
      {"America/New_York",
       utc(2026, 3, 8, 16),
       {{"today", utc(2026, 3, 8, 7), utc(2026, 3, 9, 6) - 1},
        {"yesterday", utc(2026, 3, 7, 7), utc(2026, 3, 8, 7) - 1},
        {"last7Days", utc(2026, 3, 2, 7), utc(2026, 3, 9, 6) - 1},
        {"last30Days", utc(2026, 2, 7, 7), utc(2026, 3, 9, 6) - 1},
        {"last90Days", utc(2025, 12, 9, 7), utc(2026, 3, 9, 6) - 1},
        {"thisMonth", utc(2026, 3, 1, 7), utc(2026, 3, 9, 6) - 1}}},
      // New York, autumn: the clocks go back at 02:00 EDT, so yesterday is the 25-hour day.
      {"America/New_York",
       utc(2026, 11, 1, 17),
       {{"today", utc(2026, 11, 1, 7), utc(2026, 11, 2, 7) - 1},
        {"yesterday", utc(2026, 10, 31, 6), utc(2026, 11, 1, 7) - 1},
        {"last7Days", utc(2026, 10, 26, 6), utc(2026, 11, 2, 7) - 1},
        {"last30Days", utc(2026, 10, 3, 6), utc(2026, 11, 2, 7) - 1},
        {"last90Days", utc(2026, 8, 4, 6), utc(2026, 11, 2, 7) - 1},
        {"thisMonth", utc(2026, 11, 1, 7), utc(2026, 11, 2, 7) - 1}}},
  };
  std::string zone;
  // Declared before the desk, so that at the end of the test the program is destroyed before its
  // directory.
  std::unique_ptr<TempDir> root;
  std::unique_ptr<Desk> desk;
  for (const auto& day : days) {
    SCOPED_TRACE(std::string(day.tz) + " at " + std::to_string(day.noon));
    // The zone is fixed when the program starts, so a new zone needs a new desk. Entries of the
    // same zone stand next to each other and share one.
    if (zone != day.tz) {
      // The old program has to go before its directory is replaced in the next line.
      desk.reset();
      root = std::make_unique<TempDir>();
      desk = std::make_unique<Desk>(root->path(), day.tz);
      ASSERT_TRUE(desk->ok());
      desk->open_desk();
      ASSERT_EQ(desk->call("wifi_settings_save", Json{{"settings", Json{{"business_day_start_hour", 2}}}}).status, 200);
      zone = day.tz;
    }
    // Set again for every entry, because a shared desk still has the clock of the previous one.
    ASSERT_EQ(desk->hook("clock", Json{{"wall_secs", day.noon}}).status, 200);
    for (const auto& r : day.ranges) {
      SCOPED_TRACE(r.preset);
      auto answer = desk->call("wifi_report_range", Json{{"preset", r.preset}});
      ASSERT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, Json::array({r.from, r.to}));
    }
  }
  // Preset names are case-sensitive, and an unknown one gives null.
  EXPECT_EQ(desk->call("wifi_report_range", Json{{"preset", "Today"}}).body, Json(nullptr));
}

TEST_F(SalesE2E, AKilledPackageLeavesEitherNoPackageOrAllOfIt) {
  std::string plan;
  std::string admin;
  // How long one complete package takes on this machine; the rounds below derive their moments of
  // killing from it.
  std::chrono::milliseconds full{0};
  {
    Desk desk(tmp.path(), "Europe/Istanbul");
    ASSERT_TRUE(desk.ok());
    admin = desk.open_desk();
    plan = desk.add_plan("Hour", 500, 24);
    const auto t0 = std::chrono::steady_clock::now();
    auto made = desk.call("wifi_package_create", Json{{"planId", plan}, {"quantity", 1000}, {"printMode", "none"}});
    ASSERT_EQ(made.status, 200);
    full = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  }
  // Kill the program at several points of a package's life; after each restart every package has all its vouchers.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    Desk desk(tmp.path(), "Europe/Istanbul");
    ASSERT_TRUE(desk.ok());
    desk.reopen_desk(admin);
    // std::launch::async makes the request start at once on another thread. A deferred one would
    // not be sent before get(), long after the program was killed.
    auto pending = std::async(std::launch::async, [&] {
      return desk.call("wifi_package_create", Json{{"planId", plan}, {"quantity", 1000}, {"printMode", "none"}});
    });
    // Waits a quarter, a half and three quarters of the measured time: with 400 ms that is 100,
    // 200 and 300 ms.
    std::this_thread::sleep_for(full * round / 4);
    // SIGKILL cannot be caught, so the program gets no chance to tidy up and the database alone
    // has to keep the package whole.
    desk.program().signal(SIGKILL);
    // The next desk uses the same directory, so the old process must be gone before it starts.
    ASSERT_TRUE(desk.program().wait_exit());
    (void)pending.get();
  }
  // One more start after the last kill, so the database is checked as a restarted program finds
  // it. Nobody needs to sign in, because only the file is read.
  Desk desk(tmp.path(), "Europe/Istanbul");
  ASSERT_TRUE(desk.ok());
  auto db = open_db(desk);
  // Every package in this test was ordered with 1000 vouchers, so any other number means that part
  // of one was kept.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ticket_packages p WHERE (SELECT COUNT(*) FROM tickets t "
                       "WHERE t.package_id = p.id) <> 1000"),
            0);
  // The opposite case: vouchers kept without the package they were made for.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM tickets WHERE package_id IS NULL OR package_id NOT IN "
                       "(SELECT id FROM ticket_packages)"),
            0);
  // How many packages survive depends on the timing, so the test compares the two counts instead
  // of expecting a fixed one.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM tickets"), 1000 * scalar(db, "SELECT COUNT(*) FROM ticket_packages"));
}

TEST_F(SalesE2E, ASeedMakesTheVoucherCodesRepeatable) {
  Desk desk(tmp.path(), "Europe/Istanbul");
  ASSERT_TRUE(desk.ok());
  desk.open_desk();
  const std::string plan = desk.add_plan("Hour", 500, 24);
  ASSERT_EQ(desk.hook("code_seed", Json{{"seed", 1234}}).status, 200);
  auto first = desk.call("wifi_voucher_create", Json{{"planId", plan}});
  ASSERT_EQ(first.status, 200);
  // The first voucher has to go, or its code would still be in use when the same seed produces it
  // again.
  ASSERT_EQ(desk.call("wifi_ticket_delete", Json{{"id", first.body["id"]}}).body, Json(1));
  // Setting the seed again starts the sequence over; otherwise the second voucher would get the
  // next code.
  ASSERT_EQ(desk.hook("code_seed", Json{{"seed", 1234}}).status, 200);
  auto second = desk.call("wifi_voucher_create", Json{{"planId", plan}});
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body["code"], first.body["code"]);
  // The seed governs the codes only; ids stay different.
  EXPECT_NE(second.body["id"], first.body["id"]);
}

}  // namespace
