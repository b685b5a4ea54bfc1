// The API proxy and the log download: which paths and methods may go out, which permission each call needs, what
// reaches the gateway, and what the front end gets back; the credential change; the download's dialog and file.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "gateway/commands.hpp"
#include "gateway/proxy.hpp"
#include "gateway_support.hpp"
#include "gateway/secrets.hpp"
#include "support/machine_id.hpp"
#include "support/temp_dir.hpp"
#include "support/files.hpp"

namespace {

using fakes::FakeGateway;
using records::Permission;
using records::PermissionSet;
using testing_support::TempDir;

using testing_support::read_file;

// ---- the checks on their own -------------------------------------------------------------------------------

TEST(ApiPath, AcceptedPathsDecodeWithoutTheirQuery) {
  // Each pair is a path and its decoded form, the form on which permissions are decided. Only
  // percent escapes are decoded: "%20" becomes a blank, while "+" stays a plus sign.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/status", "/api/status"},
      {"/api/status?verbose=1", "/api/status"},
      {"/api/status/", "/api/status/"},
      {"/api/foo%20bar", "/api/foo bar"},
      {"/api/access-log/day/2024-05-01", "/api/access-log/day/2024-05-01"},
      {"/api/caf%C3%A9", "/api/caf\u00e9"},
      {"/api/a+b", "/api/a+b"},
      {"/api/a%2Fb", "/api/a/b"},
      {"/api/x?next=../../auth/login&y=%zz", "/api/x"},  // the query takes no part in the check
  };
  for (const auto& [path, decoded] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(commands::api_path(path), decoded);
  }
}

TEST(ApiPath, RefusesEverySpellingThatCouldReachAnotherPath) {
  // Three groups share the list: paths outside "/api/", escapes that are broken or decode to
  // something ambiguous, and text that a URL parser would rewrite. For example "/api/a%2F..%2Fb"
  // decodes to "/api/a/../b", which names another path than the one checked. The last entry gives
  // its length, since the literal would otherwise end at the zero byte.
  const std::vector<std::string> refused = {
      "",
      "/api",
      "/api?x=/api/",
      "/API/status",
      "api/status",
      "/api/status#top",
      "/api//status",
      "/api/a%25b",          // a decoded "%"
      "/api/a%2F..%2Fb",     // a decoded ".." part
      "/api/a%2F.%2Fb",      // a decoded "." part
      "/api/a%2F%2Fb",       // a decoded "//"
      "/api/a%zz",           // a bad escape
      "/api/a%4",            // an escape cut short
      "/api/a%-1",
      "/api/%FF",            // not UTF-8 once decoded
      "/api/%C3",
      "/api/%00",            // a decoded control character
      "/api/%C2%85",
      "/api/a%3Fb",          // a decoded "?"
      "/api/a%23b",          // a decoded "#"
      "/api/a%5Cb",          // a decoded backslash
      "/api/a%+5",           // "+5" is a byte, and byte 5 is a control character
      "/api/../x",           // the URL parse changes the path
      "/api/%2e%2e/x",
      "/api/.%2E/x",
      "/api/x/.",
      "/api/x/%2e",
      "/api/foo bar",        // white space, plain or beyond ASCII
      "/api/foo\tbar",
      "/api/foo\u00a0bar",
      "/api/foo\u2028bar",
      "/api/foo\u3000bar",
      "/api/a\x7f",          // control characters
      "/api/a\u0085",
      "/api/a\\b",
      "/api/caf\u00e9",      // characters that a URL escapes in a path
      "/api/a\"b",
      "/api/a<b>",
      "/api/a`b",
      "/api/a{b}",
      std::string("/api/a\0b", 8),
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(commands::api_path(path), std::nullopt);
    // The yes-or-no check must agree with the decoder: a path that cannot be decoded is not
    // allowed.
    EXPECT_FALSE(commands::api_path_allowed(path));
  }
}

