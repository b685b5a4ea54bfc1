// Guest members from outside: the real program under --serve with the administrator signed in and the portal
// owner set to "app" by the test hook; the members overview against the fake gateway's live sessions. The
// database file beside the running program is read back, and written where only the portal could (a voucher's
// first use).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sql.hpp"
#include "fakes/fake_gateway.hpp"
#include "support/process.hpp"
#include "wifi/store_support.hpp"
#include "wifi/db.hpp"
#include "wifi/tickets.hpp"

namespace {

using fakes::FakeGateway;
using testing_support::ServedApp;
using testing_support::TempDir;

// Each test runs against its own program on a fresh folder, with an administrator, portal owner
// "app" and one active plan: 60 minutes, one device, 500 in minor units. Tests act through call(),
// which also screens the answer for passwords, and then look at the same SQLite file through
// rows() and exec() to see what the answers leave out or to fake a voucher's use.
class Members : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<ServedApp>(tmp_.path());
    ASSERT_TRUE(app_->ok()) << app_->line();
    auto admin = app_->call("cashier_setup_admin", Json{{"name", "Owner"}, {"password", "owner-pass"}});
    ASSERT_EQ(admin.status, 200) << json::dump(admin.body);
    // Selling is refused with "wifi.owner_unknown" while the owner is unknown, so the hook has to
    // settle it before a test without a gateway can sell anything.
    ASSERT_EQ(app_->hook("portal_owner", Json{{"owner", "app"}}).status, 200);
    // A null id asks for a new plan, and the answer is the bare id string that sale() later sends.
    // Later checks rest on these numbers: 500 in the ledger row, and 3600 seconds less the time
    // used in the overview.
    auto plan = call("wifi_plan_save", Json{{"plan", Json{{"id", nullptr}, {"name", "Hour"}, {"duration_minutes", 60},
                                                          {"max_devices", 1}, {"price_minor", 500},
                                                          {"expires_in_hours", 24}, {"active", true}}}});
    ASSERT_EQ(plan.status, 200) << json::dump(plan.body);
    plan_id = plan.body.get<std::string>();
  }

  // Going through this wrapper instead of app_->call is what applies the password check. It uses
  // EXPECT, so a leak is recorded while the test still gets its answer.
  ServedApp::Answer call(const std::string& name, const Json& args = Json::object()) {
    auto a = app_->call(name, args);
    // Whatever the command and its outcome, a password never travels back, neither in the clear nor hashed.
    EXPECT_TRUE(holds_no_password(a.body)) << name << ": " << json::dump(a.body);
    return a;
  }
  // No member named "password" or "password_hash" at any depth, and no PHC hash text anywhere.
  static bool holds_no_password(const Json& v) {
    // The search covers the whole string, so a hash buried inside a longer message is caught as
    // well as one standing alone.
    if (v.is_string()) return v.get<std::string>().find("$argon2") == std::string::npos;
    if (v.is_object()) {
      // The mere presence of the key fails the check, even when its value is null or empty.
      if (v.contains("password") || v.contains("password_hash")) return false;
    }
    if (v.is_object() || v.is_array()) {
      // Iterating a JSON object yields its values, so one loop serves objects and arrays alike.
      // Numbers, booleans and null fall through to true.
      for (const auto& e : v) {
        if (!holds_no_password(e)) return false;
      }
    }
    return true;
  }
  // A body that is not a string is returned as dumped JSON, so the caller's comparison fails with
  // the real answer in the message instead of throwing on the conversion.
  std::string error_of(const ServedApp::Answer& a) {
    EXPECT_EQ(a.status, 400) << json::dump(a.body);
    return a.body.is_string() ? a.body.get<std::string>() : json::dump(a.body);
  }
  // Returns the raw answer, so a test can check a refusal as well as a success; new_member() is
  // the variant that expects success.
  ServedApp::Answer save(const std::string& username, const std::string& password = "pass-word",
                         bool active = true) {
    return call("wifi_member_save", Json{{"member", Json{{"id", nullptr},
                                                         {"username", username},
                                                         {"password", password},
                                                         {"full_name", username},
                                                         {"active", active}}}});
  }
  // The check is an EXPECT because fatal gtest assertions need a function returning void. After a
  // refusal the caller gets an empty id.
  std::string new_member(const std::string& username, bool active = true) {
    auto r = save(username, "pass-word", active);
    EXPECT_EQ(r.status, 200) << json::dump(r.body);
    return r.body.is_string() ? r.body.get<std::string>() : "";
  }
  // Only builds the arguments. Nothing is sold until they are passed to "wifi_member_sale_create".
  Json sale(const std::string& member, const std::string& method = "cash") {
    return Json{{"planId", plan_id}, {"memberId", member}, {"paymentMethod", method}};
  }

  // Opened on first use and kept for the rest of the test. If opening fails, the failure is
  // recorded and the unopened handle is returned.
  sql::Db& file_db() {
    if (!db_) {
      auto opened = sql::Db::open(app_->data_dir() / "wifi.sqlite");
      EXPECT_TRUE(opened) << opened.error().key;
      if (opened) db_ = std::move(*opened);
    }
    return db_;
  }
  // Every row, the `columns` columns the query selects joined by "|", each value as the engine renders it as
  // text (NULL as "<null>").
  std::vector<std::string> rows(const std::string& query, int columns) {
    (void)columns;
    return store_support::rows(file_db(), query);
  }
  // The ASSERT leaves only this helper. The calling test goes on after a failed batch, though it
  // is already marked as failed.
  void exec(const std::string& batch) {
    auto ok = file_db().exec(batch);
    ASSERT_TRUE(ok) << ok.error().key;
  }

  // Members are destroyed in reverse order of declaration: first the database connection, then the
  // program, and last the folder both of them use. Keep the folder first.
  TempDir tmp_;
  std::unique_ptr<ServedApp> app_;
  sql::Db db_;
  std::string plan_id;
};

