// The session store: the three guards, refresh against the database, sign-out and the poisoned lock.
#include <gtest/gtest.h>

#include <algorithm>

#include "access_support.hpp"
#include "access/roles.hpp"

namespace {

using access_support::StoreTest;
using records::CashierSession;
using records::Permission;
using records::PermissionSet;

// Checks the session state that the whole process shares. The tests place a cashier in it with
// set_session or sign_in, let refresh bring it in line with the database, and read it back through
// the three guards and snapshot. Each guard result passes through key, which turns a Status into
// "ok" or its error key, so a mismatch prints as readable text. A changed row has no effect on the
// guards until refresh has run, and several cases depend on that order.
std::string key(const Status& s) { return s ? "ok" : s.error().key; }

class Session : public StoreTest {};

TEST_F(Session, GuardsAnswerSignedOutBeforeAnyoneSignsIn) {
  EXPECT_EQ(key(access::require_signed_in()), "access.signed_out");
  EXPECT_EQ(key(access::require_admin()), "access.signed_out");
  // With nobody signed in, the answer is signed_out and not denied, whichever permission is asked
  // for.
  for (auto p : records::k_all_permissions) EXPECT_EQ(key(access::require_permission(p)), "access.signed_out");
}

// The administrator guard goes by the exact role id and the permission guard by the set alone. So
// "custom-all" passes each permission and is still refused as administrator, and "Admin" fails
// because case matters.
TEST_F(Session, GuardsFollowTheRoleIdAndThePermissionSet) {
  struct Case {
    const char* role_id;
    PermissionSet perms;
    const char* admin;
    std::vector<Permission> allowed;
  };
  const std::vector<Case> cases = {
      {"admin", PermissionSet::all(), "ok",
       {records::k_all_permissions.begin(), records::k_all_permissions.end()}},
      {"staff", PermissionSet().add(Permission::wifi_sell).add(Permission::members), "access.denied",
       {Permission::wifi_sell, Permission::members}},
      {"custom-all", PermissionSet::all(), "access.denied",
       {records::k_all_permissions.begin(), records::k_all_permissions.end()}},
      {"Admin", PermissionSet::all(), "access.denied",
       {records::k_all_permissions.begin(), records::k_all_permissions.end()}},
      {"gone", PermissionSet(), "access.denied", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role_id);
    access::set_session(CashierSession{"c1", "Ayla", c.role_id, "", c.perms});
    EXPECT_EQ(key(access::require_signed_in()), "ok");
    EXPECT_EQ(key(access::require_admin()), c.admin);
    for (auto p : records::k_all_permissions) {
      // The expected answer comes from the allowed list, so a permission missing from it must be
      // denied. For "staff", wifi_sell and members give "ok" and the others "access.denied".
      const bool allowed = std::find(c.allowed.begin(), c.allowed.end(), p) != c.allowed.end();
      EXPECT_EQ(key(access::require_permission(p)), allowed ? "ok" : "access.denied") << records::permission_word(p);
    }
  }
}

TEST_F(Session, RefreshOnAFreshDatabaseMeansFirstRun) {
  // An empty table does not count as a first run until a refresh has looked at it.
  EXPECT_FALSE(access::snapshot().first_run);
  ASSERT_TRUE(access::refresh(db));
  EXPECT_EQ(json::dump(access::snapshot().to_json()), R"({"first_run":true,"session":null})");
  add_cashier("Admin", "admin");
  ASSERT_TRUE(access::refresh(db));
  EXPECT_FALSE(access::snapshot().first_run);
}

TEST_F(Session, LoadingASessionAddsImpliedPermissionsAndTheCustomRoleName) {
  // The role is stored with network_manage alone; network_view is added while the session is
  // loaded, and the JSON lists it first.
  const std::string role = add_role("Tech lead", "network_manage");
  const std::string id = add_cashier("Cem", role);
  add_cashier("Admin", "admin");
  auto s = access::load_session(db, id);
  // Two layers are checked: the query succeeded, and it found a cashier to build a session from.
  ASSERT_TRUE(s && *s);
  EXPECT_EQ(json::dump((*s)->to_json()), R"({"id":")" + id +
                                            R"(","name":"Cem","role_id":")" + role +
                                            R"(","role_name":"Tech lead","permissions":["network_view","network_manage"]})");
  access::set_session(**s);
  EXPECT_EQ(key(access::require_permission(Permission::network_view)), "ok");
  EXPECT_EQ(key(access::require_permission(Permission::settings)), "access.denied");
}

