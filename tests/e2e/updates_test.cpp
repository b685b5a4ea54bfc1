// Application updates from outside: the program under --serve against the fake release host.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_release_host.hpp"
#include "releases/release_support.hpp"
#include "support/process.hpp"

namespace {

using fakes::FakeReleaseHost;
using testing_support::ServedApp;
using testing_support::TempDir;

std::string description(const std::string& version, const std::string& min_version) {
  Json d = Json::object();
  d["version"] = version;
  d["notes"] = "Better reports.";
  d["pub_date"] = "2026-03-01T10:20:30.000+00:00";
  if (!min_version.empty()) d["min_version"] = min_version;
  d["platforms"] = {{"linux-x86_64", {{"url", "https://127.0.0.1:1/lumivane.deb"}, {"signature", "c2ln"}}}};
  return json::dump(d);
}

class AppUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    app = std::make_unique<ServedApp>(tmp.path());
    ASSERT_TRUE(app->ok()) << app->line();
    auto setup = app->call("cashier_setup_admin", {{"name", "Ada"}, {"password", "desk-pass-1"}});
    ASSERT_EQ(setup.status, 200) << json::dump(setup.body);
    auto r = app->hook("peers", {{"release_host", host.origin()}, {"release_ca", host.ca_pem()}});
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
  }
  TempDir tmp;
  FakeReleaseHost host;
  std::unique_ptr<ServedApp> app;
  const std::string stable = "/releases/stable/lumivane/latest.json";
  const std::string beta = "/releases/beta/lumivane/latest.json";
};

TEST_F(AppUpdates, AfterStartTheStateShowsTheRunningVersionAndNothingElse) {
  auto r = app->call("app_update_state");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::dump(r.body),
            R"({"current":"1.0.0","channel":"stable","checking":false,"installing":false,"available":null,"last_checked":null,"error":null})");
}

TEST_F(AppUpdates, ACheckFindsANewerVersionAndTheMinimumDecidesWhetherItIsRequired) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"v1.0.1", true}, {"1.0.0-rc.1", false}, {"1.0.0+7", true}, {"1.0", false}, {"", false}};
  for (const auto& [minimum, required] : cases) {
    SCOPED_TRACE(minimum);
    host.put(stable, description("1.2.0", minimum));
    auto r = app->call("app_update_check");
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
    EXPECT_EQ(json::dump(r.body["available"]), std::string(R"({"version":"1.2.0","notes":"Better reports.","date":"2026-03-01T10:20:30Z","required":)") +
                                                   (required ? "true" : "false") + "}");
    EXPECT_EQ(r.body["checking"], false);
    EXPECT_TRUE(r.body["last_checked"].is_number_integer());
  }
  // Nothing newer: available goes back to null; a failure keeps what was found and sets the error.
  host.put(stable, description("1.2.0", ""));
  ASSERT_EQ(app->call("app_update_check").status, 200);
  host.set_fault(stable, {500, std::nullopt, std::nullopt, false});
  auto failed = app->call("app_update_check");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, Json("update.check_failed"));
  auto state = app->call("app_update_state").body;
  EXPECT_EQ(state["available"]["version"], "1.2.0");
  EXPECT_EQ(state["error"], "update.check_failed");
  host.put(stable, description("1.0.0", ""));
  host.clear_fault(stable);
  EXPECT_EQ(app->call("app_update_check").body["available"], Json(nullptr));
}

TEST_F(AppUpdates, TheBetaChannelIsStoredAndChecked) {
  host.put(beta, description("1.1.0-beta.2", ""));
  auto r = app->call("app_update_set_channel", {{"channel", "beta"}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body["channel"], "beta");
  EXPECT_EQ(r.body["available"]["version"], "1.1.0-beta.2");
  EXPECT_EQ(host.requests(beta), 1);
  EXPECT_EQ(host.requests(stable), 0);
  for (const char* bad : {"Beta", "nightly"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(app->call("app_update_set_channel", {{"channel", bad}}).status, 400);
  }
  // Kept across a restart.
  app.reset();
  app = std::make_unique<ServedApp>(tmp.path());
  ASSERT_TRUE(app->ok());
  EXPECT_EQ(app->call("app_update_state").body["channel"], "beta");
}

TEST_F(AppUpdates, OfTwoChecksAtOnceOneAnswersBusy) {
  host.put(stable, description("1.2.0", ""));
  host.set_delay(stable, 1500);
  ServedApp::Answer first;
  std::thread slow([&] { first = app->call("app_update_check"); });
  for (int i = 0; i < 500 && host.requests(stable) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto second = app->call("app_update_check");
  slow.join();
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, Json("update.busy"));
  EXPECT_EQ(first.status, 200) << json::dump(first.body);
}

TEST_F(AppUpdates, ThePeriodicCheckRunsThirtySecondsAfterStartAndThenEverySixHours) {
  host.put(stable, description("1.2.0", ""));
  auto wait_requests = [&](int n) {
    for (int i = 0; i < 500 && host.requests(stable) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return host.requests(stable);
  };
  ASSERT_EQ(app->hook("clock", {{"shift_secs", 31}}).status, 200);
  EXPECT_EQ(wait_requests(1), 1);
  ASSERT_EQ(app->hook("clock", {{"shift_secs", 3600}}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(host.requests(stable), 1);
  ASSERT_EQ(app->hook("clock", {{"shift_secs", 21600}}).status, 200);
  EXPECT_EQ(wait_requests(2), 2);
  EXPECT_EQ(app->call("app_update_state").body["available"]["version"], "1.2.0");
}

}  // namespace