TEST(ApiPath, TheGatewaySignInAndSignOutAreNeverReachable) {
  // The comparison is made after decoding and without trailing slashes or the query: "%6C" is "l",
  // so "/api/auth/%6Cogin" is the login path. A front-end login or logout would disturb the
  // session that the client manages itself.
  for (std::string path : {"/api/auth/login", "/api/auth/login/", "/api/auth/login///", "/api/auth/logout",
                           "/api/auth/logout/", "/api/auth/%6Cogin", "/api/auth/log%6Fut", "/api/auth/login?x=1"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(commands::api_path_allowed(path));
  }
  // The whole path is compared, not its beginning, so "loginx" and the other auth routes stay
  // reachable.
  for (std::string path : {"/api/auth/session", "/api/auth/loginx", "/api/auth/change-credentials"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(commands::api_path_allowed(path));
  }
}

TEST(PercentDecode, DecodesEscapesAndNothingElse) {
  // Two characters after "%" are read as a number that may begin with a plus sign, so "%+a" is
  // byte 10, a line feed. A minus sign, a second plus or a missing digit makes the whole text
  // invalid, and so do decoded bytes that are not UTF-8.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"plain", "plain"},
      {"a+b", "a+b"},
      {"%41%62", "Ab"},
      {"%c3%A9", "\u00e9"},
      {"%+5", "\x05"},
      {"%+a", "\n"},
      {"%4", std::nullopt},
      {"%", std::nullopt},
      {"%-1", std::nullopt},
      {"%++5", std::nullopt},
      {"%g0", std::nullopt},
      {"%E9", std::nullopt},  // Latin-1, not UTF-8
      {"%ED%A0%80", std::nullopt},  // a surrogate
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(commands::percent_decode(text), decoded);
  }
}

TEST(ParseMethod, UpperCasesHttpTokensAndRefusesEverythingElse) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"get", "GET"},
      {"Post", "POST"},
      {"QUERY", "QUERY"},
      {"purge", "PURGE"},
      {"m-search", "M-SEARCH"},
      {"po\u017Ft", "POST"},          // long s upper-cases to S
      {"stra\u00DFe", "STRASSE"},     // sharp s upper-cases to SS
      {"", std::nullopt},
      {"GET ", std::nullopt},
      {" GET", std::nullopt},
      {"GE T", std::nullopt},
      {"GET\n", std::nullopt},
      {"(GET)", std::nullopt},
      {"g\u00e9t", std::nullopt},
  };
  for (const auto& [text, method] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(commands::parse_method(text), method);
  }
}

TEST(ApiPermission, PathAndMethodDecideThePermission) {
  struct Case {
    std::string path;
    std::string method;
    std::optional<Permission> needs;
  };
  // The rules apply in order. Power and service routes need power with whatever method, and the
  // credential change needs settings. On the remaining paths any method but GET needs
  // network_manage, HEAD included. A few plain GETs need no permission beyond a session, and other
  // GETs need network_view.
  const std::vector<Case> cases = {
      {"/api/power/reboot", "GET", Permission::power},
      {"/api/power/shutdown", "POST", Permission::power},
      {"/api/service/stop", "POST", Permission::power},
      {"/api/service/restart", "DELETE", Permission::power},
      {"/api/auth/change-credentials", "POST", Permission::settings},
      {"/api/auth/change-credentials", "GET", Permission::settings},
      {"/api/status", "POST", Permission::network_manage},
      {"/api/config", "PUT", Permission::network_manage},
      {"/api/status", "PURGE", Permission::network_manage},
      {"/api/status", "HEAD", Permission::network_manage},
      {"/api/status", "GET", std::nullopt},
      {"/api/config", "GET", std::nullopt},
      {"/api/auth/session", "GET", std::nullopt},
      {"/api/portal/sessions", "GET", Permission::network_view},
      {"/api/Status", "GET", Permission::network_view},  // paths compare case-sensitively
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(commands::api_permission(c.path, c.method), c.needs);
  }
}

TEST(DownloadFileName, TakesTheNameFromContentDispositionWithoutFoldersOrQuotes) {
  // Backslashes count as folder separators as well as slashes, so a Windows path is cut to its
  // last part. When nothing is left, as with "logs/", the answer is none and the caller has to use
  // another name.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"attachment; filename=\"access-2024-05-01.log\"", "access-2024-05-01.log"},
      {"attachment; filename=day.log", "day.log"},
      {"attachment; filename=\"../../logs/day.csv\"", "day.csv"},
      {"attachment; filename=\"C:\\logs\\day.csv\"", "day.csv"},
      {"attachment; filename=  \"day.log\"  ", "day.log"},
      {"attachment; filename=a.log; filename=b.log", "a.log;"},  // up to the next filename=, then trimmed
      {"attachment; filename*=UTF-8''day.log", std::nullopt},    // the extended form does not count
      {"attachment; filename=\"caf\u00e9.log\"", std::nullopt},  // not plain ASCII
      {"attachment; FILENAME=day.log", std::nullopt},
      {"attachment", std::nullopt},
      {"attachment; filename=\"\"", std::nullopt},
      {"attachment; filename=\"logs/\"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [header, name] : cases) {
    SCOPED_TRACE(header.value_or("<no header>"));
    gateway::Response r;
    r.status = 200;
    // A header that does not match comes first, so the lookup has to search the list and not take
    // the first entry.
    r.headers.emplace_back("Content-Type", "text/plain");
    if (header) r.headers.emplace_back("content-disposition", *header);
    EXPECT_EQ(commands::download_file_name(r), name);
  }
}

