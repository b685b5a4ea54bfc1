// The member commands by name: arguments before guards, each command's guard, replies that never carry a
// password, the member sale's owner check, check order and portal flag, a member's voucher list, and the members
// overview against the fake gateway's live sessions (and without it).
#include "wifi/member_commands.hpp"

#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "fakes/fake_gateway.hpp"
#include "gateway/client.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"

namespace {

using Permission = access::Permission;

// Runs each command through a dispatcher against a real database in a temporary directory.
// GoogleTest builds a new fixture for each test, so rows never carry over, but the signed-in
// session lives outside the fixture and has to be cleared by hand.
class MemberCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Europe/Istanbul", 1);
    // Starts signed out whatever ran before in this process; sign_in below then sets the session
    // the tests expect.
    access::reset_for_tests();
    auto conn = db::open(tmp.path());
    ASSERT_TRUE(conn) << conn.error().key;
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*conn), runtime.blocking());
    // Sales are refused while the owner is unknown or the server, so the tests start with the app
    // as owner.
    app.wifi_db->set_owner(wifi::PortalOwner::app);
    members::register_commands(d);
    // Holding all permissions keeps the guards out of the way of tests about other rules. The
    // guard tests sign out and choose their own set.
    sign_in(records::PermissionSet::all());
    // Later checks rest on these numbers: 60 minutes give 3600 seconds of use, the price 500 must
    // appear in the ledger, and the 24 hours are what validityDays replaces.
    exec("INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, expires_in_hours, active, "
         "created_at, updated_at) VALUES ('plan-hour', 'Hour', 60, 1, 500, 24, 1, 1, 1)");
  }
  void TearDown() override { access::reset_for_tests(); }

  void sign_in(records::PermissionSet permissions) {
    access::set_session(records::CashierSession{"c1", "Ayse", "custom", "Desk", permissions});
  }
  Reply call(const std::string& name, Json args = Json::object()) { return d.call(app, name, std::move(args)); }
  // Turns a reply into one comparable string. A success becomes "<ok ...>" with its content, which
  // matches no error key, so a failed comparison prints what the command really answered.
  std::string error_of(const Reply& r) { return r ? "<ok " + json::dump(*r) + ">" : r.error().key; }

  // Hands fn to the database and blocks until its result is back, so a helper's write is finished
  // before the test's next statement runs.
  template <class F>
  auto on_db(F fn) {
    return runtime.block_on(app.wifi_db->run(std::move(fn)));
  }
  // Reads one integer. The result wraps an optional, so there are two ways to have no value: the
  // query failed, or it gave none. Both record a failure and return -1, which no check here
  // expects.
  std::int64_t scalar(const std::string& query) {
    auto r = on_db([&query](sql::Db& db) { return sql::query_i64(db, query); });
    EXPECT_TRUE(r && *r) << query;
    return r && *r ? **r : -1;
  }
  // A failed ASSERT returns from this helper only. The calling test is marked as failed but
  // carries on.
  void exec(const std::string& sql) {
    auto r = on_db([&sql](sql::Db& db) { return db.exec(sql); });
    ASSERT_TRUE(r) << r.error().key;
  }
  // A member saved through the command (its password hashed for real).
  std::string save_member(const std::string& username, bool active = true) {
    auto r = call("wifi_member_save",
                  Json{{"member", {{"username", username}, {"password", "pass-word"}, {"active", active}}}});
    EXPECT_TRUE(r) << r.error().key;
    return r ? r->get<std::string>() : "";
  }
  // A member row without Argon2, for tests that do not look at the password.
  std::string quick_member(const std::string& username, bool active = true) {
    // The id is predictable: "bob" becomes "m-bob". The name also goes unchanged into
    // username_fold and straight into the SQL text, so pass names that are already in folded form
    // and hold no quote. The creation time of 1 keeps these members out of new_this_month.
    const std::string id = "m-" + username;
    exec("INSERT INTO members (id, username, password_hash, full_name, active, created_at, updated_at, "
         "username_fold) VALUES ('" + id + "', '" + username + "', 'x', '" + username + "', " +
         (active ? "1" : "0") + ", 1, 1, '" + username + "')");
    return id;
  }
  Json sale_args(const std::string& member, const std::string& method = "cash") {
    return Json{{"planId", "plan-hour"}, {"memberId", member}, {"paymentMethod", method}};
  }

  // Members are destroyed in reverse order of declaration. The app state with its open database
  // therefore goes before the runtime that serves it and before the temporary directory, so keep
  // this order.
  testing_support::TempDir tmp;
  app::AppContext ctx;
  rt::Runtime runtime{2, 2};
  platform::RecordingHost host;
  AppState app{ctx, Paths{}, runtime, host};
  Dispatcher d;
};

