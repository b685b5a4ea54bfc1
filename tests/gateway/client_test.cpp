/*
 * Drives the application's gateway client against a fake gateway over real TLS connections and
 * checks what arrives on the other side. Most tests make a Gateway, which holds the session, the
 * certificate pin and the rejected flag, send requests through it, and then compare the answer or
 * error key with the fake's log and its counts of logins and handshakes. A request without a
 * session signs in first, and one that meets a 401 signs in again and is sent once more. Clearing
 * the log does not reset the counts, so a login count includes the first sign-in unless the
 * counters were reset too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "gateway_support.hpp"

namespace {

using fakes::FakeGateway;
using gateway_support::ClientTest;

// A bare IPv6 address has colons of its own, so it needs brackets before a port can follow. An
// address already in brackets is taken as written: without a port it gets none, unlike a bare one.
// Surrounding white space is dropped, including the no-break space and the ideographic space that
// a pasted address may bring.
TEST(BaseUrl, AddsTheDefaultPortAndBracketsBareIpv6) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.168.1.20", "https://192.168.1.20:8443"},
      {"10.0.0.5:9443", "https://10.0.0.5:9443"},
      {"fe80::1", "https://[fe80::1]:8443"},
      {"[fe80::1]:8443", "https://[fe80::1]:8443"},
      {"[fe80::1]", "https://[fe80::1]"},
      {"gateway.local", "https://gateway.local:8443"},
      {"  10.0.0.5 \t", "https://10.0.0.5:8443"},
      {"\u00A010.0.0.5\u3000", "https://10.0.0.5:8443"},
  };
  for (const auto& [address, url] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(gateway::base_url(address), url);
  }
  // The base ends without a slash, because request paths bring their own.
  EXPECT_EQ(gateway::base_url("10.0.0.5") + "/api/status", "https://10.0.0.5:8443/api/status");
}

// A body has to be JSON from start to end: valid JSON with text after it is given whole, as a
// string. Each byte that is not valid UTF-8 becomes U+FFFD, so the text can still be put in a JSON
// value; in the last case 0xE9 and 0xFF each turn into the three bytes EF BF BD.
TEST(ReadJson, GivesNullForEmptyTheValueForJsonAndTextOtherwise) {
  struct Case {
    std::string body;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"", Json(nullptr)},
      {R"({"b":1,"a":[true]})", Json::parse(R"({"b":1,"a":[true]})")},
      {"42", Json(42)},
      {"<html>Bad gateway</html>", Json("<html>Bad gateway</html>")},
      {"{\"a\":1} trailing", Json("{\"a\":1} trailing")},
      {std::string("caf\xE9 \xFF", 6), Json("caf\xEF\xBF\xBD \xEF\xBF\xBD")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto [status, value] = gateway::read_json(gateway::Response{503, c.body, {}});
    // An error status does not stop the body from being read, and it passes through unchanged.
    EXPECT_EQ(status, 503);
    EXPECT_EQ(value, c.expected);
  }
}

TEST_F(ClientTest, TheFirstRequestSignsInOnceAndLaterOnesReuseTheSession) {
  auto gw = make_gateway();
  for (int i = 0; i < 3; ++i) {
    auto r = get(gw);
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(fake.logins(), 1);
  auto log = fake.log();
  // One sign-in and three requests. The sign-in carries no Authorization header, as there is no
  // session yet.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].path, "/api/auth/login");
  EXPECT_EQ(log[0].authorization, "");
  EXPECT_EQ(Json::parse(log[0].body), Json::parse(R"({"username":"admin","password":"gateway-secret"})"));
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].authorization, "Bearer " + *gw->session());
}

TEST_F(ClientTest, AnExpiredSessionCausesExactlyOneReloginAndOneResend) {
  auto gw = make_gateway();
  ASSERT_TRUE(get(gw));
  // Copied before the expiry, since the sign-in during the next request replaces the session held
  // by the gateway.
  const auto old_session = *gw->session();
  fake.expire_sessions();
  fake.clear_log();
  auto r = get(gw);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->status, 200);
  auto log = fake.log();
  // The refused request, the sign-in and the resend, in that order. The resend has to carry the
  // new session, or it would meet the same 401.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].authorization, "Bearer " + old_session);
  EXPECT_EQ(log[1].path, "/api/auth/login");
  EXPECT_EQ(log[2].authorization, "Bearer " + *gw->session());
  EXPECT_NE(*gw->session(), old_session);
  EXPECT_EQ(fake.logins(), 2);
}

// The path answers 401 whatever session is sent, so signing in again cannot help. The client must
// stop after one resend instead of going round for ever. The rejected flag stays clear because the
// sign-in itself succeeded.
TEST_F(ClientTest, ASecond401IsGivenToTheCaller) {
  auto gw = make_gateway();
  fake.set_answer("/api/portal/sessions", {401, R"({"error":"authentication_required"})"});
  auto r = get(gw, "/api/portal/sessions");
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->status, 401);
  // The first sign-in, the request, one re-login, one resend.
  EXPECT_EQ(fake.logins(), 2);
  EXPECT_EQ(fake.log_of("/api/portal/sessions").size(), 2u);
  EXPECT_FALSE(gw->rejected());
}

// All twenty requests start with the same expired session. One of them signs in, and the others
// must wait for it and use its session. Signing in once per request would bring the login count to
// 21 instead of 2.
TEST_F(ClientTest, TwentyConcurrent401sCauseOneSignIn) {
  auto gw = make_gateway();
  ASSERT_TRUE(get(gw));
  const auto stale = "Bearer " + *gw->session();
  fake.expire_sessions();
  fake.clear_log();
  // The re-login is held at the gateway long enough for every request to have met its 401.
  fake.set_stall("/api/auth/login", std::chrono::milliseconds(300));
  std::vector<std::future<Result<gateway::Response>>> answers;
  for (int i = 0; i < 20; ++i) {
    // The requests are started without waiting for any of them, so they overlap on the runtime's
    // threads while this thread collects the answers below.
    answers.push_back(asio::co_spawn(runtime.io(), gateway::request(gw, "GET", "/api/auth/session"), asio::use_future));
  }
  for (auto& a : answers) {
    auto r = a.get();
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(fake.logins(), 2);  // the first sign-in and one re-login
  int stale_sends = 0;
  int fresh_sends = 0;
  for (const auto& e : fake.log_of("/api/auth/session")) {
    if (e.authorization == stale) ++stale_sends;
    if (e.authorization == "Bearer " + *gw->session()) ++fresh_sends;
  }
  // Each request was sent exactly twice: once with the old session and once with the one that all
  // of them share.
  EXPECT_EQ(stale_sends, 20);
  EXPECT_EQ(fresh_sends, 20);
}

// The first failure tells the reason, login_locked, and sets the rejected flag. From then on
// requests fail at once with login_rejected, so automatic attempts cannot prolong a lock at the
// gateway.
TEST_F(ClientTest, ALockedSignInIsLoginLockedThenRejectedWithoutTrafficUntilADirectSignIn) {
  auto gw = make_gateway();
  fake.set_answer("/api/auth/login", {429, R"({"error":"too_many_attempts"})"});
  auto first = get(gw);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().key, "login_locked");
  EXPECT_TRUE(gw->rejected());
  const auto traffic = fake.log().size();
  const auto handshakes = fake.handshakes();
  for (int i = 0; i < 3; ++i) {
    auto again = get(gw);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().key, "login_rejected");
  }
  EXPECT_EQ(fake.log().size(), traffic);
  // The log holds only requests that arrived, so the handshake count is needed to show that no
  // connection was opened either.
  EXPECT_EQ(fake.handshakes(), handshakes);
  // A sign-in the user starts (reauthenticate, connect) is not blocked by the flag, and clears it.
  fake.clear_answer("/api/auth/login");
  ASSERT_TRUE(runtime.block_on(gateway::login(*gw, "gateway-secret")));
  EXPECT_FALSE(gw->rejected());
  auto after = get(gw);
  ASSERT_TRUE(after) << after.error().key;
  EXPECT_EQ(after->status, 200);
}

// Two requests but one login: the second is refused by the flag, without offering the wrong
// password again.
TEST_F(ClientTest, AWrongStoredPasswordIsTriedOnce) {
  auto gw = make_gateway("not-the-password");
  EXPECT_EQ(error_of(get(gw)), "login_rejected");
  EXPECT_EQ(error_of(get(gw)), "login_rejected");
  EXPECT_EQ(fake.logins(), 1);
}

TEST_F(ClientTest, WithoutAStoredPasswordTheFirstReloginIsNoPasswordAndLaterOnesRejected) {
  auto gw = make_gateway(std::nullopt);
  EXPECT_EQ(error_of(get(gw)), "no_password");
  EXPECT_TRUE(gw->rejected());
  EXPECT_EQ(error_of(get(gw)), "login_rejected");
  // The request itself is not sent either: without a session or a password to get one, nothing
  // goes out.
  EXPECT_TRUE(fake.log().empty());
}

// The exception is turned into the no_password key and does not reach the caller of the request.
// It sets the rejected flag just as a missing password does.
TEST_F(ClientTest, APasswordSourceThatThrowsCountsAsNoPassword) {
  auto gw = gateway::Gateway::make(runtime, fake.address(), "admin", fake.fingerprint(),
                                   []() -> std::optional<std::string> { throw std::runtime_error("db gone"); });
  EXPECT_EQ(error_of(get(gw)), "no_password");
  EXPECT_TRUE(gw->rejected());
}

// How the gateway's sign-in answers map to keys, for a direct sign-in and for a re-login.
TEST_F(ClientTest, SignInAnswersMapToTheirKeys) {
  // Only a clear refusal, 401 or 429, makes a re-login set the rejected flag. The other answers
  // say nothing about the password, so they map to offline and leave the next request free to try
  // again.
  struct Case {
    std::string name;
    FakeGateway::Answer answer;
    std::string key;
    bool relogin_rejects;
  };
  const std::vector<Case> cases = {
      {"refused", {401, R"({"error":"invalid_credentials"})"}, "login_rejected", true},
      {"locked", {429, "{}"}, "login_locked", true},
      {"no session member", {200, R"({"ok":true})"}, "offline", false},
      {"session is a number", {200, R"({"session":12345})"}, "offline", false},
      {"not JSON", {200, "<html>hello</html>", "text/html"}, "offline", false},
      {"empty body", {200, ""}, "offline", false},
      {"server error", {500, R"({"error":"boom"})"}, "offline", false},
      {"forbidden", {403, "{}"}, "offline", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set_answer("/api/auth/login", c.answer);
    // Both gateways are made anew for each case, so a flag set by one case cannot decide the next.
    // A direct sign-in that fails leaves the flag clear and no session, even for the answers that
    // make a re-login set it.
    auto direct = make_gateway();
    auto r = runtime.block_on(gateway::login(*direct, "gateway-secret"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, c.key);
    EXPECT_FALSE(direct->rejected());
    EXPECT_EQ(direct->session(), std::nullopt);

    auto automatic = make_gateway();
    EXPECT_EQ(error_of(get(automatic)), c.key);
    EXPECT_EQ(automatic->rejected(), c.relogin_rejects);
  }
}

// The pin is checked in the handshake, before any HTTP is sent, so neither the session nor the
// password reaches the unknown certificate. One handshake for each request shows that the client
// does not try again or go on to a sign-in.
TEST_F(ClientTest, AChangedCertificateFailsEveryRequestAsCertificateChangedWithOneHandshakeEach) {
  auto gw = make_gateway();
  ASSERT_TRUE(get(gw));
  const auto next = fake.swap_certificate();
  // The first request and its sign-in have already made handshakes; without the reset they would
  // be counted with the four below.
  fake.reset_counters();
  fake.clear_log();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(error_of(get(gw)), "certificate_changed");
  EXPECT_EQ(fake.handshakes(), 4);
  EXPECT_TRUE(fake.log().empty());
  // The refused certificate's fingerprint is still recorded in the pin, where the application can
  // read it.
  EXPECT_EQ(pin::last_seen(*gw->pin()), next);
  auto signed_in = runtime.block_on(gateway::login(*gw, "gateway-secret"));
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error().key, "certificate_changed");
}

TEST_F(ClientTest, HandshakesEqualRequests) {
  auto gw = make_gateway();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(get(gw));
  EXPECT_EQ(fake.handshakes(), static_cast<int>(fake.log().size()));
  // Six requests and the first sign-in. Each opens a connection of its own, so the certificate is
  // checked every time and not only on the first.
  EXPECT_EQ(fake.handshakes(), 7);
}

TEST_F(ClientTest, ARefusedConnectionIsOffline) {
  // Nothing listens on this port, so the connection fails before there is a certificate to
  // compare.
  auto never = gateway::Gateway::make(runtime, "127.0.0.1:" + std::to_string(gateway_support::closed_port()),
                                      "admin", fake.fingerprint(), [] { return std::optional<std::string>("x"); });
  EXPECT_EQ(error_of(get(never)), "offline");
  // A gateway whose handshakes matched and that then went away is offline too.
  auto gw = make_gateway();
  ASSERT_TRUE(get(gw));
  fake.stop();
  EXPECT_EQ(error_of(get(gw)), "offline");
}

// The fake holds its answer for 5 s and the client gives up after 1. The limit of 3 s leaves room
// for a slow machine and still lies below the stall, so it cannot pass by waiting the answer out.
TEST_F(ClientTest, ARequestThatOutlastsItsTimeOutFails) {
  fake.set_stall("/api/slow", std::chrono::milliseconds(5000));
  auto client = gateway::build_client(pin::make_pin(std::nullopt), 1);
  const auto start = std::chrono::steady_clock::now();
  // The client is used directly, without a Gateway, so no sign-in adds to the measured time.
  auto r = client.perform("GET", "https://" + fake.address() + "/api/slow", std::nullopt, std::nullopt);
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  // Lets the held answer go, so the fake need not sit out the rest of its 5 s.
  fake.release_stalls();
}

// Methods, bodies and the client's fixed behaviour, seen from the gateway's side.
TEST_F(ClientTest, MethodsAndBodiesReachTheGatewayAsSent) {
  for (std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    // The route sends back what it received, but the checks below read the fake's log, which also
    // holds the query and the content type.
    fake.route(method, "/api/echo", [](const httplib::Request& req, httplib::Response& res) {
      FakeGateway::reply_json(res, 200, Json{{"method", req.method}, {"body", req.body}}.dump());
    });
  }
  auto gw = make_gateway();
  struct Case {
    std::string method;
    std::optional<Json> body;
  };
  // An empty array is still a body and has to arrive as "[]", while nullopt means that none is
  // sent. The PATCH case takes text outside ASCII through the request.
  const std::vector<Case> cases = {{"GET", std::nullopt},  {"POST", Json{{"a", 1}}},  {"POST", std::nullopt},
                                   {"PUT", Json::array()}, {"PATCH", Json{{"é", "ü"}}}, {"DELETE", std::nullopt},
                                   {"OPTIONS", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    fake.clear_log();
    auto r = runtime.block_on(gateway::request(gw, c.method, "/api/echo?x=1", c.body));
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(r->status, 200);
    // Picked by path, because the first case also logs the sign-in.
    auto logged = fake.log_of("/api/echo");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, c.method);
    EXPECT_EQ(logged[0].query, "x=1");
    if (c.body) {
      EXPECT_EQ(Json::parse(logged[0].body), *c.body);
      EXPECT_EQ(logged[0].content_type, "application/json");
    } else {
      EXPECT_EQ(logged[0].body, "");
    }
  }
  // HEAD stands apart because its answer never has a body, so there would be no echo to read.
  auto head = runtime.block_on(gateway::request(gw, "HEAD", "/api/auth/session"));
  ASSERT_TRUE(head) << head.error().key;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(fake.log().back().method, "HEAD");
}

// The first method would end the request line early and add a header of its own if it were written
// out as given. It fails with the same key as a lost connection, and the empty log shows that
// nothing was sent.
TEST_F(ClientTest, AMethodThatIsNotATokenIsNeverSent) {
  auto gw = make_gateway();
  // Signs in beforehand, so that a login cannot appear in the log that has to stay empty.
  ASSERT_TRUE(get(gw));
  fake.clear_log();
  EXPECT_EQ(error_of(runtime.block_on(gateway::request(gw, "GET /x HTTP/1.1\r\nX:", "/api/auth/session"))), "offline");
  EXPECT_EQ(error_of(runtime.block_on(gateway::request(gw, "", "/api/auth/session"))), "offline");
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(ClientTest, RedirectsAreGivenBackNotFollowed) {
  fake.route("GET", "/api/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/api/auth/session");
  });
  auto gw = make_gateway();
  auto r = get(gw, "/api/moved");
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->status, 302);
  // The name is asked for in lower case though the gateway sent "Location": the lookup ignores
  // case.
  EXPECT_EQ(r->header("location"), "/api/auth/session");
  // The target is a path the fake would answer, so a followed redirect would show up here.
  EXPECT_EQ(fake.log_of("/api/auth/session").size(), 0u);
}

TEST_F(ClientTest, AProxyInTheEnvironmentIsNotUsed) {
  // A proxy that refuses everything: a request through it would fail.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(gateway_support::closed_port());
  ::setenv("https_proxy", proxy.c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
  ::setenv("ALL_PROXY", proxy.c_str(), 1);
  // Made and used while the variables are set, so it makes no difference whether they would be
  // read on creation or with each request.
  auto gw = make_gateway();
  auto r = get(gw);
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  // Checked only after the variables are unset: a failed ASSERT leaves the test at once, and they
  // would stay set for the tests after it.
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->status, 200);
}

// The same address answers over HTTPS, so the failure comes from the scheme and not from an
// unreachable host.
TEST_F(ClientTest, PlainHttpIsRefused) {
  auto client = gateway::build_client(pin::make_pin(std::nullopt), 8);
  auto r = client.perform("GET", "http://" + fake.address() + "/api/auth/session", std::nullopt, std::nullopt);
  EXPECT_FALSE(r);
  EXPECT_TRUE(fake.log().empty());
}

// The pointer taken from current shares ownership, so the old gateway, with its session and pin,
// lives on until the last request using it is done. Replacing it only changes what later callers
// of current receive, here nothing.
TEST_F(ClientTest, ReplacingTheCurrentGatewayLeavesRequestsInFlightOnTheOldOne) {
  gateway::GatewayState state("/nonexistent", make_gateway());
  auto held = runtime.block_on(state.current());
  runtime.block_on(state.replace(nullptr));
  EXPECT_EQ(runtime.block_on(state.current()), nullptr);
  ASSERT_TRUE(held);
  auto r = get(held);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->status, 200);
}

}  // namespace
