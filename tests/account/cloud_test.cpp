// The cloud request core against the fake cloud: the error keys of every kind of answer, the answer limit for
// success and error answers, declared lengths that lie, HTTPS with verification and no redirects, the request
// time-out on the program's clock, and the sign-in calls' bodies and answers.
#include <future>

#include "account/cloud.hpp"
#include "account_support.hpp"

namespace {

namespace cloud = account::cloud;
using fakes::FakeCloud;

// Runs the cloud client over real HTTPS against a fake cloud that each test starts afresh, so
// stopping it or changing its answers touches no other test. A typical case scripts the answer for
// k_path, builds a call with call_to and lets outcome() block until the request ends; the fake's
// log then shows what really arrived. Because outcome() folds body and error key into one text, a
// table can list good and bad answers in one column. Choosing an error key, building the sign-in
// body and decoding its answer are tested without any network.
class CloudCore : public account_support::CloudTest {
 protected:
  // The outcome of one call as a text: the body, or "!" and the error key.
  std::string outcome(cloud::Call call, const account::cloud::ClientConfig* with = nullptr) {
    cloud::CloudClient c(runtime, with ? *with : config());
    auto r = run(cloud::request(c, std::move(call)));
    // The "!" keeps a body that happens to read "offline" apart from the error of that name.
    return r ? *r : "!" + r.error().key;
  }
  // The second argument is the key for a 401 that brings no usable code of its own. Sign-in has a
  // different one, invalid_credentials.
  static cloud::Call call_to(const std::string& path, const std::string& unauthorised = "session_expired") {
    cloud::Call c;
    c.method = cloud::Method::post;
    c.path = path;
    c.token = "tok";
    c.unauthorised_key = unauthorised;
    return c;
  }
};

const std::string k_path = "/v1/lumivane/test";

TEST(ErrorFromAnswer, ACloudCodeWinsOverTheStatusOnlyWhenWellFormed) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // 64 characters is the longest code accepted; the case with one more "a" falls back to http_400.
  const std::string k64(64, 'a');
  // A code counts only if it is a non-empty string of at most 64 characters; a space, a hyphen or
  // an accented letter spoils it, while capitals, digits and underscores pass. A body that names
  // "error" twice is not used either. Otherwise the status decides: 401 gives the caller's key,
  // 429 gives rate_limited, the others http_ and the number.
  const std::vector<Case> cases = {
      {401, R"({"error":"totp_required"})", "totp_required"},
      {401, R"({"error":"totp required"})", "invalid_credentials"},
      {401, "", "invalid_credentials"},
      {401, R"({"error":""})", "invalid_credentials"},
      {400, R"({"error":")" + k64 + R"("})", k64},
      {400, R"({"error":")" + k64 + R"(a"})", "http_400"},
      {400, R"({"error":"a-b"})", "http_400"},
      {400, R"({"error":"caf\u00e9"})", "http_400"},
      {400, R"({"error":5})", "http_400"},
      {400, R"({"error":"x","error":"y"})", "http_400"},
      {429, "slow down", "rate_limited"},
      {503, "", "http_503"},
      {403, R"(["error"])", "http_403"},
      {404, R"({"error":"Not_Found_2"})", "Not_Found_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(cloud::error_from_answer(c.status, c.body, "invalid_credentials"), c.expected);
  }
}

TEST_F(CloudCore, EveryKindOfAnswerGivesItsKey) {
  struct Case {
    std::string name;
    FakeCloud::Answer answer;
    std::string expected;
  };
  const std::string exact(cloud::k_answer_limit, 'x');
  const std::string code_body = R"({"error":"totp_required"})";
  // An error answer over the limit whose start carries a code: read only up to the limit, so the status decides.
  const std::string long_error = R"({"error":"totp_required","pad":")" + std::string(cloud::k_answer_limit, 'p') + "\"}";
  // Too long an answer is bad_answer only on a 2xx. On an error status the body is given up and
  // the status decides, so a 401 with a good code but a declared length of 2,000,000 still gives
  // session_expired. A body that ends before its declared length, 5 bytes of 100, counts as a
  // broken connection and gives offline. Exactly k_answer_limit bytes still pass; one more does
  // not.
  std::vector<Case> cases = {
      {"2xx body", {200, "hello"}, "hello"},
      {"204 empty", {204, ""}, ""},
      {"cloud code on 401", {401, code_body}, "!totp_required"},
      {"bare 401", {401, ""}, "!session_expired"},
      {"429 text", {429, "slow", "text/plain"}, "!rate_limited"},
      {"503", {503, "<html>"}, "!http_503"},
      {"403 array", {403, "[1]"}, "!http_403"},
      {"body of exactly the limit", {200, exact}, exact},
      {"declared 2,000,000 on 2xx", {200, "{}", "application/json", 2'000'000}, "!bad_answer"},
      {"declared 2,000,000 on 401 with a code", {401, code_body, "application/json", 2'000'000}, "!session_expired"},
      {"declared longer than sent", {200, "short", "application/json", 100}, "!offline"},
      {"chunked body one byte over", {200, exact + "x", "application/json", std::nullopt, true}, "!bad_answer"},
      {"chunked error body over the limit", {401, long_error, "application/json", std::nullopt, true},
       "!session_expired"},
      {"error body over the limit, declared", {429, long_error}, "!rate_limited"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round replaces the scripted answer for the same path.
    fake.set_answer(k_path, c.answer);
    EXPECT_EQ(outcome(call_to(k_path)), c.expected);
  }
}

TEST_F(CloudCore, OnlyVerifiedHttpsIsSpokenAndRedirectsAreNotFollowed) {
  // No trust in the test authority: the system's authorities do not know it.
  auto untrusted = config();
  untrusted.ca_pem.reset();
  EXPECT_EQ(outcome(call_to(k_path), &untrusted), "!offline");
  // Another authority's certificate.
  FakeCloud other;
  ASSERT_TRUE(other.start());
  // config() still trusts only the first fake's authority, so the second one's certificate fails
  // the check.
  auto mixed = config();
  mixed.base = other.url();
  EXPECT_EQ(outcome(call_to(k_path), &mixed), "!offline");
  // The handshake fails before any HTTP is spoken, so the bearer token never reaches the other
  // server.
  EXPECT_TRUE(other.log().empty());
  // Plain HTTP is refused before anything is sent.
  auto plain = config();
  plain.base = "http://127.0.0.1:" + std::to_string(fake.port());
  EXPECT_EQ(outcome(call_to(k_path), &plain), "!offline");
  // A redirect, to another scheme or not, is an answer of its own.
  FakeCloud::Answer moved{302, ""};
  moved.location = "http://127.0.0.1:" + std::to_string(fake.port()) + "/v1/lumivane/elsewhere";
  fake.set_answer(k_path, moved);
  EXPECT_EQ(outcome(call_to(k_path)), "!http_302");
  EXPECT_TRUE(fake.log_of("/v1/lumivane/elsewhere").empty());
  // Nothing listening.
  auto closed = config();
  // The port is read while the fake still runs; after stop() the same address has no listener.
  const int port = fake.port();
  fake.stop();
  closed.base = "https://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(outcome(call_to(k_path), &closed), "!offline");
}

TEST_F(CloudCore, AnAnswerThatTakesLongerThanTheRequestTimeOutOnTheProgramsClockIsOffline) {
  FakeCloud::Answer slow{200, "late"};
  // 120 s of real delay is far longer than this test waits, so the fake's answer can't be what
  // ends the request.
  slow.delay_ms = 120'000;
  fake.set_answer(k_path, slow);
  auto c = client();
  // run() blocks, so it needs its own thread. With the deferred policy it would not start until
  // get(), and wait_for would report neither timeout nor ready.
  auto pending = std::async(std::launch::async, [&] { return run(cloud::request(c, call_to(k_path))); });
  // The request must have reached the fake before the clock is moved. Moved earlier, the time-out
  // could start from the shifted time and not run out.
  ASSERT_TRUE(eventually([&] { return !fake.log_of(k_path).empty(); }));
  // Shows that the request is really waiting, so its end below is caused by the clock.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Only the program's clock jumps; the 10 s below are real time and merely bound the wait.
  clocks::shift(31);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "offline");
  fake.stop();  // releases the held answer
}

