// The access commands through the dispatcher: argument reading before the guard, the guards, sign-in, set-up and
// management, each checked against the rows afterwards.
#include <gtest/gtest.h>

#include "access_support.hpp"
#include "access/cashiers.hpp"
#include "app/app_state.hpp"
#include "access/roles.hpp"

namespace {

using access_support::cheap_hash;

// Sends the access commands by name and JSON arguments through a dispatcher and compares the
// answers with the session and the rows that result. Two connections share one database file: the
// commands work through app, while the tests plant and read rows through peek. The session store
// and the login lockout belong to the whole process, so they are reset before and after each test.
// call reduces an answer to text, which is JSON on success and the bare error text on refusal.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    access::reset_for_tests();
    login_limit::cashier_lockout().reset_for_tests();
    // This call gets the directory and runs first; peek then opens wifi.sqlite inside that
    // directory and relies on the tables being there.
    auto conn = db::open(tmp.path());
    ASSERT_TRUE(conn) << conn.error().key;
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*conn), runtime.blocking());
    auto second = sql::Db::open(tmp / "wifi.sqlite");
    ASSERT_TRUE(second);
    peek = std::move(*second);
    access::register_commands(d);
    cashiers::register_commands(d);
    roles::register_commands(d);
  }
  void TearDown() override {
    access::reset_for_tests();
    login_limit::cashier_lockout().reset_for_tests();
  }

  // The answer as JSON text, or the error text.
  std::string call(const std::string& name, Json args = Json::object()) {
    auto r = d.call(app, name, std::move(args));
    return r ? json::dump(*r) : r.error().key;
  }

  // The row is inserted directly, past the rules of cashiers::save, so a test can start with an
  // inactive cashier or without an administrator. The session store is not told about it. The id
  // is returned even if the insert fails, but the failure is recorded.
  std::string add_cashier(const std::string& name, const std::string& role_id, bool active = true,
                          const std::string& pw = "secret") {
    std::string id = uuid::v4();
    auto st = peek.prepare(
        "INSERT INTO cashiers (id, name, password_hash, active, created_at, role_id) VALUES (?1, ?2, ?3, ?4, 1, ?5)");
    EXPECT_TRUE(st);
    if (!st) return id;
    st->bind(1, id).bind(2, name).bind(3, cheap_hash(pw)).bind(4, active).bind(5, role_id);
    EXPECT_TRUE(st->run());
    return id;
  }

  std::string login(const std::string& id, const std::string& pw) {
    return call("cashier_login", Json{{"id", id}, {"password", pw}});
  }

  // Declared first and so destroyed last, after both database connections have been closed.
  testing_support::TempDir tmp;
  app::AppContext ctx;
  rt::Runtime runtime{2, 1};
  platform::RecordingHost host;
  // It is built from ctx, runtime and host, so those must be declared above it; members are
  // created in this order and destroyed in reverse.
  AppState app{ctx, Paths{}, runtime, host};
  Dispatcher d;
  sql::Db peek;  // a second connection for setting up and reading back rows
};

TEST_F(Commands, AMalformedArgumentIsRefusedBeforeTheGuard) {
  // Nobody is signed in here, so a guard that ran before the arguments were read would answer
  // "access.signed_out" instead.
  EXPECT_EQ(call("cashier_save"),
            "invalid args `cashier` for command `cashier_save`: command cashier_save missing required key cashier");
  EXPECT_EQ(call("cashier_set_active", Json{{"id", "x"}, {"active", "yes"}}),
            R"(invalid args `active` for command `cashier_set_active`: invalid type: string "yes", expected a boolean)");
  // Just the start of the message is compared. Permission words are case-sensitive, so the capital
  // W makes this one unknown.
  EXPECT_EQ(call("role_save", Json::parse(R"({"role":{"name":"R","permissions":["Wifi_sell"]}})"))
                .rfind("invalid args `role` for command `role_save`: unknown variant `Wifi_sell`", 0),
            0u);
  EXPECT_EQ(call("cashier_login", Json{{"id", "x"}}),
            "invalid args `password` for command `cashier_login`: command cashier_login missing required key password");
  // With nothing wrong in its arguments, the command does get as far as the guard.
  EXPECT_EQ(call("roles_list"), "access.signed_out");
}