TEST_F(MemberCommands, AMalformedArgumentIsAnsweredBeforeTheGuard) {
  // With nobody signed in, a guard that ran first would answer access.signed_out, so getting the
  // argument error proves the order.
  access::sign_out();
  const std::pair<const char*, Json> cases[] = {
      {"wifi_members_list", Json::object()},
      {"wifi_members_list", Json{{"includeInactive", "true"}}},
      {"wifi_members_list", Json{{"query", 5}, {"includeInactive", true}}},
      {"wifi_member_get", Json::object()},
      {"wifi_member_save", Json{{"member", nullptr}}},
      {"wifi_member_save", Json{{"member", {{"username", "bob"}}}}},
      {"wifi_member_set_active", Json{{"id", "x"}}},
      {"wifi_member_delete", Json{{"id", 1}}},
      {"wifi_member_change_password", Json{{"id", "x"}}},
      {"wifi_member_sale_create", Json{{"planId", "p"}, {"memberId", "m"}}},
      {"wifi_member_sale_create",
       Json{{"planId", "p"}, {"memberId", "m"}, {"paymentMethod", "cash"}, {"validityDays", 1.5}}},
      {"wifi_member_tickets_list", Json::object()},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(std::string(name) + " " + json::dump(args));
    auto r = call(name, args);
    // Fatal on purpose: the next line reads the error, which a successful reply does not have.
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message, which varies by argument, is left open.
    EXPECT_EQ(r.error().key.rfind("invalid args `", 0), 0u) << r.error().key;
  }
}

