// Cashiers, roles and access from outside: first run, sign-in with its lockout, the administrator guards, the last
// administrator rule, roles, and that no password is ever kept or shown in the clear.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/sql.hpp"
#include "support/process.hpp"
#include "support/files.hpp"

namespace {

using testing_support::ServedApp;
using testing_support::TempDir;

// Compared as text against dumped JSON, so the order and the missing blanks matter. It is also
// parsed back into a list where a test needs a role with all the permissions.
const std::string k_all_eight =
    R"(["wifi_sell","wifi_refund","members","reports","network_view","network_manage","settings","power"])";

using testing_support::read_file;

// The answer's body as text, or the error key prefixed with "error: ".
std::string answer(const ServedApp::Answer& a) {
  // A successful reply is dumped as JSON, so a returned id keeps its quotes; that is why checks
  // below expect "\"" + id + "\"", and "null" for a command without a result.
  if (a.status == 200) return json::dump(a.body);
  if (a.body.is_string()) return "error: " + a.body.get<std::string>();
  // A failure whose body is not a plain key shows its status and body, so it can never equal an
  // expected error and the mismatch is readable.
  return "status " + std::to_string(a.status) + ": " + json::dump(a.body);
}

// The text that answer() gives for a refused call with this key.
std::string err(const char* key) { return std::string("error: ") + key; }

class AccessE2e : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a program that
  // did not start.
  void SetUp() override { ASSERT_TRUE(app.ok()) << app.line(); }

  std::string call(const std::string& name, const Json& args = Json::object()) { return answer(app.call(name, args)); }

  // Sets up the first administrator; gives its id.
  std::string setup_admin(const std::string& name = "Boss", const std::string& pw = "boss-pass") {
    // Setting up the first administrator also signs that cashier in, so a test can use
    // administrator commands straight after this call.
    auto r = app.call("cashier_setup_admin", Json{{"name", name}, {"password", pw}});
    EXPECT_EQ(r.status, 200) << json::dump(r.body);
    return r.body.value("id", "");
  }
  // Needs a signed-in administrator. A cashier without an "id" is created and one with it is
  // changed; either way the reply is the id. On a refusal the test fails and gets an empty string.
  std::string save_cashier(const Json& cashier) {
    auto r = app.call("cashier_save", Json{{"cashier", cashier}});
    EXPECT_EQ(r.status, 200) << json::dump(r.body);
    return r.body.is_string() ? r.body.get<std::string>() : "";
  }
  std::string login(const std::string& id, const std::string& pw) {
    return call("cashier_login", Json{{"id", id}, {"password", pw}});
  }
  // A sign-in that worked answers with the session object, which starts with a brace, while a
  // refusal starts with "error: ". The call really signs the cashier in, so it changes the session
  // for what follows.
  bool signed_in_as(const std::string& id, const std::string& pw) { return login(id, pw).rfind("{", 0) == 0; }

  // Every row of the two access tables, read through a second connection.
  std::vector<std::string> access_rows() {
    // Used as a snapshot: taken before and after a group of refused calls, the two lists must be
    // equal. That is why the password hash is part of it and why both queries sort by id.
    std::vector<std::string> out;
    auto db = sql::Db::open(app.data_dir() / "wifi.sqlite");
    EXPECT_TRUE(db);
    if (!db) return out;
    // Each row is joined into one text column so that a single read fetches it. In SQL, joining
    // with NULL gives NULL for the whole row, hence the COALESCE around a role name that may be
    // missing.
    for (const char* q : {"SELECT id || '|' || name || '|' || password_hash || '|' || active || '|' || created_at || '|' || "
                          "role_id FROM cashiers ORDER BY id",
                          "SELECT id || '|' || COALESCE(name, '<null>') || '|' || permissions FROM cashier_roles ORDER BY id"}) {
      auto st = db->prepare(q);
      EXPECT_TRUE(st);
      if (!st) continue;
      while (true) {
        auto row = st->step();
        // The first test is for a step that failed, the second for the end of the rows; both leave
        // the loop.
        if (!row || !*row) break;
        out.push_back(st->text(0));
      }
    }
    return out;
  }