TEST_F(Session, ARefreshRenewsTheSignedInCashierFromTheTable) {
  add_cashier("Admin", "admin");
  const std::string role = add_role("Night", "members");
  const std::string id = add_cashier("Cem", role);
  sign_in(id);

  // The role's permissions are edited: the session follows at the next refresh, not before.
  ASSERT_TRUE(roles::save(db, records::RoleInput{role, "Late night", {Permission::reports}}));
  EXPECT_EQ(key(access::require_permission(Permission::reports)), "access.denied");
  ASSERT_TRUE(access::refresh(db));
  EXPECT_EQ(key(access::require_permission(Permission::reports)), "ok");
  // The refreshed set replaces the old one instead of being merged with it, so the members
  // permission from before the edit is gone.
  EXPECT_EQ(key(access::require_permission(Permission::members)), "access.denied");
  EXPECT_EQ(access::snapshot().session->role_name, "Late night");

  // The role row disappears behind the application's back: no permissions, still signed in.
  ASSERT_TRUE(db.exec("DELETE FROM cashier_roles WHERE name = 'Late night'"));
  ASSERT_TRUE(access::refresh(db));
  EXPECT_EQ(key(access::require_signed_in()), "ok");
  EXPECT_EQ(access::snapshot().session->role_name, "");
  EXPECT_TRUE(access::snapshot().session->permissions.empty());
  EXPECT_EQ(key(access::require_permission(Permission::reports)), "access.denied");

  // Deactivated: the next refresh signs the cashier out.
  ASSERT_TRUE(db.exec("UPDATE cashiers SET active = 0 WHERE name = 'Cem'"));
  ASSERT_TRUE(access::refresh(db));
  EXPECT_EQ(key(access::require_signed_in()), "access.signed_out");
  // The "Admin" row is still active, so losing the signed-in cashier does not turn this into a
  // first run.
  EXPECT_FALSE(access::snapshot().first_run);
}

TEST_F(Session, ARefreshWithoutAnyActiveCashierSignsOutWhoeverIsSignedIn) {
  // The session is set by hand with an id that no row has, while the cashier table is still empty.
  access::set_session(CashierSession{"not-in-table", "X", "admin", "", PermissionSet::all()});
  ASSERT_TRUE(access::refresh(db));
  const auto state = access::snapshot();
  EXPECT_TRUE(state.first_run);
  EXPECT_FALSE(state.session);
}

TEST_F(Session, AFailedRefreshChangesNothing) {
  const std::string id = add_cashier("Admin", "admin");
  sign_in(id);
  ASSERT_TRUE(access::refresh(db));
  ASSERT_TRUE(db.exec("DROP TABLE cashiers"));
  // With its table dropped the refresh reports failure, and the state from the last good refresh
  // must stay whole: same session, first_run still false.
  EXPECT_FALSE(access::refresh(db));
  const auto state = access::snapshot();
  EXPECT_FALSE(state.first_run);
  ASSERT_TRUE(state.session);
  EXPECT_EQ(state.session->id, id);
}

TEST_F(Session, SigningOutTwiceIsFine) {
  const std::string id = add_cashier("Admin", "admin");
  sign_in(id);
  access::sign_out();
  // The second call finds no session to clear and must leave the store as usable as before.
  access::sign_out();
  EXPECT_EQ(key(access::require_signed_in()), "access.signed_out");
}

TEST_F(Session, APoisonedStoreDeniesEveryGuardAndIgnoresEveryWriter) {
  const std::string id = add_cashier("Admin", "admin");
  sign_in(id);
  // The poisoning comes after a valid administrator sign-in, so the refusals below cannot come
  // from a missing session. They read "access.denied", not "access.signed_out".
  access::poison_for_tests();
  EXPECT_EQ(key(access::require_signed_in()), "access.denied");
  EXPECT_EQ(key(access::require_admin()), "access.denied");
  EXPECT_EQ(key(access::require_permission(Permission::wifi_sell)), "access.denied");
  // A snapshot of the poisoned store falls back to an empty state instead of showing the session
  // that was set before.
  EXPECT_EQ(json::dump(access::snapshot().to_json()), R"({"first_run":false,"session":null})");
  access::sign_out();
  access::set_session(CashierSession{"x", "X", "admin", "", PermissionSet::all()});
  // With no active cashier left, a working store would report first_run true after the refresh.
  // Here refresh still answers success, but the snapshot stays at false, which shows that nothing
  // was written.
  ASSERT_TRUE(db.exec("UPDATE cashiers SET active = 0"));
  EXPECT_TRUE(access::refresh(db));
  EXPECT_EQ(key(access::require_admin()), "access.denied");
  EXPECT_EQ(json::dump(access::snapshot().to_json()), R"({"first_run":false,"session":null})");
}

}  // namespace