TEST_F(CloudCore, TheBearerAndTheJsonBodyAreSentAsGiven) {
  fake.set_answer(k_path, {200, "{}"});
  auto call = call_to(k_path);
  call.body = Json{{"b", 1}};
  // outcome() takes the call by value, so the same object can be changed and sent again below.
  EXPECT_EQ(outcome(call), "{}");
  call.token.reset();
  call.body.reset();
  call.method = cloud::Method::get;
  EXPECT_EQ(outcome(call), "{}");
  auto seen = fake.log_of(k_path);
  // Must be an ASSERT, as both log entries are indexed below.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"b":1})");
  EXPECT_EQ(seen[1].method, "GET");
  // Without a token no Authorization header is sent; the log gives an empty text for it.
  EXPECT_EQ(seen[1].header("Authorization"), "");
  EXPECT_EQ(seen[1].body, "");
}

TEST(LoginBody, TrimsTheEmailAndTheCodeButNeverThePassword) {
  // The trailing U+00A0 goes from the email, while the spaces around the password are kept, since
  // they may be part of it.
  EXPECT_EQ(json::dump(cloud::login_body(" a@b.c\u00a0", "  pw ", std::nullopt, "Dev")),
            R"({"email":"a@b.c","password":"  pw ","device_name":"Dev"})");
  // A code of white space only is treated as none: the totp member is left out, not sent empty.
  EXPECT_EQ(json::dump(cloud::login_body("a@b.c", "pw", std::string(" \t "), "Dev")),
            R"({"email":"a@b.c","password":"pw","device_name":"Dev"})");
  EXPECT_EQ(json::dump(cloud::login_body("a@b.c", "pw", std::string(" 123456 "), "Dev")),
            R"({"email":"a@b.c","password":"pw","device_name":"Dev","totp":"123456"})");
}

