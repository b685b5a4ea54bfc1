// Application updates from outside: the program under --serve against the fake release host.
#include <gtest/gtest.h>

#include <thread>

#include "base/sql.hpp"
#include "fakes/fake_release_host.hpp"
#include "gateway/secrets.hpp"
#include "releases/installer.hpp"
#include "releases/release_support.hpp"
#include "support/event_stream.hpp"
#include "support/process.hpp"
#include "wifi/db.hpp"

namespace {

using fakes::FakeReleaseHost;
using testing_support::EventStream;
using testing_support::MinisignKey;
using testing_support::read_file;
using testing_support::ServedApp;
using testing_support::TempDir;

// Builds the JSON that the fake host serves as latest.json. An empty min_version leaves the key
// out altogether instead of sending an empty string. The package address points at port 1 on
// loopback, so a test that installs has to replace the platform entry, as publish does.
std::string description(const std::string& version, const std::string& min_version) {
  Json d = Json::object();
  d["version"] = version;
  d["notes"] = "Better reports.";
  // Milliseconds and a numeric offset on purpose: the check test expects this moment back as
  // 2026-03-01T10:20:30Z.
  d["pub_date"] = "2026-03-01T10:20:30.000+00:00";
  if (!min_version.empty()) d["min_version"] = min_version;
  d["platforms"] = {{"linux-x86_64", {{"url", "https://127.0.0.1:1/lumivane.deb"}, {"signature", "c2ln"}}}};
  return json::dump(d);
}

// Gives each test its own directory, release host and running program. Members are destroyed in
// reverse order, so the program goes first, while the host and the directory it uses still exist.
class AppUpdates : public ::testing::Test {
 protected:
  // The host has to be started before its origin and certificate are handed to the program through
  // the hook. An ASSERT that fails here leaves just this function, which is why the derived
  // fixture checks for it.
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
  // Held by pointer so that a test can end the program and start another on the same directory.
  std::unique_ptr<ServedApp> app;
  const std::string stable = "/releases/stable/lumivane/latest.json";
  const std::string beta = "/releases/beta/lumivane/latest.json";
};

TEST_F(AppUpdates, AfterStartTheStateShowsTheRunningVersionAndNothingElse) {
  auto r = app->call("app_update_state");
  ASSERT_EQ(r.status, 200);
  // The whole body is compared as text, so an extra key, a missing key or a different key order
  // fails too.
  EXPECT_EQ(json::dump(r.body),
            R"({"current":"1.0.0","channel":"stable","checking":false,"installing":false,"available":null,"last_checked":null,"error":null})");
}

TEST_F(AppUpdates, ACheckFindsANewerVersionAndTheMinimumDecidesWhetherItIsRequired) {
  // The running version is 1.0.0. A leading v is accepted, so v1.0.1 is above it and makes the
  // update required. The pre-release 1.0.0-rc.1 sorts below 1.0.0, while 1.0.0+7 counts as above
  // it. An empty entry means that the description has no minimum.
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
  // This successful check puts 1.2.0 into the state, so that the failure below has something to
  // keep.
  ASSERT_EQ(app->call("app_update_check").status, 200);
  host.set_fault(stable, {500, std::nullopt, std::nullopt, false});
  auto failed = app->call("app_update_check");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, Json("update.check_failed"));
  auto state = app->call("app_update_state").body;
  EXPECT_EQ(state["available"]["version"], "1.2.0");
  EXPECT_EQ(state["error"], "update.check_failed");
  // A version equal to the running one is not newer, so this description must clear what was
  // found.
  host.put(stable, description("1.0.0", ""));
  host.clear_fault(stable);
  EXPECT_EQ(app->call("app_update_check").body["available"], Json(nullptr));
}