// ---- the commands against the fake gateway ----------------------------------------------------------------

// What one route of the fake saw: the raw request target (escapes and query as sent), method, body.
struct Seen {
  std::string method;
  std::string target;
  // Empty when the request had no such header.
  std::string content_type;
  std::string body;
};

class Proxy : public ::testing::Test {
 protected:
  // Leaves the state without a gateway on purpose: tests choose between use_fake, a real connect,
  // or none at all, to see "not_configured".
  void SetUp() override {
    access::reset_for_tests();
    auto opened = db::open(tmp.path());
    ASSERT_TRUE(opened) << opened.error().key;
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*opened), runtime.blocking());
    app.gateway_state = std::make_unique<gateway::GatewayState>(tmp.path(), nullptr);
    commands::register_gateway_commands(d);
    ASSERT_TRUE(fake.start());
  }
  void TearDown() override { access::reset_for_tests(); }

  void sign_in(PermissionSet permissions = PermissionSet::all(), std::string role = "admin") {
    access::set_session(records::CashierSession{"c1", "Ada", std::move(role), "", permissions});
  }
  // A cashier without network, settings or power permission: just the calls that need nothing but
  // a session should work.
  static PermissionSet staff() { return PermissionSet().add(Permission::wifi_sell).add(Permission::members); }
  // May look at and change the network but may neither restart the machine nor change the
  // credentials, so it separates these permissions from each other.
  static PermissionSet technical() {
    return PermissionSet().add(Permission::network_view).add(Permission::network_manage);
  }

  // The fake as the current gateway, with a password source that needs no database.
  void use_fake() {
    // A fixed password keeps these tests free of the machine id and the kv entry, which only the
    // credential tests need.
    auto source = []() -> std::optional<std::string> { return "gateway-secret"; };
    auto gw = gateway::Gateway::make(runtime, fake.address(), "admin", fake.fingerprint(), source);
    // Replaces the current gateway in memory only; connection.json is not written.
    runtime.block_on(app.gateway_state->replace(std::move(gw)));
  }
  std::shared_ptr<gateway::Gateway> current() { return runtime.block_on(app.gateway_state->current()); }

  // A route on the fake that records what it saw and answers `status` with `body`.
  void record_route(const std::string& method, const std::string& path, int status = 200,
                    std::string body = R"({"ok":true})") {
    // status and body are captured by value because the handler runs later, on the fake's server
    // side, after this function has returned.
    fake.route(method, path, [this, status, body](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler and the test run on different threads, so the list is touched only under the
        // lock; the inner block frees it before the reply is built.
        std::lock_guard lock(seen_m);
        seen.push_back({req.method, req.target, req.get_header_value("Content-Type"), req.body});
      }
      FakeGateway::reply_json(res, status, body);
    });
  }
  // Hands out a copy made under the lock, so a test can go through it while further requests
  // arrive.
  std::vector<Seen> seen_requests() {
    std::lock_guard lock(seen_m);
    return seen;
  }

  Reply call(const std::string& name, Json args = Json::object()) { return d.call(app, name, std::move(args)); }
  // The body member is sent even when it is null. A test for a body that is absent has to go
  // through call instead.
  Reply api(const std::string& method, const std::string& path, Json body = nullptr) {
    return call("api", {{"method", method}, {"path", path}, {"body", std::move(body)}});
  }
  // Reduces a reply to "<ok>" or its error key. "<ok>" means that the gateway's answer came back,
  // even when that answer was a 400.
  std::string outcome(const Reply& r) { return r ? "<ok>" : r.error().key; }

  rt::Runtime runtime{2, 4};
  TempDir tmp;
  app::AppContext ctx;
  platform::RecordingHost host;
  // Built from ctx, runtime and host, so these are declared above it and outlive it.
  AppState app{ctx, Paths{tmp.path(), std::nullopt}, runtime, host};
  Dispatcher d;
  FakeGateway fake;
  std::mutex seen_m;
  std::vector<Seen> seen;
};