TEST_F(Members, NamesAreTrimmedFoldedForUniquenessAndPasswordsCountCharacters) {
  const std::string ali = new_member(" Ali ");
  auto got = call("wifi_member_get", Json{{"id", ali}});
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body["username"], "Ali");
  // Pins the exact number of fields in the answer, so adding one to the command means changing
  // this line too.
  EXPECT_EQ(got.body.size(), 8u);

  // Folding only ASCII letters would miss all three pairs. "İPEK" is the hardest: Unicode's full
  // lower-casing turns İ into i plus a combining dot, which does not equal the plain i of "ipek".
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"ipek", "İPEK"}, {"Ayşe", "AYŞE"}, {"émile", "Émile"}}) {
    SCOPED_TRACE(second);
    new_member(first);
    EXPECT_EQ(error_of(save(second)), "member.username_taken");
  }
  EXPECT_EQ(error_of(save("kısa", "abc")), "member.password_too_short");
  // Three spaces are trimmed to an empty name, which is refused as missing.
  EXPECT_EQ(error_of(save("   ", "pass-word")), "member.username_required");
  const std::string turkish = new_member("çağrı");
  ASSERT_FALSE(turkish.empty());
  // Four characters, though eight bytes in UTF-8. With the three letters of "abc" refused above,
  // this pins the shortest accepted password at four characters.
  ASSERT_EQ(call("wifi_member_change_password", Json{{"id", turkish}, {"newPassword", "çğüş"}}).status, 200);

  auto list = call("wifi_members_list", Json{{"includeInactive", true}});
  ASSERT_EQ(list.status, 200);
  // Ali, ipek, Ayşe, émile and çağrı make five. The three names already taken and the two invalid
  // saves left no row behind.
  EXPECT_EQ(list.body.size(), 5u);
  // The stored hashes are Argon2id PHC strings; the replies above never showed them.
  for (const auto& hash : rows("SELECT password_hash FROM members", 1)) {
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // It pins the cost parameters as well as the algorithm.
    EXPECT_EQ(hash.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << hash;
  }
}