TEST_F(MemberCommands, EachCommandNeedsItsGuard) {
  const std::string id = quick_member("bob");
  struct Case {
    const char* name;
    Json args;
    std::optional<Permission> needs;  // none: a signed-in cashier is enough
  } cases[] = {
      {"wifi_members_list", Json{{"includeInactive", true}}, std::nullopt},
      {"wifi_member_get", Json{{"id", id}}, std::nullopt},
      {"wifi_member_tickets_list", Json{{"memberId", id}}, std::nullopt},
      {"wifi_members_overview", Json::object(), std::nullopt},
      {"wifi_member_save", Json{{"member", {{"username", "eve"}, {"password", "pass-word"}, {"active", true}}}},
       Permission::members},
      {"wifi_member_set_active", Json{{"id", id}, {"active", false}}, Permission::members},
      {"wifi_member_delete", Json{{"id", id}}, Permission::members},
      {"wifi_member_change_password", Json{{"id", id}, {"newPassword", "new-pass"}}, Permission::members},
      {"wifi_member_sale_create", sale_args(id), Permission::wifi_sell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row leaves a session behind, so each row signs out first.
    access::sign_out();
    EXPECT_EQ(error_of(call(c.name, c.args)), "access.signed_out");
    if (!c.needs) {
      // An empty permission set shows that being signed in is enough for this command.
      sign_in(records::PermissionSet());
      EXPECT_TRUE(call(c.name, c.args)) << error_of(call(c.name, c.args));
      continue;
    }
    // Grants everything except the permission the row names. For the sale, the cashier holds
    // members and still gets access.denied, so no other permission can stand in for wifi_sell.
    records::PermissionSet others;
    for (auto p : records::k_all_permissions) {
      if (p != *c.needs) others.add(p);
    }
    sign_in(others);
    EXPECT_EQ(error_of(call(c.name, c.args)), "access.denied");
  }
  // The refused calls must have changed nothing: eve was not added, bob was neither deleted nor
  // switched off, and no voucher was sold.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM members"), 1);
  EXPECT_EQ(scalar("SELECT active FROM members"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 0);
}

TEST_F(MemberCommands, NoReplyEverHoldsAPasswordOrItsHash) {
  const std::string id = save_member(" Ali ");
  // With an id the save edits the existing member and answers that same id.
  auto saved_again = call("wifi_member_save", Json{{"member", {{"id", id}, {"username", "Ali"}, {"password", "x"},
                                                              {"full_name", "Ali Veli"}, {"active", true}}}});
  ASSERT_TRUE(saved_again) << saved_again.error().key;
  EXPECT_EQ(*saved_again, Json(id));
  // A braced list is evaluated left to right, so the sale runs before the voucher list and the
  // overview, which then have a voucher to report. The indexes used further down depend on this
  // order too.
  std::vector<Reply> replies = {
      call("wifi_members_list", Json{{"includeInactive", true}}),
      call("wifi_members_list", Json{{"query", "al"}, {"includeInactive", false}}),
      call("wifi_member_get", Json{{"id", id}}),
      call("wifi_member_change_password", Json{{"id", id}, {"newPassword", "new-pass-word"}}),
      call("wifi_member_sale_create", sale_args(id)),
      call("wifi_member_tickets_list", Json{{"memberId", id}}),
      call("wifi_members_overview"),
  };
  for (const auto& r : replies) {
    ASSERT_TRUE(r) << r.error().key;
    // Searching the whole dumped text catches key names as well as values: a field called
    // password_hash would fail even if it were empty.
    const std::string text = json::dump(*r);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find("password"), std::string::npos);
    EXPECT_EQ(text.find("argon2"), std::string::npos);
  }
  // The name was saved as " Ali " and then as "Ali"; the list shows it without blanks.
  EXPECT_EQ((*replies[0])[0]["username"], "Ali");
  EXPECT_EQ((*replies[2])["full_name"], "Ali Veli");
  EXPECT_EQ(*replies[3], Json(nullptr));
}

TEST_F(MemberCommands, UnknownIdsAnswerZeroNullOrNotFoundAsEachCommandDoes) {
  EXPECT_EQ(*call("wifi_member_get", Json{{"id", "nobody"}}), Json(nullptr));
  EXPECT_EQ(*call("wifi_member_set_active", Json{{"id", "nobody"}, {"active", true}}), Json(0));
  EXPECT_EQ(*call("wifi_member_delete", Json{{"id", "nobody"}}), Json(0));
  // An empty password is reported even though the id is unknown too, so the password check comes
  // before the lookup. The next call passes that check and reaches member.not_found.
  EXPECT_EQ(error_of(call("wifi_member_change_password", Json{{"id", "nobody"}, {"newPassword", ""}})),
            "member.password_required");
  EXPECT_EQ(error_of(call("wifi_member_change_password", Json{{"id", "nobody"}, {"newPassword", "long-pass"}})),
            "member.not_found");
  EXPECT_EQ(*call("wifi_member_tickets_list", Json{{"memberId", "nobody"}}), Json::array());
  const std::string id = quick_member("bob");
  // The same commands that answered 0 for an unknown id answer 1 once a member matches.
  EXPECT_EQ(*call("wifi_member_set_active", Json{{"id", id}, {"active", false}}), Json(1));
  EXPECT_EQ(*call("wifi_member_delete", Json{{"id", id}}), Json(1));
}

TEST_F(MemberCommands, ASaleChecksOwnerThenPaymentMethodThenPlanThenMember) {
  const std::string active = quick_member("bob");
  const std::string inactive = quick_member("eve", false);
  exec("UPDATE payment_methods SET active = 0 WHERE id = 'card'");
  (void)app.wifi_db->take_portal_dirty();
  // The first and third rows break two rules at once, and the expected key shows which is checked
  // first. An inactive member with the switched-off card reports the payment method; the same
  // member with an unknown plan reports the plan.
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {sale_args(inactive, "card"), "invalidPaymentMethod"},
      {sale_args(active, "online"), "invalidPaymentMethod"},
      {Json{{"planId", "no-plan"}, {"memberId", inactive}, {"paymentMethod", "cash"}}, "wifi_plan.not_found"},
      {sale_args("nobody"), "member.not_found"},
      {sale_args(inactive), "member.inactive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of(call("wifi_member_sale_create", c.args)), c.error);
  }
  // These arguments would sell with the app as owner, so the refusals here and below come from the
  // owner alone.
  app.wifi_db->set_owner(wifi::PortalOwner::unknown);
  EXPECT_EQ(error_of(call("wifi_member_sale_create", sale_args(active))), "wifi.owner_unknown");
  app.wifi_db->set_owner(wifi::PortalOwner::server);
  EXPECT_EQ(error_of(call("wifi_member_sale_create", sale_args(active))), "wifi.server_managed");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_ledger"), 0);
  // The flag was taken before the rows ran, so anything the set-up left in it cannot be mistaken
  // for the work of a refused sale.
  EXPECT_FALSE(app.wifi_db->portal_dirty());
}

TEST_F(MemberCommands, ASuccessfulSaleFlagsThePortalAndRecordsTheMethodAsStored) {
  const std::string id = quick_member("bob");
  (void)app.wifi_db->take_portal_dirty();
  auto sold = call("wifi_member_sale_create",
                   Json{{"planId", "plan-hour"}, {"memberId", id}, {"paymentMethod", "CASH"}, {"validityDays", 2}});
  ASSERT_TRUE(sold) << sold.error().key;
  EXPECT_TRUE(app.wifi_db->take_portal_dirty());
  EXPECT_EQ((*sold)["status"], "active");
  EXPECT_EQ((*sold)["member_sale"], true);
  EXPECT_EQ((*sold)["member_id"], id);
  EXPECT_EQ((*sold)["member_name"], "bob");
  // The request said "CASH"; the reply and the ledger carry the stored id in small letters.
  EXPECT_EQ((*sold)["payment_method"], "cash");
  // Two validity days make 2 * 24 = 48 hours and replace the plan's 24. In seconds that is 48 *
  // 3600 = 172800, counted from the time of sale.
  EXPECT_EQ((*sold)["expires_in_hours"], 48);
  EXPECT_EQ((*sold)["expires_at"].get<std::int64_t>(), (*sold)["sold_at"].get<std::int64_t>() + 172800);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_ledger WHERE kind = 'sale' AND member_id = '" + id +
                   "' AND payment_method_id = 'cash' AND amount_minor = 500"),
            1);
  // Days that do not fit as hours are refused before anything is written.
  EXPECT_EQ(error_of(call("wifi_member_sale_create",
                          Json{{"planId", "plan-hour"}, {"memberId", id}, {"paymentMethod", "cash"},
                               {"validityDays", std::numeric_limits<std::int64_t>::max() / 2}})),
            "ticket.validity_invalid");
  // Half of the largest 64-bit value times 24 overflows, so the second sale is refused and the one
  // row is from the first.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 1);
}

