// The API proxy and the log download from outside: the real program under --serve, connected to the fake gateway
// on 127.0.0.1, its save dialog answered through the test hook.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "fakes/fake_gateway.hpp"
#include "support/process.hpp"
#include "support/files.hpp"

namespace {

using fakes::FakeGateway;
using testing_support::ServedApp;
using testing_support::TempDir;

using testing_support::read_file;

// Drives the served program's `api` and `download` calls and checks both ends: the answer the
// front end gets, and the requests the fake gateway logged. A test first calls `start()`, which
// leaves an administrator signed in and the gateway connected, and then sets routes or fixed
// answers on the fake. A gateway reply to `api` arrives wrapped as status and body under an outer
// 200, while a refusal by the program is an outer 400 with a bare error key. The folder, the fake
// and the administrator's id outlive a restart, so a second `start()` meets the stored state.
class GatewayProxy : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.start()); }

  // Starts (or restarts) the program, signs in as the administrator and, the first time, connects the fake.
  ServedApp& start() {
    // The running program must end before the next one starts on the same folder. Assigning alone
    // would construct the new one first and have both running at once.
    app.reset();
    app = std::make_unique<ServedApp>(tmp.path());
    EXPECT_TRUE(app->ok()) << app->line();
    // An empty id marks the first start of the test. Later starts only sign in at the desk, so the
    // gateway connection they use is the one the program stored itself.
    if (admin_id.empty()) {
      auto setup = app->call("cashier_setup_admin", {{"name", "Ada"}, {"password", "desk-pass-1"}});
      EXPECT_EQ(setup.status, 200) << json::dump(setup.body);
      admin_id = setup.body.value("id", "");
      auto connected = app->call("connect", {{"address", fake.address()},
                                             {"fingerprint", fake.fingerprint()},
                                             {"username", "admin"},
                                             {"password", "gateway-secret"}});
      EXPECT_EQ(connected.status, 200) << json::dump(connected.body);
    } else {
      sign_in(admin_id, "desk-pass-1");
    }
    // The reference is good until the next `start()`, which destroys the program it points to.
    return *app;
  }
  void sign_in(const std::string& id, const std::string& password) {
    auto login = app->call("cashier_login", {{"id", id}, {"password", password}});
    EXPECT_EQ(login.status, 200) << json::dump(login.body);
  }

  ServedApp::Answer api(const std::string& method, const std::string& path, Json body = nullptr) {
    return app->call("api", {{"method", method}, {"path", path}, {"body", std::move(body)}});
  }
  void expect_error(const ServedApp::Answer& a, const std::string& key) {
    EXPECT_EQ(a.status, 400) << json::dump(a.body);
    EXPECT_EQ(a.body, Json(key));
  }

  // Members are destroyed in reverse order, so the program ends before the fake gateway and the
  // folder it works with go away.
  TempDir tmp;
  FakeGateway fake;
  std::unique_ptr<ServedApp> app;
  std::string admin_id;
};

TEST_F(GatewayProxy, ForwardsTheRequestAsSentAndSignsInAgainOnceWhenTheSessionExpired) {
  start();
  // The handler runs on the fake server's thread while the test body reads the two vectors, so
  // both sides take this lock.
  std::mutex m;
  std::vector<std::string> targets;
  std::vector<std::string> bodies;
  fake.route("PUT", "/api/config", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(m);
      // The target is the raw request line with its query: a proxy that decoded `%20` or reordered
      // the parameters would show here.
      targets.push_back(req.target);
      bodies.push_back(req.body);
    }
    FakeGateway::reply_json(res, 409, R"({"error":"revision_mismatch","revision":8})");
  });

  // The mixed-case method still has to reach the route registered for PUT. The 409 is the
  // gateway's own answer, so the call itself succeeds with 200 and carries the 409 inside.
  auto r = api("Put", "/api/config?revision=7&who=a%20b", {{"dns", {"1.1.1.1"}}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(json::dump(r.body), R"({"status":409,"body":{"error":"revision_mismatch","revision":8}})");
  {
    std::lock_guard lock(m);
    // Comparing with one-element lists also proves that the write was sent once: a repeated PUT
    // would add a second entry.
    EXPECT_EQ(targets, std::vector<std::string>{"/api/config?revision=7&who=a%20b"});
    EXPECT_EQ(bodies, std::vector<std::string>{R"({"dns":["1.1.1.1"]})"});
  }

  // Connecting has already signed in, so the count is taken as a baseline. One more login
  // afterwards, with a 200 inside, means one new sign-in and a successful repeat of the request.
  const int logins = fake.logins();
  fake.expire_sessions();
  r = api("GET", "/api/auth/session");
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body["status"], 200);
  EXPECT_EQ(r.body["body"]["username"], "admin");
  EXPECT_EQ(fake.logins(), logins + 1);
}