TEST_F(AppUpdates, TheBetaChannelIsStoredAndChecked) {
  host.put(beta, description("1.1.0-beta.2", ""));
  // Setting the channel also runs a check: no app_update_check is sent here, yet the beta
  // description is requested once and the stable one not at all.
  auto r = app->call("app_update_set_channel", {{"channel", "beta"}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body["channel"], "beta");
  EXPECT_EQ(r.body["available"]["version"], "1.1.0-beta.2");
  EXPECT_EQ(host.requests(beta), 1);
  EXPECT_EQ(host.requests(stable), 0);
  // Channel names are matched by exact case, so "Beta" is refused just like an unknown name.
  for (const char* bad : {"Beta", "nightly"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(app->call("app_update_set_channel", {{"channel", bad}}).status, 400);
  }
  // Kept across a restart.
  app.reset();
  // The old program was ended first, so the new one reads the channel from the shared directory.
  // The peers hook is not repeated, as just the stored state is read afterwards.
  app = std::make_unique<ServedApp>(tmp.path());
  ASSERT_TRUE(app->ok());
  EXPECT_EQ(app->call("app_update_state").body["channel"], "beta");
}

TEST_F(AppUpdates, OfTwoChecksAtOnceOneAnswersBusy) {
  host.put(stable, description("1.2.0", ""));
  // Keeps the first check in flight for 1.5 seconds, long enough for the second to meet it.
  host.set_delay(stable, 1500);
  ServedApp::Answer first;
  std::thread slow([&] { first = app->call("app_update_check"); });
  // Polls for up to 500 x 10 ms = 5 s until the host has seen the first request. Without this the
  // second call could overtake the thread and become the one that succeeds.
  for (int i = 0; i < 500 && host.requests(stable) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto second = app->call("app_update_check");
  // The thread writes first, so it may be read only after the join.
  slow.join();
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, Json("update.busy"));
  EXPECT_EQ(first.status, 200) << json::dump(first.body);
}

TEST_F(AppUpdates, ThePeriodicCheckRunsThirtySecondsAfterStartAndThenEverySixHours) {
  host.put(stable, description("1.2.0", ""));
  // Waits up to 5 s for n requests and returns the real count, so a surplus request fails the
  // comparison as well as a missing one.
  auto wait_requests = [&](int n) {
    for (int i = 0; i < 500 && host.requests(stable) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return host.requests(stable);
  };
  ASSERT_EQ(app->hook("clock", {{"shift_secs", 31}}).status, 200);
  EXPECT_EQ(wait_requests(1), 1);
  ASSERT_EQ(app->hook("clock", {{"shift_secs", 3600}}).status, 200);
  // That nothing happens cannot be polled for, so a fixed pause gives an early check time to show
  // up. Six hours are 21600 s, and a shift of 3600 s must not bring the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(host.requests(stable), 1);
  ASSERT_EQ(app->hook("clock", {{"shift_secs", 21600}}).status, 200);
  EXPECT_EQ(wait_requests(2), 2);
  // This test sends no app_update_check, so the version can have come only from the periodic
  // check.
  EXPECT_EQ(app->call("app_update_state").body["available"]["version"], "1.2.0");
}

// Installing: a signed package on the fake release host, the runner's fake in place of pkexec.
class AppUpdateInstall : public AppUpdates {
 protected:
  void SetUp() override {
    AppUpdates::SetUp();
    // A fatal failure in the base returns from the base's SetUp alone. Going on could use a
    // program that was not created.
    if (HasFatalFailure()) return;
    host.put(package_path, package);
    // The program gets the public key that matches key, and a fake runner that is told where to
    // write its record. Tests read that file to learn whether and how the runner was started.
    auto r = app->hook("peers", {{"update_pubkey", secrets::base64_encode(key.public_key_file())},
                                 {"elevate", {FAKE_ELEVATE_BIN, record.string(), "0"}}});
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
  }

  // Publishes version 1.2.0 with the package signed as given, and checks.
  void publish(const std::string& signature_text) {
    // Starts from the common description and replaces its platform entry, so that the package
    // address leads to the fake host. The check afterwards is needed because an install works on
    // what a check has found.
    Json d = Json::parse(description("1.2.0", ""));
    d["platforms"]["linux-x86_64"] = {{"url", host.origin() + package_path},
                                      {"signature", secrets::base64_encode(signature_text)}};
    host.put(stable, json::dump(d));
    auto r = app->call("app_update_check");
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
    ASSERT_EQ(r.body["available"]["version"], "1.2.0");
  }

  // Reads the flag straight from the program's database. A database that does not open, a failed
  // read and a missing key all come back as nullopt, so comparing with "0" or "1" fails in each
  // case.
  std::optional<std::string> show_after_update() {
    auto db = sql::Db::open(app->data_dir() / "wifi.sqlite");
    if (!db) return std::nullopt;
    auto v = db::kv_get(*db, "app_show_after_update");
    return v ? *v : std::nullopt;
  }

  // Lists the file names in the backup directory. The error_code forms are used so that a missing
  // directory gives an empty list instead of an exception.
  std::vector<std::string> archives() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(app->data_dir() / "backups", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    return names;
  }

  // Picks the payloads of one event from "name=payload" strings. The equals sign is part of the
  // prefix, so "app-update" does not also match "app-update-progress=...".
  static std::vector<std::string> named(const std::vector<std::string>& events, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.rfind(name + "=", 0) == 0) out.push_back(e.substr(name.size() + 1));
    }
    return out;
  }

  MinisignKey key;
  const std::string package_path = "/files/lumivane_1.2.0_amd64.deb";
  // Ten pieces of 16 KiB as the fake sends them, all at once.
  const std::string package = testing_support::installer_bytes(10 * 16384);
  // Initialised from the base's tmp, which is constructed earlier. The file is absent until a
  // runner writes it.
  std::filesystem::path record = tmp.path() / "runner.json";
};

TEST_F(AppUpdateInstall, RightAfterStartThereIsNothingToInstall) {
  auto r = app->call("app_update_install");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, Json("update.nothing_to_install"));
  // The refused call must not leave the state marked as installing.
  EXPECT_EQ(app->call("app_update_state").body["installing"], false);
}

