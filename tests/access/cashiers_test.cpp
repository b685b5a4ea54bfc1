// The cashier store's rules on a real database, and the sign-in's password check with its lockout.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "access_support.hpp"
#include "base/password.hpp"
#include "access/cashiers.hpp"

namespace {

using access_support::StoreTest;
using records::CashierInput;

// Runs the cashier store against a real database and the password check against the shared
// lockout. Tests plant rows with add_cashier or cashiers::save, then read one column back with
// column or the whole table with cashier_rows, so a refusal is judged by its error key and by
// unchanged rows. VerifyLogin extends the fixture but hands the stored hash and the clock reading
// straight to the check, so no cashier row is involved there. What links one of its calls to the
// next is the failure count kept in the lockout.
class CashierStore : public StoreTest {
 protected:
  std::string column(const std::string& col, const std::string& id) {
    auto st = db.prepare("SELECT CAST(" + col + " AS TEXT) FROM cashiers WHERE id = ?1");
    if (!st) return "<error>";
    st->bind(1, id);
    auto row = st->step();
    return row && *row ? st->text(0) : "<none>";
  }
  // No id asks for a new cashier, and an id for a change to that row. A password of nullopt means
  // that none was given, which save treats differently for new and existing cashiers.
  static CashierInput input(std::optional<std::string> id, std::string name, std::optional<std::string> pw,
                            std::string role, bool active = true) {
    return CashierInput{std::move(id), std::move(name), std::move(pw), std::move(role), active};
  }
};

TEST_F(CashierStore, ANewCashierIsStoredWithTheTrimmedNameAndAHashOfThePasswordExactlyAsGiven) {
  add_cashier("Admin", "admin");  // every change must leave an active administrator
  // The name is wrapped in a space, a tab and a no-break space, so trimming has to know more than
  // ASCII blanks. The password has blanks too, but those must survive.
  auto id = cashiers::save(db, input(std::nullopt, " \tAyla\u00a0", std::string("  pw  "), "staff"));
  ASSERT_TRUE(id) << id.error().key;
  // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(column("name", *id), "Ayla");
  EXPECT_EQ(column("role_id", *id), "staff");
  const std::string hash = column("password_hash", *id);
  // Unpadded Base64 holds 6 bits per character, so 22 characters carry the 16-byte salt and 43 the
  // 32-byte hash. The memory cost of 19456 is in KiB, which is 19 MiB.
  EXPECT_TRUE(std::regex_match(hash, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << hash;
  EXPECT_TRUE(password::verify(hash, "  pw  "));
  // The outer blanks belong to the password, so the trimmed form must not match.
  EXPECT_FALSE(password::verify(hash, "pw"));
}

TEST_F(CashierStore, RefusalsComeInTheirOrderAndLeaveTheTableAsItWas) {
  const std::string admin = add_cashier("Admin One", "admin");
  const auto before = access_support::cashier_rows(db);
  struct Case {
    CashierInput in;
    const char* key;
  };
  // The first input has a blank name, no password and an unknown role, and the name is what gets
  // reported. Role ids must match exactly, so "Staff" and "staff " are both unknown. Names are
  // compared trimmed and without case, so " admin ONE " collides with "Admin One". The last input
  // would take the administrator role from its sole active holder.
  const std::vector<Case> cases = {
      {input(std::nullopt, " \u2003 ", std::nullopt, "Nope"), "cashier.name_required"},
      {input(std::nullopt, "Bora", std::string("pw"), "Staff"), "cashier.role_not_found"},
      {input(std::nullopt, "Bora", std::string("pw"), "staff "), "cashier.role_not_found"},
      {input(std::nullopt, "Bora", std::nullopt, "staff"), "cashier.password_required"},
      {input(std::nullopt, "Bora", std::string(" \t "), "staff"), "cashier.password_required"},
      {input(std::nullopt, " admin ONE ", std::string("pw"), "staff"), "cashier.name_taken"},
      {input(std::string("no-such-id"), "Bora", std::nullopt, "staff"), "cashier.not_found"},
      {input(admin, "Admin One", std::nullopt, "staff"), "cashier.admin_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = cashiers::save(db, c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, c.key);
    // A refused save must not leave its transaction open, or the next statements on this
    // connection would run inside it.
    EXPECT_FALSE(db.in_transaction());
  }
  EXPECT_EQ(access_support::cashier_rows(db), before);
}

TEST_F(CashierStore, AnExistingCashierSavedWithoutAPasswordKeepsTheStoredHash) {
  add_cashier("Admin", "admin");
  const std::string id = add_cashier("Bora", "staff");
  const std::string hash = column("password_hash", id);
  // A missing password and one made of blanks both mean "keep the old one" for an existing row.
  // The same call renames the cashier, changes the role and deactivates the row, which is allowed
  // because "Admin" stays active.
  for (const std::optional<std::string>& pw : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto r = cashiers::save(db, input(id, " Bora B ", pw, "technical", false));
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(*r, id);
  }
  EXPECT_EQ(column("password_hash", id), hash);
  EXPECT_EQ(column("name", id), "Bora B");
  EXPECT_EQ(column("role_id", id), "technical");
  EXPECT_EQ(column("active", id), "0");
}

TEST_F(CashierStore, TheLastActiveAdministratorCanNeitherBeDeactivatedNorDeletedNorMovedToAnotherRole) {
  const std::string admin = add_cashier("Admin", "admin");
  // Neither of the next two cashiers counts as a remaining administrator: this one has the role
  // but is inactive, and "Custom" is active and holds a full permission list but under another
  // role id.
  add_cashier("Old admin", "admin", /*active=*/false);
  const std::string custom = add_role("Everything", "wifi_sell,wifi_refund,members,reports,network_view,network_manage,settings,power");
  add_cashier("Custom", custom);
  const auto before = access_support::cashier_rows(db);

  struct Attempt {
    const char* name;
    std::function<Status()> run;
  };
  // Four separate routes lead to the same forbidden state, a table without an active
  // administrator. The two that go through save drop the returned id, so that all of them yield a
  // plain Status.
  const std::vector<Attempt> attempts = {
      {"deactivate", [&] { return cashiers::set_active(db, admin, false); }},
      {"delete", [&] { return cashiers::remove(db, admin); }},
      {"another role", [&]() -> Status {
         auto r = cashiers::save(db, input(admin, "Admin", std::nullopt, custom));
         if (!r) return r.error();
         return {};
       }},
      {"saved inactive", [&]() -> Status {
         auto r = cashiers::save(db, input(admin, "Admin", std::nullopt, "admin", false));
         if (!r) return r.error();
         return {};
       }},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.name);
    auto r = a.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "cashier.admin_required");
    // The full table is compared after each attempt, so a change that was made before the refusal
    // and not rolled back would show.
    EXPECT_EQ(access_support::cashier_rows(db), before);
  }

  // With a second active administrator each change goes through.
  const std::string second = add_cashier("Second", "admin");
  // This call turns the cashier into staff, so the deactivation and the deletion after it act on a
  // row that is no longer an administrator. "Second" stays active throughout.
  ASSERT_TRUE(cashiers::save(db, input(admin, "Admin", std::nullopt, "staff")));
  ASSERT_TRUE(cashiers::set_active(db, admin, false));
  ASSERT_TRUE(cashiers::remove(db, admin));
  EXPECT_EQ(column("name", admin), "<none>");
  EXPECT_EQ(column("active", second), "1");
}

TEST_F(CashierStore, ChangingAnIdThatNoRowHasIsNotFound) {
  add_cashier("Admin", "admin");
  // Both calls run before the loop body starts, since they build the list it walks. An unknown id
  // is reported as such and not passed over as a change of zero rows.
  for (auto r : {cashiers::set_active(db, "nope", true), cashiers::remove(db, "nope")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "cashier.not_found");
  }
}

TEST_F(CashierStore, FirstRunSetUpWorksOnlyWhileNoCashierIsActive) {
  auto first = cashiers::setup_first_admin(db, "  Boss ", "pw");
  ASSERT_TRUE(first) << first.error().key;
  EXPECT_EQ(column("name", *first), "Boss");
  EXPECT_EQ(column("role_id", *first), "admin");
  EXPECT_EQ(column("active", *first), "1");

  auto again = cashiers::setup_first_admin(db, "Other", "pw");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().key, "cashier.already_set_up");

  // The password is empty as well, yet the answer is already_set_up: whether set-up is still open
  // is decided before the password is looked at.
  auto blank = cashiers::setup_first_admin(db, "Other", "");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().key, "cashier.already_set_up");