  // Declared before app because app's initializer uses the path, and members are destroyed in
  // reverse, so the program is gone before its folder.
  TempDir tmp;
  ServedApp app{tmp.path()};
};

TEST_F(AccessE2e, AFreshDatabaseSetsUpItsFirstAdministratorOnce) {
  EXPECT_EQ(call("access_state"), R"({"first_run":true,"session":null})");
  EXPECT_EQ(call("cashiers_required"), "false");
  EXPECT_EQ(call("cashiers_list"), "[]");

  // The blanks and the tab around the name must be trimmed: the reply and the session both show
  // "Boss Lady".
  auto r = app.call("cashier_setup_admin", Json{{"name", "  Boss Lady \t"}, {"password", "boss-pass"}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  const std::string id = r.body.value("id", "");
  EXPECT_EQ(json::dump(r.body),
            R"({"id":")" + id + R"(","name":"Boss Lady","role_id":"admin","role_name":"","permissions":)" + k_all_eight + "}");
  // The session is the very object the setup returned, compared as text, so both must list the
  // same fields in the same order.
  EXPECT_EQ(call("access_state"), R"({"first_run":false,"session":)" + json::dump(r.body) + "}");
  EXPECT_EQ(call("cashiers_required"), "true");

  EXPECT_EQ(call("cashier_setup_admin", Json{{"name", "Another"}, {"password", "x"}}), err("cashier.already_set_up"));
  EXPECT_EQ(call("cashier_logout"), "null");
  // Asked once while signed in and once after signing out: it is the existing account that closes
  // the setup, not the open session.
  EXPECT_EQ(call("cashier_setup_admin", Json{{"name", "Another"}, {"password", "x"}}), err("cashier.already_set_up"));
  EXPECT_EQ(call("access_state"), R"({"first_run":false,"session":null})");
}

TEST_F(AccessE2e, FiveWrongPasswordsLockTheIdForFifteenMinutesEvenAgainstTheRightOne) {
  setup_admin();
  const std::string staff =
      save_cashier(Json{{"name", "Desk"}, {"password", "desk-pass"}, {"role_id", "staff"}, {"active", true}});
  EXPECT_EQ(call("cashier_logout"), "null");

  // Seven empty passwords are more than the five that lock, yet none of them counts, or the wrong
  // ones below would meet the lock too early.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(login(staff, ""), err("cashier.invalid_credentials")) << "empty " << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login(staff, "wrong"), err("cashier.invalid_credentials")) << "wrong " << i;
  // The fifth wrong password is itself answered with the lock, not only the attempt after it.
  EXPECT_EQ(login(staff, "wrong"), err("cashier.locked"));
  EXPECT_EQ(login(staff, "desk-pass"), err("cashier.locked"));

  // The program's clock also runs on by itself (each sign-in hashes a password), so the step short of fifteen
  // minutes stops ten seconds early, and the next one passes them.
  ASSERT_EQ(app.hook("clock", Json{{"shift_secs", 890}}).status, 200);
  // The shifts add up: 890 seconds leave the lock standing, and 10 more make the 900 of fifteen
  // minutes. This attempt must not start the time anew, or the sign-in after the second shift
  // would still be refused.
  EXPECT_EQ(login(staff, "desk-pass"), err("cashier.locked"));
  EXPECT_EQ(call("access_state"), R"({"first_run":false,"session":null})");

  ASSERT_EQ(app.hook("clock", Json{{"shift_secs", 10}}).status, 200);
  EXPECT_TRUE(signed_in_as(staff, "desk-pass"));
}

TEST_F(AccessE2e, AnIdThatNoCashierHasIsLockedTheSameWay) {
  setup_admin();
  EXPECT_EQ(call("cashier_logout"), "null");
  // Well formed, but no cashier has it. The replies must match those for a real cashier step by
  // step: four times invalid, then locked.
  const std::string ghost = "00000000-0000-4000-8000-000000000000";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login(ghost, "guess"), err("cashier.invalid_credentials"));
  EXPECT_EQ(login(ghost, "guess"), err("cashier.locked"));
  EXPECT_EQ(login(ghost, "guess"), err("cashier.locked"));
}

TEST_F(AccessE2e, EveryAdministratorCommandIsRefusedToTheSignedOutToStaffAndToACustomRoleWithAllEight) {
  const std::string admin = setup_admin();
  const std::string staff =
      save_cashier(Json{{"name", "Desk"}, {"password", "desk-pass"}, {"role_id", "staff"}, {"active", true}});
  auto role = app.call("role_save", Json{{"role", Json{{"name", "Everything"}, {"permissions", Json::parse(k_all_eight)}}}});
  ASSERT_EQ(role.status, 200);
  const std::string all_role = role.body.get<std::string>();
  const std::string custom =
      save_cashier(Json{{"name", "Almost"}, {"password", "almost-pass"}, {"role_id", all_role}, {"active", true}});

  // The arguments name real rows, and some calls would meet another refusal even for an
  // administrator: switching off the only one gives cashier.admin_required, deleting a role in use
  // gives role.in_use. Getting the access error instead shows that the access check comes first.
  const std::vector<std::pair<std::string, Json>> commands = {
      {"cashier_save", Json{{"cashier", Json{{"name", "X"}, {"password", "x"}, {"role_id", "staff"}, {"active", true}}}}},
      {"cashier_set_active", Json{{"id", admin}, {"active", false}}},
      {"cashier_delete", Json{{"id", staff}}},
      {"roles_list", Json::object()},
      {"role_save", Json{{"role", Json{{"name", "Y"}, {"permissions", Json::array({"reports"})}}}}},
      {"role_delete", Json{{"id", all_role}}},
  };
  const auto before = access_rows();
  struct Who {
    std::string id, pw, expected;
  };
  // An empty id means staying signed out. The custom role has to come last, because the check of
  // its permissions after the loop reads the session that the last pass leaves open.
  for (const Who& who : {Who{"", "", "access.signed_out"}, Who{staff, "desk-pass", "access.denied"},
                         Who{custom, "almost-pass", "access.denied"}}) {
    // Also ends the administrator's session from the setup before the first pass, which would
    // otherwise run with full rights.
    ASSERT_EQ(call("cashier_logout"), "null");
    if (!who.id.empty()) {
      ASSERT_TRUE(signed_in_as(who.id, who.pw));
    }
    for (const auto& [name, args] : commands) {
      SCOPED_TRACE(name + " as " + who.expected);
      EXPECT_EQ(call(name, args), err(who.expected.c_str()));
    }
  }
  // Covers all 18 refused calls at once: a refusal must leave names, hashes, roles and active
  // flags as they were.
  EXPECT_EQ(access_rows(), before);
  // The custom role's session does carry all eight permissions; it is the role id that is not "admin".
  auto state = app.call("access_state");
  EXPECT_EQ(json::dump(state.body["session"]["permissions"]), k_all_eight);
}

TEST_F(AccessE2e, TheLastActiveAdministratorStaysAnActiveAdministratorAndTheRowsStayUnchanged) {
  const std::string admin = setup_admin();
  // A second administrator who is not active: the rule counts only active ones, so this account
  // must not make the first one expendable.
  save_cashier(Json{{"name", "Former"}, {"password", "former-pass"}, {"role_id", "admin"}, {"active", false}});
  const auto before = access_rows();
  // Switching off, deleting and changing the role are the three ways to lose an administrator, and
  // all of them meet the same refusal.
  EXPECT_EQ(call("cashier_set_active", Json{{"id", admin}, {"active", false}}), err("cashier.admin_required"));
  EXPECT_EQ(call("cashier_delete", Json{{"id", admin}}), err("cashier.admin_required"));
  EXPECT_EQ(call("cashier_save", Json{{"cashier", Json{{"id", admin}, {"name", "Boss"}, {"role_id", "technical"}, {"active", true}}}}),
            err("cashier.admin_required"));
  // This change also carries a new name and password. It is refused as a whole, and the row
  // comparison below would show either of them having been stored.
  EXPECT_EQ(call("cashier_save",
                 Json{{"cashier", Json{{"id", admin}, {"name", "Renamed"}, {"password", "new-pass"}, {"role_id", "staff"}, {"active", true}}}}),
            err("cashier.admin_required"));
  EXPECT_EQ(access_rows(), before);
  // While signed in, the session is the part of this reply that carries an id, so finding it means
  // the refused calls did not end the session either.
  EXPECT_TRUE(call("access_state").find(admin) != std::string::npos);
}

TEST_F(AccessE2e, RolesCompleteImpliedPermissionsProtectTheBuiltInOnesAndFollowTheSignedInCashier) {
  const std::string admin = setup_admin();
  // Asks for two permissions and gets four: wifi_refund brings wifi_sell and network_manage brings
  // network_view. The list below shows them in the fixed order, whatever order was sent.
  auto saved = app.call("role_save", Json{{"role", Json{{"name", "  Tech desk "}, {"permissions", Json::array({"wifi_refund", "network_manage"})}}}});
  ASSERT_EQ(saved.status, 200) << json::dump(saved.body);
  const std::string role = saved.body.get<std::string>();

  auto list = app.call("roles_list");
  ASSERT_EQ(list.status, 200);
  // The three built-in roles admin, staff and technical, and the new one, which comes last at
  // index 3.
  ASSERT_EQ(list.body.size(), 4u);
  EXPECT_EQ(json::dump(list.body[3]), R"({"id":")" + role +
                                          R"(","name":"Tech desk","built_in":false,"permissions":["wifi_sell","wifi_refund",)"
                                          R"("network_view","network_manage"],"cashiers":0})");
  EXPECT_EQ(list.body[0]["id"], "admin");
  EXPECT_EQ(list.body[0]["cashiers"], 1);

  EXPECT_EQ(call("role_save", Json{{"role", Json{{"id", "staff"}, {"name", "Staff"}, {"permissions", Json::array({"reports"})}}}}),
            err("role.built_in"));
  EXPECT_EQ(call("role_delete", Json{{"id", "technical"}}), err("role.built_in"));
  // Names are compared without regard to case, so this clashes with the saved "Tech desk".
  EXPECT_EQ(call("role_save", Json{{"role", Json{{"name", "TECH DESK"}, {"permissions", Json::array({"reports"})}}}}),
            err("role.name_taken"));

  // The administrator moves to the custom role while a second administrator remains: the next guard refuses.
  save_cashier(Json{{"name", "Deputy"}, {"password", "deputy-pass"}, {"role_id", "admin"}, {"active", true}});
  // Allowed now, since the deputy is still an active administrator. No password is sent, and the
  // old one stays: the sign-in with "boss-pass" at the end depends on it.
  EXPECT_EQ(call("cashier_save", Json{{"cashier", Json{{"id", admin}, {"name", "Boss"}, {"role_id", role}, {"active", true}}}}),
            "\"" + admin + "\"");
  // The open session takes on the new role without a new sign-in, so the right to administrator
  // commands is gone with the next call.
  EXPECT_EQ(call("roles_list"), err("access.denied"));
  auto state = app.call("access_state");
  EXPECT_EQ(state.body["session"]["role_name"], "Tech desk");
  EXPECT_EQ(json::dump(state.body["session"]["permissions"]), R"(["wifi_sell","wifi_refund","network_view","network_manage"])");

  // The deputy edits that role; the boss's session shows it at once, and the role in use cannot go.
  ASSERT_EQ(call("cashier_logout"), "null");
  // The list of cashiers is readable while signed out, which lets the deputy's id be looked up by
  // name before signing in.
  auto cashiers = app.call("cashiers_list");
  std::string deputy;
  for (const auto& c : cashiers.body) {
    if (c["name"] == "Deputy") deputy = c["id"].get<std::string>();
  }
  ASSERT_TRUE(signed_in_as(deputy, "deputy-pass"));
  // A role may also come as an array of id, name and permissions in that order. Keeping its own
  // name does not count as a clash.
  EXPECT_EQ(call("role_save", Json{{"role", Json::array({role, "Tech desk", Json::array({"reports"})})}}), "\"" + role + "\"");
  EXPECT_EQ(call("role_delete", Json{{"id", role}}), err("role.in_use"));
  ASSERT_EQ(call("cashier_logout"), "null");
  auto boss = app.call("cashier_login", Json{{"id", admin}, {"password", "boss-pass"}});
  EXPECT_EQ(json::dump(boss.body["permissions"]), R"(["reports"])");
}