TEST_F(Proxy, PassesMethodPathQueryAndBodyAsSentAndAnswersStatusAndBody) {
  sign_in();
  use_fake();
  record_route("PUT", "/api/config", 202, R"({"revision":4})");
  // The method is sent in lower case and must arrive as "PUT"; the query must arrive with its
  // escape unchanged.
  auto r = api("put", "/api/config?revision=3&note=a%20b", {{"wan", {{"mode", "dhcp"}}}});
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(json::dump(*r), R"({"status":202,"body":{"revision":4}})");

  // The route is registered under the decoded path because the fake matches after decoding. The
  // recorded target is the raw text, so the two differ.
  record_route("GET", "/api/foo bar");
  r = api("GET", "/api/foo%20bar");
  ASSERT_TRUE(r) << r.error().key;

  auto got = seen_requests();
  // Fatal on purpose: the lines below index into the list.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "PUT");
  EXPECT_EQ(got[0].target, "/api/config?revision=3&note=a%20b");
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_EQ(got[0].body, R"({"wan":{"mode":"dhcp"}})");
  // The escape reaches the gateway untouched, and a null body sends nothing.
  EXPECT_EQ(got[1].target, "/api/foo%20bar");
  EXPECT_EQ(got[1].body, "");

  // An extension method goes out as it is; the fake server knows no such method and says so.
  const int handshakes = fake.handshakes();
  r = api("purge", "/api/cache");
  ASSERT_TRUE(r) << r.error().key;
  // The growing count proves that the request left the client. Without it, the 400 below could
  // have been made up locally.
  EXPECT_GT(fake.handshakes(), handshakes);
  EXPECT_EQ((*r)["status"], 400);
}

TEST_F(Proxy, EveryGatewayStatusIsAnOrdinaryAnswerWithItsBodyAsRead) {
  sign_in();
  use_fake();
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string reply;
  };
  // Covers the ways a body is handed on: JSON is parsed, other text becomes a string, and an empty
  // body becomes null. The status never turns the reply into an error.
  const std::vector<Case> cases = {
      {404, R"({"error":"not_found"})", "application/json", R"({"status":404,"body":{"error":"not_found"}})"},
      {500, "<html>broken</html>", "text/html", R"({"status":500,"body":"<html>broken</html>"})"},
      {204, "", "text/plain", R"({"status":204,"body":null})"},
      {200, "[1,2]", "application/json", R"({"status":200,"body":[1,2]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fake.set_answer("/api/status", {c.status, c.body, c.content_type, 1});
    auto r = api("GET", "/api/status");
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(json::dump(*r), c.reply);
  }
}

// Counts the logins step by step: one for the first request, a second after the sessions expire,
// and a third for the path that keeps refusing. The limit of one retry is what keeps a permanent
// 401 from looping.
TEST_F(Proxy, AnExpiredSessionSignsInAgainOnceAndASecond401ReachesTheFrontEnd) {
  sign_in();
  use_fake();
  ASSERT_TRUE(api("GET", "/api/status"));
  // The gateway made by use_fake has no session, so its first request has to log in.
  EXPECT_EQ(fake.logins(), 1);

  fake.expire_sessions();
  auto r = api("GET", "/api/auth/session");
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ((*r)["status"], 200);
  EXPECT_EQ(fake.logins(), 2);

  // A path that keeps answering 401: one re-login and one resend, then the 401 is the answer.
  fake.set_answer("/api/devices/seen", {401, R"({"error":"authentication_required"})"});
  r = api("GET", "/api/devices/seen");
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(json::dump(*r), R"({"status":401,"body":{"error":"authentication_required"}})");
  EXPECT_EQ(fake.logins(), 3);
  // The original request and its single resend.
  EXPECT_EQ(fake.log_of("/api/devices/seen").size(), 2u);
}