TEST_F(GatewayProxy, AStaffCashierReachesOnlyTheOpenPathsAndRefusedCallsNeverLeave) {
  auto& a = start();
  const Json cashier = {{"name", "Sam"}, {"password", "staff-pass"}, {"role_id", "staff"}, {"active", true}};
  auto staff = a.call("cashier_save", {{"cashier", cashier}});
  ASSERT_EQ(staff.status, 200) << json::dump(staff.body);
  fake.set_answer("/api/status", {200, R"({"state":"running"})"});
  sign_in(staff.body.get<std::string>(), "staff-pass");

  auto r = api("GET", "/api/status?verbose=1");
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(json::dump(r.body), R"({"status":200,"body":{"state":"running"}})");
  // The sync's first cycle (owner check, push, pull) is done before the log is cleared: its own requests would
  // otherwise land in the log below, and none of them is due again within the next half minute. The portal is ours
  // by then, so the event stream opens once; after that nothing else reaches the gateway here.
  ASSERT_EQ(a.hook("tick", {{"secs", 0}}).status, 200);
  ASSERT_TRUE(fake.wait_streams_opened(1, std::chrono::seconds(20)));
  fake.clear_log();
  expect_error(api("GET", "/api/portal/sessions"), "access.denied");
  // The same path was open to this cashier with GET, so the permission depends on the method as
  // well as the path.
  expect_error(api("POST", "/api/status"), "access.denied");
  expect_error(api("POST", "/api/power/reboot"), "access.denied");
  expect_error(api("POST", "/api/auth/change-credentials", {{"new_username", "x"}, {"new_password", "y"}}),
               "access.denied");
  expect_error(a.call("download", {{"path", "/api/access-log/day/2024-05-01"}, {"suggestedName", "d.log"}}),
               "access.denied");

  // Refused paths and methods are named even to a signed-out front end.
  ASSERT_EQ(a.call("cashier_logout").status, 200);
  expect_error(api("GET", "/api/status"), "access.signed_out");
  expect_error(api("POST", "/api/auth/login", {{"username", "admin"}, {"password", "guess"}}), "path_not_allowed");
  // `%6C` is an encoded "l", so the path decodes to `/api/auth/logout`. The encoded spelling must
  // be refused too.
  expect_error(api("GET", "/api/auth/%6Cogout"), "path_not_allowed");
  expect_error(api("GET", "/api/../status"), "path_not_allowed");
  // The trailing blank makes the method invalid: letter case is forgiven, as with "Put" above, but
  // blanks are not trimmed.
  expect_error(api("GET ", "/api/status"), "bad_method");
  // The log was cleared before the first refusal, so an empty one shows that every refusal since
  // then was decided inside the program.
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(GatewayProxy, DownloadSavesThroughTheDialogAndACancelAnswersNull) {
  auto& a = start();
  const std::string day = "2024-05-01 10.0.0.7 example.org\n2024-05-01 10.0.0.8 example.net\n";
  fake.route("GET", "/api/access-log/day/2024-05-01/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"access-2024-05-01.log\"");
    res.status = 200;
    res.set_content(day, "text/plain");
  });
  const Json args = {{"path", "/api/access-log/day/2024-05-01/file"}, {"suggestedName", "fallback.log"}};

  TempDir out;
  // This name differs from both the gateway's and the caller's suggestion, so finding the bytes
  // here shows that the dialog's answer decides the place.
  const auto target = out.path() / "saved.log";
  ASSERT_EQ(a.hook("dialog", {{"answer", target.string()}}).status, 200);
  auto r = a.call("download", args);
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body["saved_to"], target.string());
  EXPECT_EQ(read_file(target), day);

  ASSERT_EQ(a.hook("dialog", Json::parse(R"({"answer":null})")).status, 200);
  r = a.call("download", args);
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(json::dump(r.body), R"({"saved_to":null})");

  const Json dialogs = a.hook("recorded").body["dialogs"];
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0]["kind"], "save");
  // The name in the gateway's Content-Disposition header wins over the caller's `fallback.log`.
  EXPECT_EQ(dialogs[0]["suggested_name"], "access-2024-05-01.log");

  // A day the gateway does not have: no dialog at all.
  expect_error(a.call("download", {{"path", "/api/access-log/day/1999-01-01"}, {"suggestedName", "x.log"}}),
               "http_404");
  // Without the `day/` part the path is refused by the program's own rules, whereas the call
  // before got as far as the gateway's 404. Unlike `api`, `download` turns a gateway error status
  // into an error of the call.
  expect_error(a.call("download", {{"path", "/api/access-log/1999-01-01"}, {"suggestedName", "x.log"}}),
               "path_not_allowed");
  EXPECT_EQ(a.hook("recorded").body["dialogs"].size(), 2u);
}

TEST_F(GatewayProxy, ChangedCredentialsAreUsedAtOnceAndAfterARestart) {
  start();
  fake.route("POST", "/api/auth/change-credentials", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    fake.set_credentials(body.value("new_username", ""), body.value("new_password", ""));
    // The reply carries a fresh session, which the program is expected to adopt instead of signing
    // in again.
    FakeGateway::reply_json(res, 200, nlohmann::json{{"session", fake.issue_session()}}.dump());
  });
  auto r = api("POST", "/api/auth/change-credentials",
               {{"current_password", "gateway-secret"}, {"new_username", "operator"}, {"new_password", "fresh-pass"}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body["status"], 200);
  EXPECT_EQ(app->call("connection_info").body["username"], "operator");

  // The session handed back is in use: no sign-in.
  const int logins = fake.logins();
  ASSERT_EQ(api("GET", "/api/auth/session").body["status"], 200);
  EXPECT_EQ(fake.logins(), logins);

  // The next start signs in with the new user name and the stored new password.
  start();
  EXPECT_EQ(app->call("connection_info").body["username"], "operator");
  r = api("GET", "/api/auth/session");
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body["status"], 200);
  // The baseline dates from before the restart, so exactly one sign-in may happen across the new
  // start and the request after it.
  EXPECT_EQ(fake.logins(), logins + 1);
  auto login = fake.log_of("/api/auth/login");
  ASSERT_FALSE(login.empty());
  // The log still holds the first sign-in as "admin", so only the last entry tells which name the
  // restarted program used.
  EXPECT_EQ(nlohmann::json::parse(login.back().body)["username"], "operator");
}

}  // namespace