TEST(LoginAnswer, DecodesOnlyTheRecordItNeeds) {
  struct Case {
    std::string text;
    bool ok;
    std::string name;
  };
  // Unknown members are ignored and a missing name reads as empty, but a name of null is refused.
  // So are expires_at as a string, a repeated token and text after the closing brace.
  const std::vector<Case> cases = {
      {R"({"token":"t","expires_at":5,"account":{"email":"e","name":"N"},"more":[1]})", true, "N"},
      {R"({"token":"t","expires_at":5,"account":{"email":"e"}})", true, ""},
      {R"({"token":"t","expires_at":5,"account":{"email":"e","name":null}})", false, ""},
      {R"({"token":"t","expires_at":5})", false, ""},
      {R"({"token":"t","expires_at":"5","account":{"email":"e"}})", false, ""},
      {R"({"token":"t","token":"u","expires_at":5,"account":{"email":"e"}})", false, ""},
      {R"({"token":"t","expires_at":5,"account":{"email":"e"}} x)", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = cloud::LoginAnswer::from_text(c.text);
    // Stops on a mismatch, so the branch below always fits the case.
    ASSERT_EQ(r.has_value(), c.ok);
    if (r) {
      EXPECT_EQ(r->account.name, c.name);
    } else {
      EXPECT_EQ(r.error().key, "bad_answer");
    }
  }
}

TEST_F(CloudCore, SignInAndSignOutSpeakTheProtocol) {
  auto c = client();
  auto wrong = run(cloud::login(c, std::string(account_support::k_email), "nope", std::nullopt, "Dev"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().key, "invalid_credentials");
  // The stored password has a space at both ends, so this sign-in works only if it travels
  // untrimmed. The email is sent with spaces and capitals, and the answer gives it back as
  // registered.
  auto ok = run(cloud::login(c, " OWNER@venue.example ", account_support::k_password, std::nullopt, "Dev"));
  ASSERT_TRUE(ok) << ok.error().key;
  EXPECT_EQ(ok->account.email, account_support::k_email);
  EXPECT_EQ(ok->account.name, "Venue Owner");
  EXPECT_TRUE(fake.token_valid(ok->token));
  EXPECT_TRUE(run(cloud::logout(c, ok->token)));  // answered 204 without a body
  EXPECT_FALSE(fake.token_valid(ok->token));
  // The token was ended by the first sign-out, so the second gets a 401 and the key for a lost
  // session.
  auto again = run(cloud::logout(c, ok->token));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().key, "session_expired");
}

TEST_F(CloudCore, GuestSalesPathsAreBuiltFromCheckedNamesAndQueries) {
  auto c = client();
  // The token is issued directly, valid for a day, so no sign-in request gets into the log that is
  // counted below.
  const auto token = fake.issue_token(account_support::k_email, FakeCloud::now_secs() + 86400);
  EXPECT_TRUE(run(cloud::guest_sales_get(c, token, "settled", "")));
  EXPECT_TRUE(run(cloud::guest_sales_get(c, token, "config", "&refresh=true")));
  EXPECT_TRUE(run(cloud::guest_sales_get(c, token, "status", "&order_refs=0123456789abcdef0123456789abcdef,ab12")));
  auto log = fake.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, "/v1/lumivane/guest-sales/settled");
  EXPECT_EQ(log[0].query, "");
  EXPECT_EQ(log[1].path, "/v1/lumivane/guest-sales/config");
  // The leading "&" of the argument doesn't appear in the query that arrives.
  EXPECT_EQ(log[1].query, "refresh=true");
  EXPECT_EQ(log[2].query, "order_refs=0123456789abcdef0123456789abcdef,ab12");

  // Texts that would change the path or the query are refused before anything is sent.
  fake.clear_log();
  // The name may not be empty or carry path steps or a "?". The query is either empty or a run of
  // "&name=value" parts: a missing "&", a part without "=", an empty name, a space, "%" or "#" is
  // refused. The log was cleared just above, so the check that it is empty covers these calls
  // alone.
  for (const auto& [name, query] : std::vector<std::pair<std::string, std::string>>{
           {"../auth/logout", ""}, {"config?x=1", ""}, {"config", "refresh=true"}, {"config", "&refresh=true&x"},
           {"config", "&a=b c"}, {"config", "&a=%2F"}, {"config", "&a=b#c"}, {"", ""}, {"status", "&=1"}}) {
    SCOPED_TRACE(name + " " + query);
    auto r = run(cloud::guest_sales_get(c, token, name, query));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "invalid_request");
  }
  // A POST name is held to the same rule, here with path steps in its middle.
  auto post = run(cloud::guest_sales_post(c, token, "ack/../../auth/logout", Json::object()));
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().key, "invalid_request");
  EXPECT_TRUE(fake.log().empty());

  // A 2xx that is not JSON.
  fake.set_answer("/v1/lumivane/guest-sales/config", {200, "<html>"});
  // The request core hands back any 2xx body as text, as with "hello" in the table above; it is
  // this layer that insists on JSON.
  auto bad = run(cloud::guest_sales_get(c, token, "config", ""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key, "bad_answer");
}

}  // namespace