TEST_F(Proxy, PathAndMethodDecideWhoMayCall) {
  use_fake();
  fake.set_answer("/api/power/reboot", {200, "{}"});
  fake.set_answer("/api/portal/sessions", {200, "[]"});
  fake.set_answer("/api/status", {200, "{}"});
  fake.set_answer("/api/status/", {200, "{}"});
  // Answers 400 so that an allowed call stays a plain proxy call; a 200 could set off the switch
  // to new credentials.
  fake.set_answer("/api/auth/change-credentials", {400, R"({"error":"bad"})"});
  struct Case {
    std::optional<PermissionSet> cashier;  // none: signed out
    std::string method;
    std::string path;
    std::string outcome;
  };
  // The same path appears with different methods and cashiers, so each row isolates one decision.
  // "/api/status/" and "/api/status?verbose=1" must be treated like "/api/status" for a staff
  // cashier.
  const std::vector<Case> cases = {
      {std::nullopt, "GET", "/api/status", "access.signed_out"},
      {staff(), "GET", "/api/status", "<ok>"},
      {staff(), "GET", "/api/status/", "<ok>"},
      {staff(), "GET", "/api/status?verbose=1", "<ok>"},
      {staff(), "GET", "/api/auth/session", "<ok>"},
      {staff(), "GET", "/api/portal/sessions", "access.denied"},
      {staff(), "POST", "/api/status", "access.denied"},
      {staff(), "GET", "/api/power/reboot", "access.denied"},
      {technical(), "GET", "/api/portal/sessions", "<ok>"},
      {technical(), "POST", "/api/status", "<ok>"},
      {technical(), "PURGE", "/api/status", "<ok>"},
      {technical(), "GET", "/api/power/reboot", "access.denied"},
      {technical(), "POST", "/api/auth/change-credentials", "access.denied"},
      {PermissionSet().add(Permission::power), "POST", "/api/power/reboot", "<ok>"},
      {PermissionSet().add(Permission::settings), "POST", "/api/auth/change-credentials", "<ok>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Clears the cashier of the previous row, which matters for rows that expect nobody to be
    // signed in.
    access::sign_out();
    if (c.cashier) sign_in(*c.cashier, "custom");
    // Emptied for each row, because the check below needs a log that covers this call alone.
    fake.clear_log();
    EXPECT_EQ(outcome(api(c.method, c.path)), c.outcome);
    // A refused call never reaches the gateway.
    if (c.outcome != "<ok>") {
      EXPECT_TRUE(fake.log().empty());
    }
  }
}

// The same cases run first signed out and then signed in with the same errors, which shows that
// the path and the method are judged before the session.
TEST_F(Proxy, RefusedPathsAndMethodsAreReportedBeforeTheGuardAndSendNothing) {
  use_fake();
  struct Case {
    std::string method;
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/auth/login", "path_not_allowed"},
      {"POST", "/api/auth/%6Cogin", "path_not_allowed"},
      {"POST", "/api/auth/logout/", "path_not_allowed"},
      {"GET", "/api/../x", "path_not_allowed"},
      {"GET", "/status", "path_not_allowed"},
      {"GET ", "/api/status", "bad_method"},
      {"", "/api/status", "bad_method"},
      {"GET ", "/api/auth/login", "path_not_allowed"},  // the path is checked first
  };
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method + " " + c.path);
      EXPECT_EQ(outcome(api(c.method, c.path)), c.error);
    }
  }
  EXPECT_TRUE(fake.log().empty());
  // A login would not be needed for a refused call, so even the client's own sign-in must not have
  // happened.
  EXPECT_EQ(fake.logins(), 0);
}