TEST_F(MemberCommands, AMembersVoucherListRunsInTheOrderTheyRunOut) {
  const std::string id = quick_member("bob");
  const std::int64_t now = db::now();
  // The two times are passed as SQL text, not numbers, so that a caller can give NULL.
  auto add = [&](const std::string& ticket, const std::string& used_at, const std::string& expires_at) {
    exec("INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, used_at, expires_at, "
         "member_id, member_sale) VALUES ('" + ticket + "', 'C" + ticket + "', 'plan-hour', 'active', 60, 1, 10, " +
         used_at + ", " + expires_at + ", '" + id + "', 1)");
  };
  // Added in the reverse of the expected order, so a list in insertion order would fail.
  add("unlimited", "NULL", "NULL");
  add("tomorrow", "NULL", std::to_string(now + 86400));
  // Half of its 60 minutes are used, which leaves 1800 seconds. That ends before the voucher that
  // expires in 86400 seconds, and the one with no end comes last.
  add("in-use", std::to_string(now - 1800), "NULL");
  auto list = call("wifi_member_tickets_list", Json{{"memberId", id}});
  ASSERT_TRUE(list) << list.error().key;
  std::vector<std::string> ids;
  for (const auto& t : *list) ids.push_back(t["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"in-use", "tomorrow", "unlimited"}));
}

// --- the overview and the gateway --------------------------------------------------------------------------------

class MembersOverview : public MemberCommands {
 protected:
  void SetUp() override {
    // This override replaces the base set-up, so it has to call it to get the database, the
    // commands and the session.
    MemberCommands::SetUp();
    ASSERT_TRUE(fake.start());
    // The handler runs on the fake server's thread while the test changes the body, hence the
    // lock. It reads the body anew at each request, so set_sessions takes effect from the next
    // overview.
    fake.route("GET", "/api/portal/sessions", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m);
      fakes::FakeGateway::reply_json(res, 200, sessions_body);
    });
  }
  // Kept out of SetUp so that a test can first look at the overview with no gateway configured.
  void connect_fake() {
    auto gw = gateway::Gateway::make(runtime, fake.address(), "admin", fake.fingerprint(),
                                     [] { return std::optional<std::string>("gateway-secret"); });
    app.gateway_state = std::make_unique<gateway::GatewayState>(tmp.path(), std::move(gw));
  }
  void set_sessions(const Json& body) {
    std::lock_guard lock(m);
    sessions_body = json::dump(body);
  }
  Json overview() {
    auto r = call("wifi_members_overview");
    EXPECT_TRUE(r) << r.error().key;
    return r ? *r : Json();
  }

  fakes::FakeGateway fake;
  std::mutex m;
  std::string sessions_body = "[]";
};