TEST_F(Commands, TheManagementCommandsAreForAdministratorsOnlyAndAGuardRefusalChangesNoRow) {
  const std::string admin = add_cashier("Admin", "admin");
  const std::string staff = add_cashier("Staff", "staff");
  // This role holds all eight permissions under an id other than "admin", so its cashier shows
  // that the management commands check the role and not the permissions.
  const std::string all_role = uuid::v4();
  ASSERT_TRUE(peek.exec("INSERT INTO cashier_roles (id, name, preset, permissions, created_at) VALUES ('" + all_role +
                        "', 'Everything', NULL, 'wifi_sell,wifi_refund,members,reports,network_view,network_manage,"
                        "settings,power', 1)"));
  const std::string custom = add_cashier("Custom", all_role);
  // The arguments have to be well formed, since they are read first; a malformed one would hide
  // the guard's answer.
  const std::vector<std::pair<std::string, Json>> commands = {
      {"cashier_save",
       Json{{"cashier", Json{{"name", "New"}, {"password", "pw"}, {"role_id", "staff"}, {"active", true}}}}},
      {"cashier_set_active", Json{{"id", admin}, {"active", false}}},
      {"cashier_delete", Json{{"id", admin}}},
      {"roles_list", Json::object()},
      {"role_save", Json{{"role", Json{{"name", "R"}, {"permissions", Json::array({"reports"})}}}}},
      {"role_delete", Json{{"id", all_role}}},
  };
  const auto cashiers_before = access_support::cashier_rows(peek);
  const auto roles_before = access_support::role_rows(peek);
  // An empty name stands for nobody signed in. The two cashiers are signed in but lack the
  // administrator role, so they are denied instead.
  for (const auto& [who, expected] : std::vector<std::pair<std::string, std::string>>{
           {"", "access.signed_out"}, {staff, "access.denied"}, {custom, "access.denied"}}) {
    access::sign_out();
    if (!who.empty()) {
      // A successful sign-in answers with a JSON object, so its first character is enough to tell
      // it from an error key.
      ASSERT_EQ(login(who, "secret").substr(0, 1), "{");
    }
    for (const auto& [name, args] : commands) {
      SCOPED_TRACE(name + " as " + (who.empty() ? "nobody" : who));
      EXPECT_EQ(call(name, args), expected);
    }
  }
  // By now 18 calls have been refused, six commands for each of three callers, and neither table
  // may differ from its earlier copy.
  EXPECT_EQ(access_support::cashier_rows(peek), cashiers_before);
  EXPECT_EQ(access_support::role_rows(peek), roles_before);
  // The custom role with every permission passes every permission guard all the same.
  for (auto p : records::k_all_permissions) EXPECT_TRUE(access::require_permission(p));
}

TEST_F(Commands, FirstRunSetUpSignsTheAdministratorInOnce) {
  // These three commands answer without a session, as they must while there is no cashier who
  // could sign in.
  EXPECT_EQ(call("cashiers_required"), "false");
  EXPECT_EQ(call("cashiers_list"), "[]");
  EXPECT_EQ(call("access_state"), R"({"first_run":true,"session":null})");

  const std::string session = call("cashier_setup_admin", Json{{"name", "  Boss  "}, {"password", "pw"}});
  auto parsed = json::parse(session);
  ASSERT_TRUE(parsed) << session;
  EXPECT_EQ((*parsed)["name"], "Boss");
  EXPECT_EQ((*parsed)["role_id"], "admin");
  // A built-in role gives an empty role name in the session; in the other tests a custom role
  // brings its own.
  EXPECT_EQ((*parsed)["role_name"], "");
  EXPECT_EQ(json::dump((*parsed)["permissions"]),
            R"(["wifi_sell","wifi_refund","members","reports","network_view","network_manage","settings","power"])");
  EXPECT_EQ(call("cashiers_required"), "true");
  // The session text returned by the set-up must reappear unchanged inside the state, so both have
  // to write the same fields in the same order.
  EXPECT_EQ(call("access_state"), R"({"first_run":false,"session":)" + session + "}");

  access::sign_out();
  // Signing out does not reopen the set-up, because the new administrator's row is still active.
  EXPECT_EQ(call("cashier_setup_admin", Json{{"name", "Other"}, {"password", "pw"}}), "cashier.already_set_up");
  EXPECT_EQ(call("access_state"), R"({"first_run":false,"session":null})");
}

TEST_F(Commands, AFailedSignInLeavesTheSessionAndASuccessfulOneReplacesIt) {
  const std::string admin = add_cashier("Admin", "admin");
  const std::string staff = add_cashier("Staff", "staff", true, "staff pw");
  const std::string off = add_cashier("Off", "staff", false, "off pw");
  ASSERT_EQ(login(admin, "secret").substr(0, 1), "{");

  // A wrong password, an inactive cashier with the right password and an unknown id all get the
  // same key.
  EXPECT_EQ(login(staff, "wrong"), "cashier.invalid_credentials");
  EXPECT_EQ(login(off, "off pw"), "cashier.invalid_credentials");
  EXPECT_EQ(login("ghost", "secret"), "cashier.invalid_credentials");
  // The administrator who was signed in before the three failures must still be the current one.
  EXPECT_EQ(access::snapshot().session->id, admin);

  EXPECT_EQ(login(staff, "staff pw"),
            R"({"id":")" + staff + R"(","name":"Staff","role_id":"staff","role_name":"","permissions":["wifi_sell","members"]})");
  EXPECT_EQ(access::snapshot().session->id, staff);
  // The inactive cashier's right password was counted like a wrong one.
  auto counted = login_limit::cashier_lockout().with(
      [&](login_limit::LoginLimiter& l) { return l.entries().at(off).failures.size(); });
  EXPECT_EQ(counted, std::optional<std::size_t>(1));
}