TEST_F(Members, AMemberSaleWritesAMemberVoucherWithoutCodeLoginAndALedgerRowWithTheMember) {
  const std::string member = new_member("Bob");
  auto sold = call("wifi_member_sale_create", sale(member));
  ASSERT_EQ(sold.status, 200) << json::dump(sold.body);
  EXPECT_EQ(sold.body["member_sale"], true);
  EXPECT_EQ(sold.body["member_id"], member);
  EXPECT_EQ(sold.body["member_name"], "Bob");
  EXPECT_EQ(sold.body["status"], "active");
  // A member sale creates and sells the voucher in one step, so both times are the same.
  EXPECT_EQ(sold.body["sold_at"], sold.body["created_at"]);
  const std::string ticket = sold.body["id"].get<std::string>();

  // What the gateway will be told of it: no code hash, no login by code.
  auto stored = db::get_ticket(file_db(), ticket);
  // The outer check is that the read worked, the inner one that the row exists. Both must hold
  // before the double dereference below.
  ASSERT_TRUE(stored && *stored);
  const auto portal = db::portal_ticket(**stored);
  ASSERT_TRUE(portal);
  EXPECT_FALSE(portal->code_login_allowed);
  EXPECT_FALSE(portal->code_hash);
  // The whole result list is compared, so a second ledger row would fail this just as a wrong
  // amount would.
  EXPECT_EQ(rows("SELECT kind, ticket_id, member_id, payment_method_id, amount_minor FROM wifi_ledger", 5),
            std::vector<std::string>{"sale|" + ticket + "|" + member + "|cash|500"});

  // A second voucher that runs out sooner (in use for 50 of its 60 minutes) lists first.
  auto second = call("wifi_member_sale_create", sale(member));
  ASSERT_EQ(second.status, 200);
  const std::string in_use = second.body["id"].get<std::string>();
  // Used 3000 seconds ago, this voucher has 600 of its 3600 seconds left, while the first has not
  // been used at all.
  exec("UPDATE tickets SET used_at = strftime('%s','now') - 3000 WHERE id = '" + in_use + "'");
  auto list = call("wifi_member_tickets_list", Json{{"memberId", member}});
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body.size(), 2u);
  EXPECT_EQ(list.body[0]["id"], in_use);
  EXPECT_EQ(list.body[1]["id"], ticket);
}

TEST_F(Members, OpenVouchersHoldAMemberAndSalesCheckInOrder) {
  const std::string member = new_member("Bob");
  // The inactive member is a deliberate second fault in the requests below: the error that comes
  // back shows which check runs first.
  const std::string sleeper = new_member("Eve", false);
  ASSERT_EQ(call("wifi_member_sale_create", sale(member)).status, 200);
  EXPECT_EQ(error_of(call("wifi_member_delete", Json{{"id", member}})), "member.has_open_vouchers");

  ASSERT_EQ(call("wifi_payment_method_set_active", Json{{"id", "card"}, {"active", false}}).status, 200);
  // The method and the member are both inactive, and the payment method is the one reported.
  EXPECT_EQ(error_of(call("wifi_member_sale_create", sale(sleeper, "card"))), "invalidPaymentMethod");
  EXPECT_EQ(error_of(call("wifi_member_sale_create",
                          Json{{"planId", "no-plan"}, {"memberId", sleeper}, {"paymentMethod", "cash"}})),
            "wifi_plan.not_found");
  EXPECT_EQ(error_of(call("wifi_member_sale_create", sale("no-member"))), "member.not_found");
  // With plan, method and owner in order, the member's own state is finally what refuses the sale.
  EXPECT_EQ(error_of(call("wifi_member_sale_create", sale(sleeper))), "member.inactive");
  ASSERT_EQ(app_->hook("portal_owner", Json{{"owner", "unknown"}}).status, 200);
  // Three faults at once: unknown owner, inactive method, inactive member. The owner wins, so it
  // is checked ahead of the others.
  EXPECT_EQ(error_of(call("wifi_member_sale_create", sale(sleeper, "card"))), "wifi.owner_unknown");
  // The one ticket is Bob's from the start of the test; none of the refused sales wrote a row.
  ASSERT_EQ(rows("SELECT COUNT(*) FROM tickets", 1), std::vector<std::string>{"1"});

  // Once its voucher is cancelled the member can go; the voucher keeps its sale without the member.
  ASSERT_EQ(app_->hook("portal_owner", Json{{"owner", "app"}}).status, 200);
  auto open = call("wifi_member_tickets_list", Json{{"memberId", member}});
  ASSERT_EQ(open.body.size(), 1u);
  ASSERT_EQ(call("wifi_ticket_cancel", Json{{"id", open.body[0]["id"]}}).status, 200);
  auto deleted = call("wifi_member_delete", Json{{"id", member}});
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, Json(1));
  EXPECT_EQ(rows("SELECT member_id, member_sale FROM tickets", 2), std::vector<std::string>{"<null>|1"});
}