TEST_F(MembersOverview, CountsWhoIsOnlineFromTheGatewaysLiveMemberSessions) {
  const std::string bob = quick_member("bob");
  // Inactive, yet given a voucher below, to show that with_package counts inactive members too.
  const std::string eve = quick_member("eve", false);
  quick_member("zoe");
  const std::int64_t first_use = db::now() - 600;  // read once: the clock may tick before the check below
  exec("INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, used_at, member_id, "
       "member_sale) VALUES ('tb', 'CB', 'plan-hour', 'active', 60, 1, 10, " + std::to_string(first_use) +
       ", '" + bob + "', 1), ('te', 'CE', 'plan-hour', 'active', 60, 1, 10, NULL, '" + eve + "', 1), "
       "('tx', 'CX', 'plan-hour', 'active', 60, 1, 10, NULL, NULL, 0)");
  connect_fake();
  // Only the first entry may count as online: it has the boolean true and a voucher that belongs
  // to a member.
  set_sessions(Json::array({{{"member", true}, {"ticket_id", "tb"}},
                            {{"member", "true"}, {"ticket_id", "te"}},  // not the boolean: not online
                            {{"member", true}, {"ticket_id", "tx"}},    // a voucher without a member
                            {{"member", true}, {"ticket_id", "gone"}},
                            {{"member", false}, {"ticket_id", "te"}}}));
  const Json o = overview();
  EXPECT_EQ(o["sessions"], "ok");
  // Active are bob and zoe, inactive is eve, online is bob, and bob and eve have a package.
  // Comparing the dumped text pins the key order as well.
  EXPECT_EQ(json::dump(o["counts"]), R"({"active":2,"inactive":1,"online":1,"new_this_month":0,"with_package":2})");
  EXPECT_EQ(o["extras"][bob]["online"], true);
  EXPECT_EQ(o["extras"][bob]["last_used_at"].get<std::int64_t>(), first_use);
  // 3600 seconds less the 600 since first use leave 3000; the margin of 5 allows for time passing
  // during the test.
  EXPECT_NEAR(o["extras"][bob]["package"]["remaining_secs"].get<std::int64_t>(), 3000, 5);
  // Eve's voucher was never used, so its full 60 minutes remain and there is no last use.
  EXPECT_EQ(json::dump(o["extras"][eve]),
            R"({"online":false,"last_used_at":null,"package":{"remaining_secs":3600,"more":0}})");
  // Each member has an entry, even zoe without a voucher, and the unmatched sessions add none.
  EXPECT_EQ(o["extras"].size(), 3u);
  // One overview asks the gateway once, however many members there are.
  EXPECT_EQ(fake.log_of("/api/portal/sessions").size(), 1u);
}

TEST_F(MembersOverview, AnUnusableSessionListStillCounts) {
  const std::string bob = quick_member("bob");
  exec("INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, member_id, member_sale) "
       "VALUES ('tb', 'CB', 'plan-hour', 'active', 60, 1, 10, '" + bob + "', 1)");
  // Set before any gateway is connected: the same list gives 0 online now and 1 after
  // connect_fake, so the connection alone makes the difference.
  set_sessions(Json::array({{{"member", true}, {"ticket_id", "tb"}}}));

  // No gateway configured.
  Json o = overview();
  EXPECT_EQ(o["sessions"], "unreachable");
  EXPECT_EQ(json::dump(o["counts"]), R"({"active":1,"inactive":0,"online":0,"new_this_month":0,"with_package":1})");

  connect_fake();
  EXPECT_EQ(overview()["counts"]["online"], 1);

  // An error status, then a body that is not an array (read, but nobody online).
  fake.set_answer("/api/portal/sessions", {503, R"({"error":"busy"})", "application/json", 1});
  o = overview();
  // The server did answer, but an error status is reported just like no answer at all.
  EXPECT_EQ(o["sessions"], "unreachable");
  EXPECT_EQ(o["counts"]["online"], 0);
  EXPECT_EQ(o["extras"][bob]["online"], false);
  fake.set_answer("/api/portal/sessions", {200, R"({"sessions":[]})", "application/json", 1});
  o = overview();
  EXPECT_EQ(o["sessions"], "ok");
  EXPECT_EQ(o["counts"]["online"], 0);

  // The gateway gone: unreachable, everything else still computed.
  fake.stop();
  o = overview();
  EXPECT_EQ(o["sessions"], "unreachable");
  // Packages come from the database, so bob's still counts while nobody can be shown as online.
  EXPECT_EQ(o["counts"]["with_package"], 1);
}

}  // namespace
