// The guest-sales wrappers: the account's token on every call, nothing sent while signed out or lost, one retry
// when the token changed during the call, and the session marked lost when the current token is refused.
#include <future>

#include "account/guest_sales.hpp"
#include "account_support.hpp"

namespace {

using account::Session;
using account::Token;
using fakes::FakeCloud;

const std::string k_config = "/v1/lumivane/guest-sales/config";

// The wrappers are called directly on the account state, without dispatcher or cashier. token
// holds what signed_in() issued, so a test can compare it with the Authorization header the fake
// received.
class GuestSales : public account_support::CloudTest {
 protected:
  // A stored token counts only while the session is signed in, so both steps are needed:
  // persist_token puts the token in the store and apply_login marks the session. The expiry lies
  // 86,400 seconds, one day, ahead.
  account::AccountState& signed_in() {
    auto& s = start();
    token = fake.issue_token(account_support::k_email, FakeCloud::now_secs() + 86400);
    EXPECT_TRUE(run(account::persist_token(s, Token{token, FakeCloud::now_secs() + 86400}, std::nullopt)));
    account::apply_login(s, account_support::k_email, "");
    return s;
  }
  // Gives the answer's JSON text, or the error key after "!", so either outcome can be checked
  // with one comparison.
  std::string key_of(const Result<Json>& r) { return r ? json::dump(*r) : "!" + r.error().key; }
  std::string token;
};

TEST_F(GuestSales, NothingIsSentWhileSignedOutOrLost) {
  auto& s = start();
  EXPECT_EQ(key_of(run(account::guest_sales_get(s, "config", ""))), "!not_signed_in");
  // A token is stored and the account signed in first, so the second refusal can come only from
  // the lost flag and not from a missing token.
  ASSERT_TRUE(run(account::persist_token(s, Token{"t", 1}, std::nullopt)));
  account::apply_login(s, "a@b.c", "");
  s.with_session([](Session& r) { r.lost = true; });
  EXPECT_EQ(key_of(run(account::guest_sales_post(s, "ack", Json::object()))), "!not_signed_in");
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(GuestSales, CallsCarryTheTokenAndGiveTheAnswersJson) {
  auto& s = signed_in();
  fake.set_guest_body("checkout", R"({"checkout_url":"https://pay.example/x","charge_id":7})");
  EXPECT_EQ(key_of(run(account::guest_sales_post(s, "checkout", Json{{"order_ref", "ab"}}))),
            R"({"checkout_url":"https://pay.example/x","charge_id":7})");
  auto sent = fake.log_of("/v1/lumivane/guest-sales/checkout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(sent[0].body, R"({"order_ref":"ab"})");
  // The extra query is passed with a leading "&", yet the cloud sees "order_refs=ab,cd" without
  // it. A space in the query is refused as invalid_request rather than escaped.
  EXPECT_EQ(key_of(run(account::guest_sales_get(s, "status", "&order_refs=ab,cd"))), R"({"charges":[]})");
  EXPECT_EQ(fake.log_of("/v1/lumivane/guest-sales/status").at(0).query, "order_refs=ab,cd");
  EXPECT_EQ(key_of(run(account::guest_sales_get(s, "config", "&x=a b"))), "!invalid_request");
}

TEST_F(GuestSales, ARefusedCurrentTokenMakesTheSessionLostAndStoresIt) {
  auto& s = signed_in();
  // The two bodies are a bare 401 and one that names its error. Both must end in the same key and
  // a lost session.
  for (const std::string body : {"", R"({"error":"session_expired"})"}) {
    SCOPED_TRACE(body);
    // The previous pass left the session lost, and a lost session sends nothing, so the flag is
    // lifted before the next request.
    s.with_session([](Session& r) { r.lost = false; });
    fake.set_answer(k_config, {401, body});
    fake.clear_log();
    EXPECT_EQ(key_of(run(account::guest_sales_get(s, "config", ""))), "!session_expired");
    EXPECT_EQ(fake.log().size(), 1u);  // no retry: the token did not change
    EXPECT_TRUE(account::status(s).lost);
    // Lost does not mean signed out: signed_in stays true, and the stored record carries the lost
    // flag as well, so it outlives a restart.
    EXPECT_TRUE(account::status(s).signed_in);
    EXPECT_TRUE(Session::from_text(*kv("account_session"))->lost);
  }
  // The wrapper itself emits no event when it marks the session lost. The call after this is
  // stopped before it reaches the cloud.
  EXPECT_TRUE(host.events().empty());
  EXPECT_EQ(key_of(run(account::guest_sales_get(s, "config", ""))), "!not_signed_in");
}

TEST_F(GuestSales, OtherErrorsAreGivenAtOnceWithoutRetryOrChange) {
  auto& s = signed_in();
  // With an empty body the key comes from the status alone: 429 has a key of its own, while 503
  // becomes "http_503".
  for (auto [status, expected] : std::vector<std::pair<int, std::string>>{{429, "!rate_limited"}, {503, "!http_503"}}) {
    fake.set_answer(k_config, {status, ""});
    fake.clear_log();
    EXPECT_EQ(key_of(run(account::guest_sales_get(s, "config", ""))), expected);
    EXPECT_EQ(fake.log().size(), 1u);
  }
  // A 200 whose body is not JSON is an error too, but it says nothing about the token, so the
  // session must not become lost.
  fake.set_answer(k_config, {200, "not json"});
  EXPECT_EQ(key_of(run(account::guest_sales_get(s, "config", ""))), "!bad_answer");
  EXPECT_FALSE(account::status(s).lost);
}

TEST_F(GuestSales, ATokenReplacedDuringTheCallIsUsedForOneRetry) {
  auto& s = signed_in();
  // The 401 is held for up to 60,000 ms, in practice until release_holds(). times = 1 limits it to
  // the first request, so the retry gets the fake's ordinary answer.
  FakeCloud::Answer refused{401, ""};
  refused.delay_ms = 60'000;
  refused.times = 1;
  fake.set_answer(k_config, refused);
  auto pending = std::async(std::launch::async, [&] { return run(account::guest_sales_get(s, "config", "")); });
  // The token may be replaced only once the first request is at the cloud; replaced earlier, that
  // request would already carry the new token and there would be no retry to see.
  ASSERT_TRUE(eventually([&] { return fake.log_of(k_config).size() == 1; }));
  // A new sign-in replaces the token while the first request waits.
  const auto fresh = fake.issue_token(account_support::k_email, FakeCloud::now_secs() + 86400);
  // nullopt as the expected token replaces whatever is stored, as a sign-in does.
  ASSERT_TRUE(run(account::persist_token(s, Token{fresh, FakeCloud::now_secs() + 86400}, std::nullopt)));
  fake.release_holds();  // 401 to the old token
  auto r = pending.get();
  EXPECT_TRUE(r) << r.error().key;
  auto sent = fake.log_of(k_config);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + fresh);
  EXPECT_FALSE(account::status(s).lost);
}

TEST_F(GuestSales, ARetryThatIsRefusedTooMarksTheNewTokenLost) {
  auto& s = signed_in();
  FakeCloud::Answer held{401, ""};
  held.delay_ms = 60'000;
  held.times = 1;
  fake.set_answer(k_config, held);
  FakeCloud::Answer refused{401, ""};
  refused.times = 1;
  // The held 401 serves the first request and this queued one the retry, so both are refused.
  fake.queue_answer(k_config, refused);
  auto pending = std::async(std::launch::async, [&] { return run(account::guest_sales_get(s, "config", "")); });
  ASSERT_TRUE(eventually([&] { return fake.log_of(k_config).size() == 1; }));
  ASSERT_TRUE(run(account::persist_token(s, Token{"renewed-token", 1}, std::nullopt)));
  fake.release_holds();
  auto r = pending.get();
  EXPECT_EQ(key_of(r), "!session_expired");
  auto sent = fake.log_of(k_config);
  // Two requests and no third: the token did change during the first call, but a refused retry
  // ends the matter and marks the session lost.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer renewed-token");
  EXPECT_TRUE(account::status(s).lost);
}

}  // namespace