TEST_F(AppUpdateInstall, ABadSignatureFailsAfterTheDownloadWithoutTheRunnerAndTheUpdateStaysToRetry) {
  // The signature is well formed but made with a key the program was not given.
  MinisignKey other;
  publish(other.sign(package));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto r = app->call("app_update_install");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, Json("update.install_failed"));
    // The host's counters add up over both attempts, so the second expects 2 requests and 2 x
    // 163840 = 327680 bytes. Each attempt therefore downloads the full package again before it
    // fails.
    EXPECT_EQ(host.requests(package_path), attempt);
    EXPECT_EQ(host.body_bytes_sent(package_path), attempt * package.size());
    EXPECT_EQ(show_after_update(), "0");
    auto state = app->call("app_update_state").body;
    EXPECT_EQ(state["installing"], false);
    EXPECT_EQ(state["error"], "update.install_failed");
    EXPECT_EQ(state["available"]["version"], "1.2.0");
  }
  // No record file means that the runner was not started.
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(json::dump(app->hook("recorded").body["relaunched"]), "[]");
  // Nothing of the package was written anywhere.
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
    EXPECT_NE(e.path().extension(), ".deb") << e.path();
  }
}

TEST_F(AppUpdateInstall, AGoodPackageIsBackedUpFirstReportedTwiceInstalledVerifiedAndTheProgramStartsAgain) {
  publish(key.sign(package));
  // Opened after publish has done its check, so that the first app-update event seen below belongs
  // to the install.
  EventStream events(*app);
  auto r = app->call("app_update_install");
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body, Json(nullptr));
  const auto made = archives();
  EXPECT_EQ(std::count_if(made.begin(), made.end(),
                          [](const std::string& n) { return n.find("before-update") != std::string::npos; }),
            1)
      << ::testing::PrintToString(made);

  const auto progress = named(events.settled(), "app-update-progress");
  // The pieces arrive at once, yet two reports are expected: an early one and the final one at 10
  // x 16384 = 163840 bytes. How much the early one covers depends on how the data is read, so it
  // need only be below the total.
  ASSERT_EQ(progress.size(), 2u) << ::testing::PrintToString(progress);
  EXPECT_EQ(progress[1], R"({"downloaded":163840,"total":163840})");
  auto first = Json::parse(progress[0]);
  EXPECT_LT(first["downloaded"].get<std::uint64_t>(), package.size());
  EXPECT_EQ(first["total"], package.size());
  const auto states = named(events.settled(), "app-update");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(Json::parse(states.front())["installing"], true);

  auto rec = json::parse(read_file(record));
  ASSERT_TRUE(rec) << "the runner was not started";
  const auto& argv = (*rec)["argv"];
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[0], "/usr/bin/apt-get");
  // The double dash ends the options, so the path after it cannot be taken for one.
  EXPECT_EQ(argv[3], "--");
  EXPECT_EQ(std::filesystem::path(argv[4].get<std::string>()).filename(), "lumivane_1.2.0_amd64.deb");
  // The digest in the runner's record has to match the served package, which ties the file it was
  // handed to the bytes that were signed.
  EXPECT_EQ((*rec)["sha256"], releases::sha256_hex(package));
  EXPECT_FALSE(std::filesystem::exists(argv[4].get<std::string>()));  // the private copy is gone

  EXPECT_EQ(show_after_update(), "1");
  const auto relaunched = app->hook("recorded").body["relaunched"];
  ASSERT_EQ(relaunched.size(), 1u) << json::dump(relaunched);
  EXPECT_EQ(relaunched[0][0], "/usr/bin/lumivane");
  // The new start must keep --serve and must not carry --autostart.
  EXPECT_NE(std::find(relaunched[0].begin(), relaunched[0].end(), Json("--serve")), relaunched[0].end());
  EXPECT_EQ(std::find(relaunched[0].begin(), relaunched[0].end(), Json("--autostart")), relaunched[0].end());
}

TEST_F(AppUpdateInstall, WhileAnInstallRunsChecksAnswerBusyAndThePeriodicCheckSkipsItsPass) {
  publish(key.sign(package));
  // publish has already requested the stable description once. Without the reset the final
  // expectation of zero would count that request.
  host.reset_counters();
  host.set_delay(package_path, 1500);
  ServedApp::Answer installed;
  std::thread install([&] { installed = app->call("app_update_install"); });
  for (int i = 0; i < 500 && host.requests(package_path) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(host.requests(package_path), 1);
  EXPECT_EQ(app->call("app_update_check").body, Json("update.busy"));
  EXPECT_EQ(app->call("app_update_install").body, Json("update.busy"));
  // Passes the 30 second mark while the delayed download still holds the install open.
  ASSERT_EQ(app->hook("clock", {{"shift_secs", 31}}).status, 200);
  install.join();
  EXPECT_EQ(installed.status, 200) << json::dump(installed.body);
  // Gives a postponed check time to appear after the install has ended. Zero requests show that
  // the pass was dropped, and that the refused manual check did not reach the host either.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(host.requests(stable), 0);
}

}  // namespace