  // Deactivating everybody opens the set-up again, because it depends on active cashiers and not
  // on whether the table has rows.
  ASSERT_TRUE(db.exec("UPDATE cashiers SET active = 0"));
  auto no_password = cashiers::setup_first_admin(db, "Other", " ");
  ASSERT_FALSE(no_password);
  EXPECT_EQ(no_password.error().key, "cashier.password_required");
  // The inactive "Boss" row still holds its name, and the comparison ignores case, so "BOSS" is
  // taken.
  auto taken = cashiers::setup_first_admin(db, "BOSS", "pw");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().key, "cashier.name_taken");
  EXPECT_TRUE(cashiers::setup_first_admin(db, "Other", "pw"));
}

TEST_F(CashierStore, ListsEveryCashierByNameIgnoringCaseAndNeverAHash) {
  add_cashier("bora", "staff", false);
  add_cashier("Ayla", "admin");
  add_cashier("Cem", "technical");
  auto list = cashiers::list(db);
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& c : *list) names.push_back(c.name);
  // A plain byte order would put "bora" last, since lower-case letters sort after capitals;
  // ignoring case places it between the other two.
  EXPECT_EQ(names, (std::vector<std::string>{"Ayla", "bora", "Cem"}));
  EXPECT_FALSE((*list)[1].active);
  EXPECT_EQ((*list)[1].created_at, 1700000000);
  // The search covers the whole JSON text and not one field, so a hash would be found under
  // whatever name it was written. Encoded Argon2 hashes contain "argon2".
  const std::string text = json::dump(records::to_json(*list));
  EXPECT_EQ(text.find("argon2"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(CashierStore, OnlyAnActiveCashierHasAHashForSignInAndOnlyAnActiveAdministratorCountsAsOne) {
  const std::string admin = add_cashier("Admin", "admin");
  const std::string off = add_cashier("Off", "admin", false);
  const std::string staff = add_cashier("Staff", "staff");
  // Two layers are unwrapped: a failed query is recorded as a test failure, while an empty
  // optional is the regular answer for a cashier who may not sign in.
  auto hash_of = [&](const std::string& id) {
    auto h = cashiers::password_hash(db, id);
    EXPECT_TRUE(h);
    return h ? *h : std::nullopt;
  };
  EXPECT_EQ(hash_of(admin), column("password_hash", admin));
  // An inactive cashier looks just like an unknown one here, although the row does hold a hash.
  EXPECT_EQ(hash_of(off), std::nullopt);
  EXPECT_EQ(hash_of("nope"), std::nullopt);

  // Each fallback is the opposite of the expected value, so a failed query cannot pass for the
  // right answer.
  EXPECT_EQ(cashiers::is_active_with_role(db, admin).value_or(false), true);
  EXPECT_EQ(cashiers::is_active_with_role(db, off).value_or(true), false);
  EXPECT_EQ(cashiers::is_active_with_role(db, staff).value_or(true), false);
}

TEST_F(CashierStore, ThePasswordResetOfRecoveryIsOnlyForActiveAdministrators) {
  const std::string admin = add_cashier("Admin", "admin");
  const std::string staff = add_cashier("Staff", "staff");
  // The id is that of a valid administrator, so the blank password is the one thing wrong with
  // this call.
  auto blank = cashiers::reset_admin_password(db, admin, " ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().key, "cashier.password_required");
  // The password is acceptable this time, and the refusal comes from the role of an otherwise
  // active cashier.
  auto not_admin = cashiers::reset_admin_password(db, staff, "new");
  ASSERT_FALSE(not_admin);
  EXPECT_EQ(not_admin.error().key, "cashier.not_an_admin");
  ASSERT_TRUE(cashiers::reset_admin_password(db, admin, "new one"));
  EXPECT_TRUE(password::verify(column("password_hash", admin), "new one"));
}

TEST_F(CashierStore, StartingASessionNeedsAnActiveCashier) {
  const std::string off = add_cashier("Off", "staff", false);
  add_cashier("Admin", "admin");
  // An inactive and an unknown cashier get the same key as a wrong password, so the answer does
  // not reveal which of them it was.
  for (const std::string& id : {off, std::string("nope")}) {
    auto r = cashiers::start_session(db, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "cashier.invalid_credentials");
  }
  // The refused starts must not leave a session behind.
  EXPECT_FALSE(access::snapshot().session);
}

// The sign-in's check, with the lockout and the clock reading passed in.
class VerifyLogin : public CashierStore {
 protected:
  // All attempts are timed from this fixed point, so the tests reach the edges of the lockout by
  // adding seconds to it and never have to wait.
  const clocks::MonoTime t0 = clocks::MonoTime{} + std::chrono::hours(5);
  std::string verify(const std::string& id, const std::string& pw, const std::optional<std::string>& stored,
                     std::chrono::seconds after = std::chrono::seconds(0)) {
    auto r = cashiers::verify_login(id, pw, stored, t0 + after);
    return r ? "ok" : r.error().key;
  }
  // An id without an entry counts as 0, and find is used so that asking does not create one. The
  // result of with is dereferenced unchecked, so call this only while the lockout is usable.
  std::size_t failures(const std::string& id) {
    return *login_limit::cashier_lockout().with([&](login_limit::LoginLimiter& l) -> std::size_t {
      auto it = l.entries().find(id);
      return it == l.entries().end() ? 0 : it->second.failures.size();
    });
  }
  // The hash of the one password that these tests expect to pass; a fresh fixture builds it for
  // each test.
  const std::string good = access_support::cheap_hash("right");
};

TEST_F(VerifyLogin, AnEmptyPasswordIsRefusedWithoutCountingButBlanksAreChecked) {
  // Eight attempts go past the limit of five, so if empty passwords were counted, the later
  // answers would turn into "cashier.locked".
  for (int i = 0; i < 8; ++i) EXPECT_EQ(verify("c1", "", good), "cashier.invalid_credentials");
  EXPECT_EQ(failures("c1"), 0u);
  // A single blank is not empty: it is checked against the hash, fails and is counted.
  EXPECT_EQ(verify("c1", " ", good), "cashier.invalid_credentials");
  EXPECT_EQ(failures("c1"), 1u);
}

TEST_F(VerifyLogin, TheFifthWrongPasswordLocksAndEvenTheRightOneIsRefusedForFifteenMinutes) {
  // Four failures still get the ordinary refusal. The fifth is itself answered with
  // "cashier.locked", not just the attempt after it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify("c1", "wrong", good), "cashier.invalid_credentials");
  EXPECT_EQ(verify("c1", "wrong", good), "cashier.locked");
  // All five failures happened at t0, so the lock covers 899 seconds and is over at exactly 900,
  // which is 15 minutes. The refused attempt at 899 does not extend it.
  EXPECT_EQ(verify("c1", "right", good, std::chrono::seconds(899)), "cashier.locked");
  EXPECT_EQ(verify("c1", "right", good, std::chrono::seconds(900)), "ok");
}

TEST_F(VerifyLogin, ARightPasswordAfterFourFailuresClearsTheCount) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify("c1", "wrong", good), "cashier.invalid_credentials");
  EXPECT_EQ(verify("c1", "right", good), "ok");
  // Had the success not cleared the count, the first of these would be the fifth failure and
  // answer "cashier.locked". The final count is therefore 4 and not 8.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify("c1", "wrong", good), "cashier.invalid_credentials");
  EXPECT_EQ(failures("c1"), 4u);
}

TEST_F(VerifyLogin, AnUnknownIdIsCheckedAgainstTheDummyHashAndLockedLikeARealOne) {
  // Passing nullopt as the stored hash stands for an id that no active cashier has. Failures are
  // counted under the id as typed, so the answers follow the same pattern as for a real one: four
  // refusals, then locked.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify("ghost", "anything", std::nullopt), "cashier.invalid_credentials");
  EXPECT_EQ(verify("ghost", "anything", std::nullopt), "cashier.locked");
  EXPECT_EQ(verify("ghost", "anything", std::nullopt), "cashier.locked");
}

TEST_F(VerifyLogin, AStoredHashThatDoesNotParseIsAMismatch) {
  // The password would be right for the usual hash, but this text is no encoded hash. It is
  // handled as a wrong password and counted, with no error of its own.
  EXPECT_EQ(verify("c1", "right", std::string("plain text")), "cashier.invalid_credentials");
  EXPECT_EQ(failures("c1"), 1u);
}

TEST_F(VerifyLogin, APoisonedLockoutRefusesEvenTheRightPassword) {
  login_limit::cashier_lockout().poison_for_tests();
  EXPECT_EQ(verify("c1", "right", good), "cashier.lockout_unavailable");
  EXPECT_EQ(verify("c1", "wrong", good), "cashier.lockout_unavailable");
  // An empty password is turned away before the lockout is consulted, so its answer is the same
  // even when the lockout is unusable.
  EXPECT_EQ(verify("c1", "", good), "cashier.invalid_credentials");
}

TEST(Password, TheDummyHashHasTheRealCostAndMatchesNothingWeTry) {
  const std::string& dummy = password::dummy_hash();
  // rfind with position 0 tests for a prefix. The parameters equal those of a newly saved hash, so
  // checking an unknown id costs about as much work as checking a real one.
  EXPECT_EQ(dummy.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u);
  // Equal addresses show that the dummy hash is built once and then reused.
  EXPECT_EQ(&dummy, &password::dummy_hash());
  EXPECT_FALSE(password::verify(dummy, ""));
  EXPECT_FALSE(password::verify(dummy, "admin"));
}

TEST(Password, HashesOfOtherArgon2VariantsAndCostsStillVerify) {
  const std::array<unsigned char, 16> salt{};
  std::array<char, 160> out{};
  // This hash uses Argon2i with 3 passes, 16 KiB of memory, 2 lanes and a 16-byte result, none of
  // which matches what save writes. So verify has to take the variant and the cost from the
  // encoded text.
  ASSERT_EQ(argon2i_hash_encoded(3, 16, 2, "pw", 2, salt.data(), salt.size(), 16, out.data(), out.size()), ARGON2_OK);
  EXPECT_TRUE(password::verify(out.data(), "pw"));
  EXPECT_FALSE(password::verify(out.data(), "pW"));
  // Another scheme and an empty string both answer false instead of failing in some other way.
  EXPECT_FALSE(password::verify("$scrypt$whatever", "pw"));
  EXPECT_FALSE(password::verify("", "pw"));
}

// A cashier row planted by hand with a value of the wrong storage class fails the read naming the column.
TEST_F(CashierStore, ARowWithAValueOfTheWrongStorageClassFailsTheReadNamingTheColumn) {
  auto id = cashiers::save(db, input(std::nullopt, "Ayla", "pass-word-1", "admin"));
  ASSERT_TRUE(id) << id.error().key;
  struct Case {
    const char* column;
    const char* value;
    const char* key;
  };
  // The values are SQL expressions pasted into the UPDATE. SQLite keeps 'yes' as text and 1.5 as a
  // real even in a column with integer affinity, because neither converts to a whole number
  // without loss. The cast of byte FF gives a value of text class whose content is not valid
  // UTF-8.
  const Case cases[] = {
      {"active", "'yes'", "column `active` holds a text where an integer is expected"},
      {"created_at", "1.5", "column `created_at` holds a real where an integer is expected"},
      {"name", "x'41'", "column `name` holds a blob where a text is expected"},
      {"role_id", "CAST(x'FF' AS TEXT)", "column `role_id` holds a text that is not UTF-8 where a text is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // All four columns are put back first, so that each case has exactly one bad value and the
    // error can name no other column.
    ASSERT_TRUE(db.exec("UPDATE cashiers SET active = 1, created_at = 1, name = 'Ayla', role_id = 'admin'"));
    ASSERT_TRUE(db.exec(std::string("UPDATE cashiers SET ") + c.column + " = " + c.value));
    auto all = cashiers::list(db);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().key, c.key);
  }
}

}  // namespace