TEST_F(Proxy, ArgumentsAreReadFirstAndAnAbsentBodyIsNoBody) {
  auto r = call("api", {{"method", "GET"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().key.find("path"), std::string::npos) << r.error().key;
  // The path is one that would be refused, yet the error names the method argument: reading the
  // arguments comes before the path check.
  r = call("api", {{"method", 5}, {"path", "/api/auth/login"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().key.find("method"), std::string::npos) << r.error().key;

  sign_in();
  use_fake();
  record_route("POST", "/api/confirm");
  // Calls the command directly, because the api helper would add a null body and the test is about
  // a missing one.
  r = call("api", {{"method", "POST"}, {"path", "/api/confirm"}});
  ASSERT_TRUE(r) << r.error().key;
  auto got = seen_requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "");
}

// Separates two situations for both commands: no gateway was set up, or one is set up but does not
// answer.
TEST_F(Proxy, WithoutAGatewayOrAReachableOneTheClientKeyIsTheAnswer) {
  sign_in();
  EXPECT_EQ(outcome(api("GET", "/api/status")), "not_configured");
  EXPECT_EQ(outcome(call("download", {{"path", "/api/access-log/day/2024-05-01"}, {"suggestedName", "x.log"}})),
            "not_configured");
  use_fake();
  // Stopped after use_fake, so the state holds a valid address where nothing listens any more.
  fake.stop();
  EXPECT_EQ(outcome(api("GET", "/api/status")), "offline");
  EXPECT_EQ(outcome(call("download", {{"path", "/api/access-log/day/2024-05-01"}, {"suggestedName", "x.log"}})),
            "offline");
}

// ---- the credential change ---------------------------------------------------------------------------------

class CredentialChange : public Proxy {
 protected:
  // Connects through the real command instead of use_fake, because the tests below compare
  // connection.json and the stored password, which use_fake does not write. The machine id is
  // asserted first, since the password record depends on it.
  void SetUp() override {
    Proxy::SetUp();
    ASSERT_TRUE(secrets::machine_id());
    sign_in();
    auto connected = call("connect", {{"address", fake.address()},
                                      {"fingerprint", fake.fingerprint()},
                                      {"username", "admin"},
                                      {"password", "gateway-secret"}});
    ASSERT_TRUE(connected) << connected.error().key;
  }

  // The gateway's change route: accepts any well-formed request, switches the fake's credentials and answers 200,
  // with a fresh session when `with_session`.
  void change_route(bool with_session) {
    fake.route("POST", "/api/auth/change-credentials", [this, with_session](const httplib::Request& req,
                                                                            httplib::Response& res) {
      // The false argument turns parse exceptions off, so bad JSON gives a discarded value instead
      // of throwing inside the handler.
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      // A field that is absent falls back to the credentials used by SetUp, so a request may
      // change just one of them.
      fake.set_credentials(body.value("new_username", std::string("admin")),
                           body.value("new_password", std::string("gateway-secret")));
      nlohmann::json answer = {{"username", body.value("new_username", std::string())}};
      // Offered only on request, because the client behaves differently with a session in the
      // answer: it takes it over instead of logging in.
      if (with_session) answer["session"] = fake.issue_session();
      FakeGateway::reply_json(res, 200, answer.dump());
    });
  }

  // Decrypts the entry for comparison. The two placeholder texts tell a missing or unreadable
  // entry from one that does not decrypt, so a failure message shows which it was.
  std::string stored_password() {
    auto read = [](sql::Db& db) { return db::kv_get(db, "gateway_password_enc"); };
    auto v = app.wifi_db->with_lock<Result<std::optional<std::string>>>(read);
    if (!v || !*v) return "<none>";
    return secrets::decrypt(**v, *secrets::machine_id()).value_or("<undecryptable>");
  }
  std::string saved_connection() { return read_file(tmp / "connection.json"); }
};

// Follows an accepted change through all its effects: a new current gateway, the saved file, the
// stored password, and the session from the answer. The user name is trimmed, including the
// no-break space, while the blanks in the password belong to it and are kept.
TEST_F(CredentialChange, AnAcceptedChangeWithASessionSwitchesWithoutSigningInAgain) {
  change_route(true);
  const auto before = current();
  auto r = api("POST", "/api/auth/change-credentials",
               {{"current_password", "gateway-secret"}, {"new_username", "  root\u00a0"}, {"new_password", " n3w "}});
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ((*r)["status"], 200);

  auto now = current();
  // A new object is made for the new user name; address and pin are carried over from the old one.
  ASSERT_NE(now, before);
  EXPECT_EQ(now->username(), "root");
  EXPECT_EQ(now->address(), before->address());
  EXPECT_EQ(now->fingerprint(), before->fingerprint());
  // The session in the answer becomes the new gateway's own, so the old credentials are not needed
  // again.
  EXPECT_EQ(now->session(), (*r)["body"]["session"].get<std::string>());
  const records::Connection expected{fake.address(), "root", fake.fingerprint()};
  EXPECT_EQ(saved_connection(), json::dump_pretty(expected.to_json()));
  EXPECT_EQ(stored_password(), " n3w ");

  const int logins = fake.logins();
  auto next = api("GET", "/api/auth/session");
  ASSERT_TRUE(next) << next.error().key;
  EXPECT_EQ((*next)["status"], 200);
  // The count does not move, so the request ran on the session taken over and not on a fresh
  // login.
  EXPECT_EQ(fake.logins(), logins);
}

TEST_F(CredentialChange, WithoutASessionTheNewGatewaySignsInWithTheNewCredentials) {
  change_route(false);
  auto r = api("POST", "/api/auth/change-credentials", {{"new_username", "root"}, {"new_password", "n3w"}});
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(current()->username(), "root");
  // Without a session in the answer the new gateway starts signed out, and the login is put off
  // until the next request.
  EXPECT_EQ(current()->session(), std::nullopt);

  const int logins = fake.logins();
  auto next = api("GET", "/api/status/");
  ASSERT_TRUE(next) << next.error().key;
  EXPECT_EQ(fake.logins(), logins + 1);
  auto login = fake.log_of("/api/auth/login");
  ASSERT_FALSE(login.empty());
  // Parsed before comparing, so the order of the members in the login body does not matter.
  EXPECT_EQ(nlohmann::json::parse(login.back().body), nlohmann::json::parse(R"({"username":"root","password":"n3w"})"));
  EXPECT_NE(current()->session(), std::nullopt);
}

TEST_F(CredentialChange, ARefusedOrIncompleteChangeChangesNothing) {
  struct Case {
    std::string name;
    int status;
    Json body;
  };
  // A switch needs status 200 exactly and a body object with a new password that is text. Each row
  // breaks one of these, and a 201 counts as no switch although it is a success in HTTP.
  const std::vector<Case> cases = {
      {"refused", 400, {{"new_username", "root"}, {"new_password", "n3w"}}},
      {"no new password", 200, {{"new_username", "root"}}},
      {"numeric new password", 200, {{"new_username", "root"}, {"new_password", 1234}}},
      {"not an object", 200, Json::array({"root", "n3w"})},
      {"accepted with 201", 201, {{"new_username", "root"}, {"new_password", "n3w"}}},
  };
  const auto before = current();
  const std::string saved = saved_connection();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer carries a session in each row, to show that a session alone does not cause a
    // switch.
    fake.set_answer("/api/auth/change-credentials", {c.status, R"({"session":"s-1"})", "application/json", 1});
    auto r = api("POST", "/api/auth/change-credentials", c.body);
    // The gateway's answer is handed back as usual even though nothing was switched, so the front
    // end sees the status itself.
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ((*r)["status"], c.status);
    // Same pointer: the gateway was not rebuilt, not even with equal values.
    EXPECT_EQ(current(), before);
    EXPECT_EQ(saved_connection(), saved);
    EXPECT_EQ(stored_password(), "gateway-secret");
  }
}

TEST_F(CredentialChange, AFailedSaveIsReportedWithTheNewGatewayAlreadyCurrent) {
  change_route(true);
  // connection.json cannot be replaced while a folder stands in its place.
  std::filesystem::remove(tmp / "connection.json");
  std::filesystem::create_directory(tmp / "connection.json");
  // The folder must not be empty, because a rename fails for certain only onto something that
  // cannot be replaced.
  std::filesystem::create_directory(tmp / "connection.json" / "keep");
  auto r = api("POST", "/api/auth/change-credentials", {{"new_username", "root"}, {"new_password", "n3w"}});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().key.empty());
  EXPECT_EQ(current()->username(), "root");
  // The steps run in the order gateway, file, password, so the failed save stops before the new
  // password is stored. connect works the other way round and stores the password before the file.
  EXPECT_EQ(stored_password(), "gateway-secret");
}

// ---- download ----------------------------------------------------------------------------------------------

class Download : public Proxy {
 protected:
  // network_view is the only permission given, so the successful downloads also show that it is
  // enough.
  void SetUp() override {
    Proxy::SetUp();
    sign_in(PermissionSet().add(Permission::network_view), "custom");
    use_fake();
  }

  // The day's log as the gateway serves it: bytes that are not text, and a header naming the file.
  void log_route(std::optional<std::string> disposition) {
    fake.route("GET", "/api/access-log/day/2024-05-01/file",
               [this, disposition](const httplib::Request&, httplib::Response& res) {
                 // Left out when none is given, which makes the command fall back on the suggested
                 // name.
                 if (disposition) res.set_header("Content-Disposition", *disposition);
                 res.status = 200;
                 res.set_content(log_bytes, "application/octet-stream");
               });
  }
  // The defaults are the route set up by log_route and a suggested name that differs from the
  // names in the headers, so a test can tell which was used.
  Reply download(const std::string& path = "/api/access-log/day/2024-05-01/file",
                 const std::string& suggested = "access-log-2024-05-01.log") {
    return call("download", {{"path", path}, {"suggestedName", suggested}});
  }
  // The recording host notes each dialog instead of showing it, so an empty list means that the
  // user would not have been asked.
  Json dialogs() { return host.screen().recorded()["dialogs"]; }
  // Sorted because a directory iterator gives no fixed order. With the error code a folder that
  // cannot be opened yields an empty list instead of an exception.
  std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Contains a zero byte, bytes that are not UTF-8 and a CR LF, so treating the log as text would
  // change it. The blank after \xfe ends the escape; without it the "e" of "end" would be read as
  // one more hex digit.
  static constexpr char k_log[] = "2024-05-01T10:00:00 10.0.0.7 example.org\r\n\x00\xff\xfe end";
  // The length is passed because a string built from the pointer alone would stop at the zero
  // byte; minus one leaves out the terminator.
  const std::string log_bytes{k_log, sizeof k_log - 1};
};

// Two names are in play: the gateway's header supplies the proposal, cut to "day.csv", but the
// path chosen in the dialog decides where the bytes go.
TEST_F(Download, SavesTheBytesUnderTheChosenPathWithTheGatewaysFileName) {
  log_route("attachment; filename=\"../../logs/day.csv\"");
  TempDir out;
  const auto target = out.path() / "chosen.csv";
  // The answer is queued before the call, since the command asks for it while it runs.
  host.screen().push_dialog_answer(target.string());
  auto r = download();
  ASSERT_TRUE(r) << r.error().key;
  Json expected = Json::object();
  expected["saved_to"] = target.string();
  EXPECT_EQ(json::dump(*r), json::dump(expected));
  EXPECT_EQ(read_file(target), log_bytes);
  // The folder listing also shows that no temporary file was left next to the target.
  EXPECT_EQ(folder_entries(out.path()), std::vector<std::string>{"chosen.csv"});
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(json::dump(dialogs()[0]),
            R"({"kind":"save","title":"","suggested_name":"day.csv","filters":[]})");
}

TEST_F(Download, WithoutAUsableFileNameTheSuggestedNameIsProposedAndAnOldFileIsReplaced) {
  log_route("attachment; filename=\"caf\u00e9.log\"");
  TempDir out;
  // The old file is made longer than the new content, so writing over it without shortening it
  // would leave a tail and fail the comparison. Its block closes the stream before the command
  // runs.
  const auto target = out.path() / "old.log";
  { std::ofstream(target) << "old content that is longer than the new one, by quite a lot of bytes indeed"; }
  host.screen().push_dialog_answer(target.string());
  auto r = download();
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(read_file(target), log_bytes);
  // The header's name is not plain ASCII and is dropped as a whole, not repaired, so the front
  // end's name is proposed.
  EXPECT_EQ(dialogs()[0]["suggested_name"], "access-log-2024-05-01.log");
}

TEST_F(Download, CancellingTheDialogAnswersNullAndWritesNothing) {
  log_route(std::nullopt);
  TempDir out;
  // An answer of none is how the dialog reports a cancel.
  host.screen().push_dialog_answer(std::nullopt);
  auto r = download();
  ASSERT_TRUE(r) << r.error().key;
  // Cancelling is a success with a null path, so the front end can tell it from a failed write.
  EXPECT_EQ(json::dump(*r), R"({"saved_to":null})");
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_TRUE(folder_entries(out.path()).empty());
}

TEST_F(Download, AFailedWriteLeavesNoFileBehindAndAnOldFileWhole) {
  log_route(std::nullopt);
  TempDir out;
  // A folder that does not exist.
  host.screen().push_dialog_answer((out.path() / "missing" / "day.log").string());
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().key.empty());
  EXPECT_TRUE(folder_entries(out.path()).empty());

  // A target that cannot be replaced: a folder with something in it stands there.
  std::filesystem::create_directories(out.path() / "day.log" / "inside");
  host.screen().push_dialog_answer((out.path() / "day.log").string());
  r = download();
  ASSERT_FALSE(r);
  // Only the old entry is listed: the data written before the replace failed has been cleaned up.
  EXPECT_EQ(folder_entries(out.path()), std::vector<std::string>{"day.log"});
  EXPECT_EQ(folder_entries(out.path() / "day.log"), std::vector<std::string>{"inside"});

  // A location that is not a local file.
  host.screen().push_dialog_answer("sftp://host/day.log");
  r = download();
  ASSERT_FALSE(r);
  // Of the three failures only this one has a fixed message of the program's own, so only here is
  // the text compared.
  EXPECT_EQ(r.error().key, "the chosen location is not a local file path");
}