TEST_F(AccessE2e, NoReplyLogLineOrTableRowHoldsAPasswordInTheClear) {
  // Distinctive strings that occur nowhere else in the test, so a hit in a reply, the log or a
  // file can only come from the password. The last one is never valid and stands for a mistyped
  // password.
  const std::vector<std::string> secrets = {"Qz7-first-admin-secret", "Qz7-cashier-secret", "Qz7-changed-secret",
                                            "Qz7-wrong-guess"};
  std::string replies;
  // Collects the bodies of refused calls as well as of successful ones, because an error reply
  // could repeat its input too.
  auto keep = [&](const ServedApp::Answer& a) { replies += json::dump(a.body) + "\n"; };
  auto setup = app.call("cashier_setup_admin", Json{{"name", "Boss"}, {"password", secrets[0]}});
  keep(setup);
  const std::string admin = setup.body.value("id", "");
  auto saved = app.call("cashier_save", Json{{"cashier", Json{{"name", "Desk"}, {"password", secrets[1]}, {"role_id", "staff"}, {"active", true}}}});
  keep(saved);
  const std::string staff = saved.body.get<std::string>();
  // The array form of a cashier: id, name, password, role and active flag. It replaces the first
  // password of the desk cashier, so later both the old and the new one are searched for.
  keep(app.call("cashier_save", Json{{"cashier", Json::array({staff, "Desk", secrets[2], "staff", true})}}));
  keep(app.call("cashiers_list"));
  keep(app.call("cashier_logout"));
  keep(app.call("cashier_login", Json{{"id", staff}, {"password", secrets[3]}}));
  keep(app.call("cashier_login", Json{{"id", staff}, {"password", secrets[2]}}));
  keep(app.call("access_state"));
  keep(app.call("cashier_login", Json{{"id", admin}, {"password", secrets[0]}}));
  // The role does not exist; this covers a save that carries a password together with a role id
  // that matches none.
  keep(app.call("cashier_save", Json{{"cashier", Json{{"name", "Desk2"}, {"password", secrets[1]}, {"role_id", "Nope"}, {"active", true}}}}));

  const std::string log = read_file(app.log_dir() / "lumivane.log");
  std::string stored;
  for (const auto& row : access_rows()) stored += row + "\n";
  // SQLite may hold recent changes only in the write-ahead log, so both files are searched. Raw
  // bytes also cover space that no query reads any more, such as that of a replaced row.
  const std::string files = read_file(app.data_dir() / "wifi.sqlite") + read_file(app.data_dir() / "wifi.sqlite-wal");
  for (const auto& s : secrets) {
    SCOPED_TRACE(s);
    EXPECT_EQ(replies.find(s), std::string::npos);
    EXPECT_EQ(log.find(s), std::string::npos);
    EXPECT_EQ(stored.find(s), std::string::npos);
    EXPECT_EQ(files.find(s), std::string::npos);
  }
  // Guards against an empty result: if no rows had been read, the searches above would pass for
  // nothing. The prefix also pins the hash settings: Argon2id version 19 with 19456 KiB of memory,
  // 2 passes and 1 lane.
  EXPECT_NE(stored.find("$argon2id$v=19$m=19456,t=2,p=1$"), std::string::npos);
}

TEST(AccessStartup, ARestartKeepsTheAccountsAndSignsNobodyIn) {
  TempDir tmp;
  {
    // The inner block ends the first program before the second one opens the same data folder.
    ServedApp app(tmp.path());
    ASSERT_TRUE(app.ok());
    ASSERT_EQ(app.call("cashier_setup_admin", Json{{"name", "Boss"}, {"password", "boss-pass"}}).status, 200);
  }
  ServedApp again(tmp.path());
  ASSERT_TRUE(again.ok());
  // The account survives on disk, so this is no first run, while the session of the setup does not
  // outlive the program.
  EXPECT_EQ(json::dump(again.call("access_state").body), R"({"first_run":false,"session":null})");
  // The body is dumped directly here instead of through answer(), so the expected error key stands
  // in quotes.
  EXPECT_EQ(json::dump(again.call("roles_list").body), R"("access.signed_out")");
}

}  // namespace