TEST_F(Members, TheOverviewCountsFromTheGatewaysLiveSessionsAndStillCountsWithoutThem) {
  FakeGateway fake;
  ASSERT_TRUE(fake.start());
  std::mutex m;
  std::string sessions = "[]";
  fake.route("GET", "/api/portal/sessions", [&](const httplib::Request&, httplib::Response& res) {
    // The fake may serve a request while the test is replacing the text, so both sides take this
    // lock.
    std::lock_guard lock(m);
    FakeGateway::reply_json(res, 200, sessions);
  });
  auto connected = call("connect", Json{{"address", fake.address()},
                                        {"fingerprint", fake.fingerprint()},
                                        {"username", "admin"},
                                        {"password", "gateway-secret"}});
  ASSERT_EQ(connected.status, 200) << json::dump(connected.body);
  // The sync task claims the new gateway's portal; selling waits until it has.
  ASSERT_EQ(app_->hook("tick", Json{{"secs", 0}}).status, 200);

  const std::string bob = new_member("Bob");
  const std::string eve = new_member("Eve", false);
  new_member("Zoe");
  auto sold = call("wifi_member_sale_create", sale(bob));
  ASSERT_EQ(sold.status, 200);
  const std::string ticket = sold.body["id"].get<std::string>();
  // A first use 1200 seconds ago leaves 3600 - 1200 = 2400 seconds, the figure checked below.
  exec("UPDATE tickets SET used_at = strftime('%s','now') - 1200, last_used_at = strftime('%s','now') - 60 "
       "WHERE id = '" + ticket + "'");
  {
    std::lock_guard lock(m);
    // The first session leads to Bob only through his voucher's id. The second is not a member's
    // and must not raise the online count.
    sessions = json::dump(Json::array({Json{{"member", true}, {"ticket_id", ticket}, {"mac", "aa:bb"}},
                                       Json{{"member", false}, {"ticket_id", "other"}}}));
  }

  auto o = call("wifi_members_overview");
  ASSERT_EQ(o.status, 200) << json::dump(o.body);
  EXPECT_EQ(o.body["sessions"], "ok");
  // Comparing the dumped text pins the set of keys too. Bob and Zoe are active, Eve is not, all
  // three were created just now, and only Bob holds a voucher.
  EXPECT_EQ(json::dump(o.body["counts"]),
            R"({"active":2,"inactive":1,"online":1,"new_this_month":3,"with_package":1})");
  EXPECT_EQ(o.body["extras"].size(), 3u);
  EXPECT_EQ(o.body["extras"][bob]["online"], true);
  EXPECT_TRUE(o.body["extras"][bob]["last_used_at"].is_number_integer());
  // The tolerance of ten seconds absorbs the time that passes between the UPDATE and the program's
  // own reading of the clock.
  EXPECT_NEAR(o.body["extras"][bob]["package"]["remaining_secs"].get<std::int64_t>(), 2400, 10);
  EXPECT_EQ(o.body["extras"][bob]["package"]["more"], 0);
  // A member without vouchers still gets an entry, with nulls instead of absent fields.
  EXPECT_EQ(json::dump(o.body["extras"][eve]), R"({"online":false,"last_used_at":null,"package":null})");

  // The gateway down: the sessions are unreachable, nobody is online, and everything else is still counted.
  fake.stop();
  auto down = call("wifi_members_overview");
  ASSERT_EQ(down.status, 200) << json::dump(down.body);
  EXPECT_EQ(down.body["sessions"], "unreachable");
  EXPECT_EQ(json::dump(down.body["counts"]),
            R"({"active":2,"inactive":1,"online":0,"new_this_month":3,"with_package":1})");
  // Bob's voucher is untouched, but without live sessions he cannot be shown as online, while his
  // package still comes from the database.
  EXPECT_EQ(down.body["extras"][bob]["online"], false);
  EXPECT_EQ(down.body["extras"][bob]["package"]["more"], 0);
}

}  // namespace