// The status is looked at before the dialog, so nobody is asked where to save an error page. The
// number becomes part of the key: 404 gives "http_404". Here an error status is a failure, while
// the api command passes it on as an ordinary answer.
TEST_F(Download, AnErrorStatusIsReportedAndNoDialogIsShown) {
  fake.set_answer("/api/access-log/day/2024-05-02", {404, R"({"error":"no_such_day"})"});
  EXPECT_EQ(outcome(download("/api/access-log/day/2024-05-02")), "http_404");
  fake.set_answer("/api/access-log/day/2024-05-02", {503, ""});
  EXPECT_EQ(outcome(download("/api/access-log/day/2024-05-02")), "http_503");
  EXPECT_TRUE(dialogs().empty());
}

TEST_F(Download, OnlyAccessLogDaysMayBeDownloadedAndTheGuardComesFirst) {
  // Covers a wrong prefix, dot parts written plainly and as escapes, a fragment, and the folder
  // itself without a day. "a%2F..%2F..%2Fconfig" starts with the right prefix, but once decoded it
  // would climb out of it.
  for (std::string path : {"/api/access-log/2024-05-01", "/api/status", "/api/access-log/day/../../auth/login",
                           "/api/access-log/day/%2e%2e/x", "/api/access-log/day/a%2F..%2F..%2Fconfig",
                           "/api/access-log/day/a#b", "/api/access-log/day"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcome(download(path)), "path_not_allowed");
  }
  sign_in(staff(), "staff");
  // The same bad path now gives the guard's error, so the session is checked before the path. The
  // api command does it in the opposite order.
  EXPECT_EQ(outcome(download("/api/access-log/2024-05-01")), "access.denied");
  access::sign_out();
  EXPECT_EQ(outcome(download("/api/access-log/2024-05-01")), "access.signed_out");
  EXPECT_TRUE(fake.log().empty());
  EXPECT_TRUE(dialogs().empty());
}

}  // namespace