TEST_F(Commands, SignOutAnswersNullAlsoWithNobodySignedIn) {
  // The command is registered as synchronous, and its empty result is written as JSON null.
  EXPECT_TRUE(d.is_sync("cashier_logout"));
  EXPECT_EQ(call("cashier_logout"), "null");
  const std::string admin = add_cashier("Admin", "admin");
  ASSERT_EQ(login(admin, "secret").substr(0, 1), "{");
  EXPECT_EQ(call("cashier_logout"), "null");
  EXPECT_EQ(call("access_state"), R"({"first_run":false,"session":null})");
}

TEST_F(Commands, SavingAnswersTheIdAndTheSessionFollowsAChangedName) {
  const std::string admin = add_cashier("Admin", "admin");
  ASSERT_EQ(login(admin, "secret").substr(0, 1), "{");
  // The cashier may also be sent as an array, read by position: id, name, password, role id,
  // active. The null id asks for a new row.
  const std::string created =
      call("cashier_save", Json{{"cashier", Json::array({nullptr, " Bora ", "pw", "staff", true})}});
  ASSERT_EQ(created.size(), 38u) << created;  // a quoted UUID
  // No password is sent, which is accepted because the id names an existing cashier.
  const std::string renamed =
      call("cashier_save", Json{{"cashier", Json{{"id", admin}, {"name", "Chief"}, {"role_id", "admin"}, {"active", true}}}});
  EXPECT_EQ(renamed, "\"" + admin + "\"");
  // The test calls no refresh of its own, so the save command must have renewed the session.
  EXPECT_EQ(access::snapshot().session->name, "Chief");
  // Searching for "password" would also catch a field named password_hash.
  EXPECT_EQ(call("cashiers_list").find("password"), std::string::npos);
}

TEST_F(Commands, AnAdministratorWhoDeactivatesThemselvesIsSignedOutWhileAnotherAdministratorRemains) {
  const std::string admin = add_cashier("Admin", "admin");
  ASSERT_EQ(login(admin, "secret").substr(0, 1), "{");
  // As the sole active administrator the cashier is refused, and the failed command must not end
  // the session either.
  EXPECT_EQ(call("cashier_set_active", Json{{"id", admin}, {"active", false}}), "cashier.admin_required");
  EXPECT_EQ(access::snapshot().session->id, admin);

  add_cashier("Second", "admin");
  EXPECT_EQ(call("cashier_set_active", Json{{"id", admin}, {"active", false}}), "null");
  // The deactivation went through because "Second" remains, and the command itself brought the
  // session up to date: the cashier it belonged to is no longer active.
  EXPECT_FALSE(access::snapshot().session);
  EXPECT_EQ(call("roles_list"), "access.signed_out");
}

TEST_F(Commands, EditingTheSignedInCashiersRoleChangesTheNextGuard) {
  const std::string admin = add_cashier("Admin", "admin");
  ASSERT_EQ(login(admin, "secret").substr(0, 1), "{");
  const std::string role = call("role_save", Json{{"role", Json{{"name", "Desk"}, {"permissions", Json::array({"members"})}}}});
  ASSERT_EQ(role.size(), 38u) << role;
  // The answer is the id inside JSON quotes, 38 characters in all, so the 36 after the first quote
  // are the id itself.
  const std::string role_id = role.substr(1, 36);
  const std::string clerk = add_cashier("Clerk", role_id);
  ASSERT_EQ(login(clerk, "secret").substr(0, 1), "{");
  EXPECT_FALSE(access::require_permission(records::Permission::reports));

  // Another administrator's change, made while the clerk is signed in, reaches the clerk's session at once.
  access::sign_out();
  ASSERT_EQ(login(admin, "secret").substr(0, 1), "{");
  // A role can be sent by position too: id, name, permissions. The list replaces the stored one,
  // so members is lost and reports gained.
  EXPECT_EQ(call("role_save", Json{{"role", Json::array({role_id, "Desk", Json::array({"reports"})})}}),
            "\"" + role_id + "\"");
  // The clerk's row still refers to this role, so it cannot be deleted.
  EXPECT_EQ(call("role_delete", Json{{"id", role_id}}), "role.in_use");
  ASSERT_EQ(login(clerk, "secret").substr(0, 1), "{");
  EXPECT_TRUE(access::require_permission(records::Permission::reports));
  EXPECT_FALSE(access::require_permission(records::Permission::members));
}

TEST_F(Commands, AccessStateRefreshesBeforeItAnswers) {
  const std::string admin = add_cashier("Admin", "admin");
  add_cashier("Second", "admin");
  ASSERT_EQ(login(admin, "secret").substr(0, 1), "{");
  ASSERT_TRUE(peek.exec("UPDATE cashiers SET active = 0 WHERE name = 'Admin'"));
  // The row was changed through the other connection, and the guard reads the stored session
  // instead of the table, so the cashier still passes.
  EXPECT_TRUE(access::require_admin());
  // Answering this command refreshes first, which drops the session. first_run stays false because
  // "Second" is active.
  EXPECT_EQ(call("access_state"), R"({"first_run":false,"session":null})");
  // The refresh changed the shared store and not just the answer, so the guards now refuse as
  // well.
  EXPECT_EQ(access::require_admin().error().key, "access.signed_out");
}

}  // namespace
