// The account state: what start-up restores, the sign-in record, the token store and its expected-token rule,
// and the renewal checks against the fake cloud.
#include <future>

#include "account_support.hpp"

namespace {

using account::Session;
using account::Token;
using fakes::FakeCloud;

// The tests prepare the stored records, call start() to build the state from them, then compare
// the state in memory with what kv and secrets find in the database. Records meant for start-up
// must be written before start().
class AccountStateTest : public account_support::CloudTest {
 protected:
  // Writes the token in the enciphered form that start-up expects, without going through an
  // account state.
  void store_token(const Token& t) {
    ASSERT_TRUE(secrets::write(peek, "account_token_enc", json::dump(t.to_json())));
  }
  std::vector<std::pair<std::string, Json>> changes() {
    std::vector<std::pair<std::string, Json>> out;
    for (auto& e : host.events()) {
      if (e.first == "account://changed") out.push_back(e);
    }
    return out;
  }
};

TEST_F(AccountStateTest, StartUpRestoresWhatItCanAndASignedInSessionWithoutItsTokenComesBackLost) {
  struct Case {
    std::string name;
    std::optional<std::string> session_text;
    bool store_a_token;
    std::optional<std::string> token_text;  // stored in the clear where a record is expected
    bool signed_in;
    bool lost;
    bool token;
  };
  const std::string in = R"({"signed_in":true,"lost":false,"email":"o@v.x","name":"O"})";
  // An unreadable session counts as signed out. A readable one that says signed in is kept even if
  // its token is missing or unreadable, but comes back lost, so the owner is still known and has
  // to sign in again.
  const std::vector<Case> cases = {
      {"empty kv", std::nullopt, false, std::nullopt, false, false, false},
      {"not JSON", "{nope", false, std::nullopt, false, false, false},
      {"wrong type", R"({"signed_in":"yes"})", false, std::nullopt, false, false, false},
      {"signed in with its token", in, true, std::nullopt, true, false, true},
      {"signed in, no token", in, false, std::nullopt, true, true, false},
      {"signed in, token not enciphered", in, false, R"({"token":"t","expires_at":1})", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so both records are removed first; otherwise a case without a
    // token would find the one stored before it.
    ASSERT_TRUE(db::kv_delete(peek, "account_session"));
    ASSERT_TRUE(db::kv_delete(peek, "account_token_enc"));
    if (c.session_text) set_kv("account_session", *c.session_text);
    // Thirty days is well beyond the seven days within which a renewal is due, so no refresh
    // interferes.
    if (c.store_a_token) store_token(Token{"tok-1", FakeCloud::now_secs() + 86400 * 30});
    if (c.token_text) set_kv("account_token_enc", *c.token_text);
    auto& s = start();
    const Session status = account::status(s);
    EXPECT_EQ(status.signed_in, c.signed_in);
    EXPECT_EQ(status.lost, c.lost);
    EXPECT_EQ(account::current_token(s).has_value(), c.token);
    // A bad stored text stays until the next write replaces it.
    EXPECT_EQ(kv("account_session"), c.session_text);
  }
  // Coming back lost is found out by reading the status; start-up itself announces nothing.
  EXPECT_TRUE(host.events().empty());
}

#ifdef LUMIVANE_TEST_HOOKS  // another machine's id is a test hook
TEST_F(AccountStateTest, ATokenStoredOnAnotherMachineIsNotReadHere) {
  set_kv("account_session", R"({"signed_in":true,"email":"o@v.x"})");
  // The override holds only while the token is written and is lifted before start(), so the record
  // is sealed under one machine id and read under another. The result is the same as for a missing
  // token: signed in, but lost.
  platform::override_machine_id_for_tests("another-machine");
  store_token(Token{"tok-1", 1});
  platform::override_machine_id_for_tests(std::nullopt);
  auto& s = start();
  EXPECT_TRUE(account::status(s).signed_in);
  EXPECT_TRUE(account::status(s).lost);
  EXPECT_FALSE(s.with_token([](std::optional<Token>& t) { return t.has_value(); }));
}
#endif  // LUMIVANE_TEST_HOOKS

TEST_F(AccountStateTest, ASignInToAnotherAccountStartsFromACleanRecordAndTheSameAccountKeepsIt) {
  auto& s = start();
  account::apply_login(s, "Owner@Venue.x", "");
  s.with_session([](Session& r) {
    r.last_sync_at = 77;
    r.last_error = "offline";
  });
  // The same address in other capitals is the same account: last_sync_at stays 77, while the email
  // takes the new spelling and the name is filled in.
  account::apply_login(s, "owner@venue.X", "Owner");
  Session same = account::status(s);
  EXPECT_EQ(same.email, "owner@venue.X");
  EXPECT_EQ(same.name, "Owner");
  EXPECT_EQ(same.last_sync_at, 77);
  EXPECT_EQ(same.last_error, std::nullopt);  // a sign-in clears the last error
  account::apply_login(s, "other@venue.x", "");
  Session other = account::status(s);
  EXPECT_TRUE(other.signed_in);
  // An empty name is recorded as none, and "Owner" from the previous account must not shine
  // through.
  EXPECT_EQ(other.name, std::nullopt);
  EXPECT_EQ(other.last_sync_at, std::nullopt);
}

TEST_F(AccountStateTest, TheTokenIsUsableOnlyWhileSignedInAndNotLost) {
  auto& s = start();
  ASSERT_TRUE(run(account::persist_token(s, Token{"t1", 10}, std::nullopt)));
  // The token is in the store, but nobody is signed in yet, so it is not handed out.
  EXPECT_FALSE(account::current_token(s));
  account::apply_login(s, "a@b.c", "A");
  EXPECT_EQ(account::current_token(s)->token, "t1");
  s.with_session([](Session& r) { r.lost = true; });
  EXPECT_FALSE(account::current_token(s));
}

TEST_F(AccountStateTest, TheTokenStoreKeepsTheTokenEncipheredAndHonoursTheExpectedToken) {
  auto& s = start();
  ASSERT_TRUE(run(account::persist_token(s, Token{"secret-token-1", 10}, std::nullopt)));
  auto stored = kv("account_token_enc");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("secret-token"), std::string::npos);
  EXPECT_EQ(*Token::from_text(*secrets::read(peek, "account_token_enc")), (Token{"secret-token-1", 10}));

  // A renewal that expected another token (a sign-out or sign-in came first) writes nothing.
  ASSERT_TRUE(run(account::persist_token(s, Token{"renewed", 20}, std::string("older"))));
  EXPECT_EQ(kv("account_token_enc"), stored);
  // No token means removal, and no expected token means without condition.
  ASSERT_TRUE(run(account::persist_token(s, std::nullopt, std::nullopt)));
  EXPECT_FALSE(kv("account_token_enc"));
  // The expected token was right once, but it has been removed, and an empty store matches no
  // expected token. A late renewal therefore cannot bring a token back after a sign-out.
  ASSERT_TRUE(run(account::persist_token(s, Token{"renewed", 20}, std::string("secret-token-1"))));
  EXPECT_FALSE(kv("account_token_enc"));
  EXPECT_FALSE(s.with_token([](std::optional<Token>& t) { return t.has_value(); }));

  // A failed write leaves memory as it was.
  ASSERT_TRUE(run(account::persist_token(s, Token{"kept", 30}, std::nullopt)));
  poison_db();
  auto failed = run(account::persist_token(s, Token{"new", 40}, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().key, "database unavailable");
  // The database is written before memory changes, so after the failure both still agree on
  // "kept".
  EXPECT_EQ(s.with_token([](std::optional<Token>& t) { return t->token; }), "kept");
}

class Renewal : public AccountStateTest {
 protected:
  // Signed in with a token the fake knows, expiring `in_secs` from now.
  account::AccountState& signed_in(std::int64_t in_secs) {
    auto& s = start();
    token = fake.issue_token(account_support::k_email, clocks::wall_now_secs() + in_secs);
    EXPECT_TRUE(run(account::persist_token(s, Token{token, clocks::wall_now_secs() + in_secs}, std::nullopt)));
    account::apply_login(s, account_support::k_email, "");
    return s;
  }
  // The token most recently issued by signed_in(); a test calling that twice finds only the second
  // one here.
  std::string token;
};

TEST_F(Renewal, ATokenExpiringWithinSevenDaysIsRenewedAndExactlySevenDaysIsNot) {
  // Seven days are 7 × 86,400 = 604,800 seconds. Sixty seconds more leave the token outside the
  // window even if the test runs slowly.
  auto& s = signed_in(604'800 + 60);
  account::RenewalTimes times;
  // The clock may tick between the two readings: give the boundary case a margin on the far side.
  EXPECT_EQ(run(account::renewal_check(s, times)), times.every);
  EXPECT_TRUE(fake.log_of("/v1/lumivane/auth/refresh").empty());

  // 604,794 seconds is six seconds inside the window, so this token is due. The state is built
  // afresh, and t stands for the new one.
  auto& t = signed_in(604'799 - 5);
  fake.set_next_expiry(FakeCloud::now_secs() + 90 * 86400);
  EXPECT_EQ(run(account::renewal_check(t, times)), times.every);
  auto calls = fake.log_of("/v1/lumivane/auth/refresh");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + token);
  auto now = account::current_token(t);
  ASSERT_TRUE(now);
  // The token in memory is a new one, the cloud accepts it, and the stored record holds the same,
  // so a restart would not fall back to the old token.
  EXPECT_NE(now->token, token);
  EXPECT_TRUE(fake.token_valid(now->token));
  EXPECT_EQ(*Token::from_text(*secrets::read(peek, "account_token_enc")), *now);
  EXPECT_TRUE(account::status(t).last_sync_at.has_value());
  // A successful renewal records its time in last_sync_at but is not announced to the front end.
  EXPECT_TRUE(host.events().empty());
}

TEST_F(Renewal, ARefusedTokenMakesTheSessionLostOnceAndOtherFailuresRetrySooner) {
  auto& s = signed_in(3600);
  account::RenewalTimes times;
  fake.set_answer("/v1/lumivane/auth/refresh", {503, ""});
  // A 503 says nothing about the token: the session stays usable, the error is recorded and the
  // next check comes after the shorter retry interval.
  EXPECT_EQ(run(account::renewal_check(s, times)), times.retry);
  EXPECT_FALSE(account::status(s).lost);
  EXPECT_EQ(account::status(s).last_error, "http_503");
  // With the canned 503 gone the fake judges the token itself, which the revocation below relies
  // on.
  fake.clear_answer("/v1/lumivane/auth/refresh");

  fake.revoke(token);
  // The refusal is final, so the ordinary interval is returned: trying again sooner could not
  // help.
  EXPECT_EQ(run(account::renewal_check(s, times)), times.every);
  const Session lost = account::status(s);
  EXPECT_TRUE(lost.signed_in);
  EXPECT_TRUE(lost.lost);
  EXPECT_EQ(Session::from_text(*kv("account_session"))->lost, true);
  // One event for becoming lost, carrying the same record as the status. The second check below
  // must not add another.
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0].second, lost.to_json());
  // Lost: nothing more to renew, nothing more sent.
  fake.clear_log();
  EXPECT_EQ(run(account::renewal_check(s, times)), times.every);
  EXPECT_TRUE(fake.log().empty());
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(Renewal, ARenewalThatEndsAfterASignOutDoesNotBringTheTokenBack) {
  auto& s = signed_in(3600);
  // The answer is a success that would be stored if nothing had changed meanwhile. It is held
  // until release_holds().
  FakeCloud::Answer slow{200, R"({"token":"late","expires_at":99999999999})"};
  slow.delay_ms = 60'000;
  fake.set_answer("/v1/lumivane/auth/refresh", slow);
  auto pending = std::async(std::launch::async, [&] { return run(account::renewal_check(s, account::RenewalTimes{})); });
  // The sign-out must fall after the request has left with the old token, so the test waits until
  // the fake has logged it.
  ASSERT_TRUE(eventually([&] { return !fake.log_of("/v1/lumivane/auth/refresh").empty(); }));
  // The sign-out's part of the state: the session cleared and the token removed.
  account::clear_session(s);
  ASSERT_TRUE(run(account::persist_token(s, std::nullopt, std::nullopt)));
  fake.release_holds();  // the renewed token arrives now
  // Waits for the renewal to finish completely; checking earlier could pass simply because the
  // late token had not been handled yet.
  pending.get();
  EXPECT_FALSE(kv("account_token_enc"));
  EXPECT_FALSE(s.with_token([](std::optional<Token>& t) { return t.has_value(); }));
}

TEST_F(Renewal, TheTaskChecksShortlyAfterStartUp) {
  // Both records are written before start(), because the task works from what start-up restores.
  // An expiry one hour away is well inside seven days, so the first check has a renewal to make.
  set_kv("account_session", R"({"signed_in":true,"email":"owner@venue.example"})");
  token = fake.issue_token(account_support::k_email, clocks::wall_now_secs() + 3600);
  store_token(Token{token, clocks::wall_now_secs() + 3600});
  account::RenewalTimes times;
  // The first check is due two seconds in on the test clock, and shifting it by three passes that
  // point. The 20 ms tick lets the task notice the shift quickly.
  times.first = std::chrono::seconds(2);
  times.tick = std::chrono::milliseconds(20);
  auto& s = start(times);
  clocks::shift(3);
  ASSERT_TRUE(eventually([&] { return !fake.log_of("/v1/lumivane/auth/refresh").empty(); }));
  // The fake logs the request before the answer is back and stored, so the new token needs a wait
  // of its own.
  ASSERT_TRUE(eventually([&] { return account::current_token(s) && account::current_token(s)->token != token; }));
}

}  // namespace
