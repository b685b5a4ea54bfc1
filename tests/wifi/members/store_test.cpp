// The members store on real file databases: user-name rules with Unicode folding, password rules and Argon2id
// hashes, saving, listing, switching, deleting, the portal login's lookup and check, and the voucher a login uses.
#include "wifi/members.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>

#include "members_support.hpp"
#include "wifi/db.hpp"

namespace {

using members_support::TicketRow;
using records::Member;

class MembersStore : public members_support::Store {
 protected:
  Result<std::string> save_new(const std::string& username, std::optional<std::string> password = "pass-word",
                               bool active = true) {
    Member m;
    m.username = username;
    m.password = std::move(password);
    m.active = active;
    return members::save(db_, m);
  }
  std::string new_member(const std::string& username, std::optional<std::string> password = "pass-word",
                         bool active = true) {
    auto id = save_new(username, std::move(password), active);
    EXPECT_TRUE(id) << id.error().key;
    return id ? *id : "";
  }
  std::string error_of(const Result<std::string>& r) { return r ? "<saved>" : r.error().key; }
  std::string stored_hash(const std::string& id) {
    return text("SELECT password_hash FROM members WHERE id = '" + id + "'");
  }
};

TEST_F(MembersStore, ANewMemberIsStoredTrimmedWithItsFoldAndAnArgon2idHash) {
  Member m;
  m.username = "\u00A0 Ali \t";
  m.password = "pass-word";
  m.full_name = "  Ali Veli ";
  m.phone = " 555 ";
  m.email = "";
  m.active = true;
  m.created_at = 99;  // ignored
  auto id = members::save(db_, m);
  ASSERT_TRUE(id) << id.error().key;
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(rows("SELECT username, full_name, phone, email, note, active, username_fold, created_at = updated_at, "
                 "created_at > 99 FROM members"),
            std::vector<std::string>{"Ali|Ali Veli| 555 ||<null>|1|ali|1|1"});
  const std::string hash = stored_hash(*id);
  EXPECT_EQ(hash.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("pass-word"), std::string::npos);
}

TEST_F(MembersStore, NamesThatFoldAlikeAreTakenAndOthersAreNot) {
  struct Case {
    const char* first;
    const char* second;
    bool taken;
  } cases[] = {
      {"Ayşe", "AYŞE", true},   {"ipek", "İPEK", true},  {"irmak", "ırmak", true}, {"émile", "Émile", true},
      {"bob", "BOB", true},     {"ADMIN", "admin", true}, {"can", "çan", false},    {"emile", "émile", false},
      {"ΟΔΟΣ", "οδοσ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    exec("DELETE FROM members");
    // The first member is written directly (no hashing); the store's fold is what the second save meets.
    auto st = db_.prepare(
        "INSERT INTO members (id, username, password_hash, created_at, updated_at, username_fold) "
        "VALUES ('first', ?1, 'x', 1, 1, ?2)");
    ASSERT_TRUE(st);
    st->bind(1, c.first).bind(2, members::fold_username(c.first));
    ASSERT_TRUE(st->run());
    auto second = save_new(c.second);
    EXPECT_EQ(error_of(second), c.taken ? "member.username_taken" : "<saved>");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM members"), c.taken ? 1 : 2);
  }
}

TEST_F(MembersStore, PasswordRulesCountCharactersNotBytesAndNeverTrim) {
  struct Case {
    std::optional<std::string> password;
    const char* result;
  } cases[] = {
      {std::nullopt, "member.password_required"}, {"", "member.password_required"},
      {"abc", "member.password_too_short"},       {"çğü", "member.password_too_short"},
      {"abcd", "<saved>"},                        {"çğüş", "<saved>"},
      {"    ", "<saved>"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password.value_or("<none>"));
    EXPECT_EQ(error_of(save_new("user" + std::to_string(n++), c.password)), c.result);
  }
  EXPECT_EQ(error_of(save_new("   ", "pass-word")), "member.username_required");
  // The name is checked first: a blank name with a short password names the name.
  EXPECT_EQ(error_of(save_new("", "x")), "member.username_required");
}

TEST_F(MembersStore, AnUpdateKeepsTheHashAndCreationTimeAndMayRecaseItsOwnName) {
  const std::string bob = new_member("bob");
  const std::string eve = new_member("eve");
  exec("UPDATE members SET created_at = 5 WHERE id = '" + bob + "'");
  const std::string hash = stored_hash(bob);

  Member m;
  m.id = bob;
  m.username = " BOB ";
  m.password = "another-password";
  m.full_name = "Bob B";
  m.note = "vip";
  m.active = false;
  auto saved = members::save(db_, m);
  ASSERT_TRUE(saved) << saved.error().key;
  EXPECT_EQ(*saved, bob);
  EXPECT_EQ(stored_hash(bob), hash);
  EXPECT_EQ(rows("SELECT username, full_name, note, active, created_at, username_fold FROM members WHERE id = '" +
                 bob + "'"),
            std::vector<std::string>{"BOB|Bob B|vip|0|5|bob"});

  m.username = "Eve";
  EXPECT_EQ(error_of(members::save(db_, m)), "member.username_taken");
  Member ghost = m;
  ghost.id = "no-such-id";
  ghost.username = "ghost";
  EXPECT_EQ(error_of(members::save(db_, ghost)), "member.not_found");
  // A taken name answers first, even for an unknown id.
  ghost.username = "EVE";
  EXPECT_EQ(error_of(members::save(db_, ghost)), "member.username_taken");
  (void)eve;
}

TEST_F(MembersStore, TheNocaseIndexRefusingAWriteIsATakenName) {
  // A row whose fold is missing (written by an older program) still holds its name in the unique index.
  exec("INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('old', 'Carl', 'x', 1, 1)");
  EXPECT_EQ(error_of(save_new("carl")), "member.username_taken");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM members"), 1);
}

TEST_F(MembersStore, ListSearchesFourColumnsOrdersByNameAndLeavesOutInactiveMembers) {
  add_member("zed", true, 1, "Ahmet");
  add_member("john", true, 1, "");
  add_member("Öykü", true, 1, "");
  add_member("mia", false, 1, "Mia");
  exec("UPDATE members SET email = 'x@y.org' WHERE username = 'zed'");
  exec("UPDATE members SET note = 'john' WHERE username = 'mia'");  // the note is not searched

  auto names = [&](std::optional<std::string> q, bool all) {
    auto found = members::list(db_, q, all);
    EXPECT_TRUE(found) << found.error().key;
    std::vector<std::string> out;
    if (found) {
      for (const auto& m : *found) out.push_back(m.username);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(std::nullopt, false), (V{"john", "Öykü", "zed"}));
  EXPECT_EQ(names(std::nullopt, true), (V{"john", "Öykü", "zed", "mia"}));
  EXPECT_EQ(names("  ", true), names(std::nullopt, true));
  EXPECT_EQ(names("%", true), names(std::nullopt, true));
  EXPECT_EQ(names("JO", true), (V{"john"}));
  EXPECT_EQ(names(" y.ORG ", true), (V{"zed"}));
  EXPECT_EQ(names("ahm", true), (V{"zed"}));
  EXPECT_EQ(names("ö", true), (V{}));  // LIKE folds ASCII letters only
  EXPECT_EQ(names("m_a", true), (V{"mia"}));
  EXPECT_EQ(names("mia", false), (V{}));
}

TEST_F(MembersStore, GetReadsOneMemberOrNothing) {
  const std::string id = add_member("bob", false, 7, "Bob");
  auto m = members::get(db_, id);
  ASSERT_TRUE(m && *m);
  EXPECT_EQ(json::dump((*m)->to_json()), R"({"id":")" + id +
                                             R"(","username":"bob","full_name":"Bob","phone":null,"email":null,)"
                                             R"("note":null,"active":false,"created_at":7})");
  auto none = members::get(db_, "nobody");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(MembersStore, SetActiveAndSetPasswordAnswerForUnknownIdsAsTheirCommandsDo) {
  const std::string id = add_member("bob");
  EXPECT_EQ(members::set_active(db_, id, false).value_or(-1), 1);
  EXPECT_EQ(scalar("SELECT active FROM members"), 0);
  EXPECT_EQ(members::set_active(db_, "nobody", true).value_or(-1), 0);

  EXPECT_EQ(members::set_password(db_, "nobody", "").error().key, "member.password_required");
  EXPECT_EQ(members::set_password(db_, "nobody", "abc").error().key, "member.password_too_short");
  EXPECT_EQ(members::set_password(db_, "nobody", "long-enough").error().key, "member.not_found");
  ASSERT_TRUE(members::set_password(db_, id, "long-enough"));
  auto login = members::find_login(db_, "bob");
  ASSERT_TRUE(login && *login);
  // Inactive members may have their password changed; the verdict tells inactive, not accepted.
  EXPECT_EQ(members::verify_password(*login, "long-enough").verdict, members::Verdict::inactive);
}

TEST_F(MembersStore, AMemberWithAnOpenVoucherCannotBeDeletedUntilItIsUsedOrExpired) {
  const std::string id = add_member("bob");
  const std::string ticket = add_ticket(TicketRow().of(id));
  EXPECT_EQ(members::remove(db_, id).error().key, "member.has_open_vouchers");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM members"), 1);

  // Once its validity has passed unused, the sweep marks it expired and the member goes; the voucher stays.
  exec("UPDATE tickets SET expires_at = 10 WHERE id = '" + ticket + "'");
  EXPECT_EQ(members::remove(db_, id).value_or(-1), 1);
  EXPECT_EQ(rows("SELECT status, member_id, member_sale FROM tickets"), std::vector<std::string>{"expired|<null>|1"});
  EXPECT_EQ(members::remove(db_, id).value_or(-1), 0);
}

TEST_F(MembersStore, OnlySoldUntouchedActiveVouchersHoldAMember) {
  struct Case {
    TicketRow row;
    bool holds;
  } cases[] = {
      {TicketRow("active"), true},
      {TicketRow("inactive"), true},
      {TicketRow("active").used(50), false},
      {TicketRow("active").uses(1), false},
      {TicketRow("cancelled"), false},
      {TicketRow("used"), false},
      {TicketRow("pending").sold(std::nullopt), false},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.row.status);
    exec("DELETE FROM tickets; DELETE FROM members");
    const std::string id = add_member("bob");
    c.row.member_id = id;
    add_ticket(c.row);
    auto r = members::remove(db_, id);
    if (c.holds) {
      EXPECT_EQ(r ? std::string("<deleted>") : r.error().key, "member.has_open_vouchers");
    } else {
      EXPECT_EQ(r.value_or(-1), 1);
    }
  }
}

TEST_F(MembersStore, TheLoginFindsTheOldestMemberOfAFoldedNameAndChecksThePassword) {
  const std::string ipek = new_member("İpek", "pass-word");
  auto login = members::find_login(db_, "  IPEK ");
  ASSERT_TRUE(login && *login) << (login ? "none" : login.error().key);
  EXPECT_EQ((*login)->id, ipek);
  EXPECT_TRUE((*login)->active);

  struct Case {
    const char* typed;
    members::Verdict verdict;
  } cases[] = {
      {"pass-word", members::Verdict::accepted},
      {"pass-word ", members::Verdict::accepted},  // a trailing blank from a phone keyboard
      {"pass-wor", members::Verdict::invalid},
      {"PASS-WORD", members::Verdict::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto v = members::verify_password(*login, c.typed);
    EXPECT_EQ(v.verdict, c.verdict);
    EXPECT_EQ(v.member_id, c.verdict == members::Verdict::accepted ? std::optional<std::string>(ipek) : std::nullopt);
  }

  auto none = members::find_login(db_, "nobody");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(members::verify_password(*none, "pass-word").verdict, members::Verdict::invalid);
  // A stored text that is not a PHC string never matches.
  members::LoginRecord broken{"x", true, "not-a-hash"};
  EXPECT_EQ(members::verify_password(broken, "not-a-hash").verdict, members::Verdict::invalid);
}

// A name that does not exist costs the hashing a wrong password costs, also for a password typed with blanks
// around it, which a known name checks twice (as typed, then trimmed). The checks run on this thread, so its own
// processor time is what is measured; the two are timed in turn, each going first in turn, and the fastest of each
// counts, so that the machine's other work hits both alike. One check in place of two shows as about half.
TEST_F(MembersStore, AnUnknownNameCostsTheHashingOfAWrongPasswordAlsoWithBlanksAroundIt) {
  new_member("known", "pass-word");
  auto known = members::find_login(db_, "known");
  ASSERT_TRUE(known && *known);
  const std::optional<members::LoginRecord> unknown;
  auto timed_ms = [](const std::optional<members::LoginRecord>& record, const char* typed) {
    auto thread_ms = [] {
      timespec t{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    const double t0 = thread_ms();
    EXPECT_FALSE(members::verify_password(record, typed).member_id);
    return thread_ms() - t0;
  };
  for (const char* typed : {"wrong-guess", " wrong-guess "}) {
    SCOPED_TRACE(typed);
    double wrong = 1e9, none = 1e9;
    for (int i = 0; i < 8; ++i) {
      if (i % 2 == 0) {
        wrong = std::min(wrong, timed_ms(*known, typed));
        none = std::min(none, timed_ms(unknown, typed));
      } else {
        none = std::min(none, timed_ms(unknown, typed));
        wrong = std::min(wrong, timed_ms(*known, typed));
      }
    }
    EXPECT_GT(none, 0.7 * wrong) << "unknown " << none << " ms, wrong " << wrong << " ms";
  }
}

TEST_F(MembersStore, APasswordOfBlanksMustBeTypedExactly) {
  new_member("blank", "    ");
  auto login = members::find_login(db_, "blank");
  ASSERT_TRUE(login && *login);
  EXPECT_EQ(members::verify_password(*login, "    ").verdict, members::Verdict::accepted);
  EXPECT_EQ(members::verify_password(*login, "     ").verdict, members::Verdict::invalid);
}

TEST_F(MembersStore, TheCurrentTicketIsTheFirstOpenOneThatHasNotRunOut) {
  const std::string id = add_member("bob");
  const std::int64_t now = db::now();
  // In use since 90 minutes with 60 minutes: run out, though still "active" in the store.
  add_ticket(TicketRow().of(id).sold(now - 9000).used(now - 5400).minutes(60));
  const std::string next =
      add_ticket(TicketRow().of(id).sold(now - 100).expires(now + 86400).minutes(60));
  auto t = members::current_ticket(db_, id, now);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->id, next);

  // A used voucher without a duration never runs out by time.
  const std::string other = add_member("eve");
  const std::string endless = add_ticket(TicketRow().of(other).used(1).minutes(0));
  auto e = members::current_ticket(db_, other, now + 1000000);
  ASSERT_TRUE(e && *e);
  EXPECT_EQ((*e)->id, endless);

  auto none = members::current_ticket(db_, add_member("zoe"), now);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A member row planted by hand with a value of the wrong storage class fails the read naming the column.
TEST_F(MembersStore, ARowWithAValueOfTheWrongStorageClassFailsTheReadNamingTheColumn) {
  struct Case {
    const char* column;
    const char* value;
    const char* key;
  };
  const Case cases[] = {
      {"created_at", "'yesterday'", "column `created_at` holds a text where an integer is expected"},
      {"active", "0.5", "column `active` holds a real where an integer is expected"},
      {"full_name", "x'41'", "column `full_name` holds a blob where a text is expected"},
      {"phone", "x'00'", "column `phone` holds a blob where a text is expected"},
      {"username", "CAST(x'C0AF' AS TEXT)", "column `username` holds a text that is not UTF-8 where a text is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    exec("DELETE FROM members");
    const std::string id = add_member("ayla");
    exec(std::string("UPDATE members SET ") + c.column + " = " + c.value + " WHERE id = '" + id + "'");
    auto one = members::get(db_, id);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().key, c.key);
    auto all = members::list(db_, std::nullopt, true);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().key, c.key);
  }
}

}  // namespace
