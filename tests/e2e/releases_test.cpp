// The gateway installer from outside: the real program under --serve against the fake release host, the fake
// gateway and the elevation runner's fake, pointed at them through the `peers` test hook.
#include <gtest/gtest.h>

#include "build_config.hpp"

#include <thread>

#include <unistd.h>

#include "fakes/fake_gateway.hpp"
#include "fakes/fake_release_host.hpp"
#include "releases/installer.hpp"
#include "releases/release_support.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::FakeReleaseHost;
using testing_support::MinisignKey;
using testing_support::read_file;
using testing_support::ServedApp;
using testing_support::TempDir;
using testing_support::write_file;

std::string sha256_of(const std::string& bytes) { return releases::sha256_hex(bytes); }

// Gives each test its own directory, release host, signing key and running program. The program is
// declared after the directory and the host, so it is destroyed before either of them.
class GatewayInstaller : public ::testing::Test {
 protected:
  // The host has to be running before its origin and certificate can be handed over, and the
  // administrator has to be signed in because the gateway commands refuse a signed-out caller. An
  // ASSERT that fails inside a helper only leaves that helper, but gtest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(host.start());
    app = std::make_unique<ServedApp>(tmp.path());
    ASSERT_TRUE(app->ok()) << app->line();
    auto setup = app->call("cashier_setup_admin", {{"name", "Ada"}, {"password", "desk-pass-1"}});
    ASSERT_EQ(setup.status, 200) << json::dump(setup.body);
    peers({{"release_host", host.origin()}, {"release_ca", host.ca_pem()}, {"gateway_pubkey", key.public_key()}});
    publish_release("1.4.2", installer);
  }

  // Keys left out of the body keep their earlier value: LocalGateway sets the port once and then
  // changes only the service query. The function returns void because ASSERT_EQ needs it.
  void peers(const Json& body) {
    auto r = app->hook("peers", body);
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
  }

  // Passing `sha` puts a hash in the manifest that does not belong to the bytes, while the
  // announced size stays right and the signature valid. A refusal then comes from the hash check
  // alone.
  void publish_release(const std::string& version, const std::string& bytes, std::optional<std::string> sha = {}) {
    host.put(testing_support::k_installer_url_path, bytes);
    testing_support::publish(
        host, key, testing_support::manifest_text(host, version, sha.value_or(sha256_of(bytes)), bytes.size()));
  }

  // A refused command answers 400 with a bare JSON string, the error key. Comparing the whole body
  // also proves that nothing else is sent along with it.
  void expect_error(const ServedApp::Answer& a, const std::string& key_text) {
    EXPECT_EQ(a.status, 400) << json::dump(a.body);
    EXPECT_EQ(a.body, Json(key_text));
  }

  // `version` is the cleaned form used in the file name, which can differ from the one in the
  // manifest.
  fs::path installer_file(const std::string& version = "1.4.2") const {
    return app->data_dir() / "gateway-installer" / ("QuorbitexGateway-" + version + "-linux-x86_64.deb");
  }

  TempDir tmp;
  FakeReleaseHost host;
  MinisignKey key;
  std::unique_ptr<ServedApp> app;
  // The size returns as size_bytes in the manifest test, and it is far above the 16384 bytes that
  // the early refusal tests allow to be sent.
  const std::string installer = testing_support::installer_bytes(300000);
  const std::string manifest_path = testing_support::k_manifest_url_path;
};

// ---- the manifest ----------------------------------------------------------------------------------------------

TEST_F(GatewayInstaller, ASignedManifestGivesTheLatestRelease) {
  auto r = app->call("gateway_latest_release");
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  // Comparing the dumped text pins the member order too. `path` is null because nothing has been
  // downloaded yet.
  EXPECT_EQ(json::dump(r.body), R"({"version":"1.4.2","notes":"Faster sign-in.","size_bytes":300000,"path":null,"installable":true})");
}

TEST_F(GatewayInstaller, AManifestThatIsNotSignedByTheReleaseKeyIsRefused) {
  const std::string text = testing_support::manifest_text(host, "1.4.2", sha256_of(installer), installer.size());
  MinisignKey other;
  std::string changed = text;
  // Turns the first 1.4.2 into 9.4.2: same length and still valid JSON, so only the signature can
  // give the change away.
  changed[changed.find("1.4.2")] = '9';
  struct Case {
    const char* name;
    std::string manifest;
    std::string sig;
  };
  // Each row breaks one thing and leaves the rest as the program expects it. In the first, the
  // signature is genuine but belongs to the unchanged text.
  const std::vector<Case> cases = {
      {"one byte changed", changed, key.sign(text)},
      {"another key", text, other.sign(text)},
      {"legacy signature", text, key.sign(text, true)},
      {"signature not UTF-8", text, key.sign(text) + "Ã("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Manifest and signature are put one by one, because the publish helper would sign the text
    // with the right key.
    host.put(manifest_path, c.manifest);
    host.put(manifest_path + ".sig", c.sig);
    expect_error(app->call("gateway_latest_release"), "gateway_manifest_unsigned");
  }
  // The good manifest is put back so that the missing signature file is the only trouble. A
  // signature that cannot be fetched counts as unreachable, not as unsigned.
  host.put(manifest_path, text);
  host.set_fault(manifest_path + ".sig", {404, std::nullopt, std::nullopt, false});
  expect_error(app->call("gateway_latest_release"), "gateway_manifest_unreachable");
}

TEST_F(GatewayInstaller, TheManifestIsLimitedTo64KiBAndADuplicateMemberIsInvalid) {
  // Pads with spaces in front of the last character, where JSON ignores them. `size` must not be
  // below the length of the plain text, or the unsigned subtraction wraps. Publishing signs the
  // padded text, so the signature stays valid.
  auto padded = [&](std::size_t size) {
    std::string text = testing_support::manifest_text(host, "1.4.2", sha256_of(installer), installer.size());
    text.insert(text.size() - 1, std::string(size - text.size(), ' '));
    return text;
  };
  // The limit is inclusive: 64 * 1024 = 65536 bytes pass and one more is refused.
  testing_support::publish(host, key, padded(65536));
  EXPECT_EQ(app->call("gateway_latest_release").status, 200);
  testing_support::publish(host, key, padded(65537));
  expect_error(app->call("gateway_latest_release"), "gateway_manifest_invalid");
  // Announced: refused on the length alone, before the body goes out.
  host.set_fault(manifest_path, {0, std::nullopt, 65537, false});
  // Without the reset, the bodies sent for the two calls above would count against the bound
  // below.
  host.reset_counters();
  expect_error(app->call("gateway_latest_release"), "gateway_manifest_invalid");
  // The stored body is 65537 bytes long, so a count of at most 16384 shows that the program
  // stopped well before the end.
  EXPECT_LE(host.body_bytes_sent(manifest_path), 16384u);
  // A fault left in place would give the same error key by length and hide whether the duplicate
  // member is noticed.
  host.clear_fault(manifest_path);

  // This text is short and properly signed, so neither the limit nor the signature explains the
  // refusal.
  testing_support::publish(host, key, R"({"version":"1.4.2","version":"1.4.3","platforms":{}})");
  expect_error(app->call("gateway_latest_release"), "gateway_manifest_invalid");
}

// ---- the download ----------------------------------------------------------------------------------------------

TEST_F(GatewayInstaller, ADownloadThatDoesNotMatchTheManifestLeavesNoFile) {
  // Size and bytes agree with the manifest here and only the hash is wrong, so the download has to
  // be read to its end before it can be refused.
  publish_release("1.4.2", installer, sha256_of(installer + "x"));
  expect_error(app->call("gateway_download_installer"), "gateway_download_corrupt");
  EXPECT_FALSE(fs::exists(installer_file()));

  publish_release("1.4.2", installer);
  // The manifest is right again, but the host announces 300001 bytes instead of 300000. That is
  // refused on the length, before much of the body is sent.
  host.set_fault(testing_support::k_installer_url_path, {0, std::nullopt, installer.size() + 1, false});
  host.reset_counters();
  expect_error(app->call("gateway_download_installer"), "gateway_download_corrupt");
  EXPECT_LE(host.body_bytes_sent(testing_support::k_installer_url_path), 16384u);
  EXPECT_FALSE(fs::exists(installer_file()));

  // A host that does not deliver is a failed download, not a corrupt one.
  host.set_fault(testing_support::k_installer_url_path, {404, std::nullopt, std::nullopt, false});
  expect_error(app->call("gateway_download_installer"), "gateway_download_failed");
  EXPECT_FALSE(fs::exists(installer_file()));
}

TEST_F(GatewayInstaller, ARedirectToTheRightFileDownloadsItUnderItsSafeName) {
  host.put("/mirror/gateway.deb", installer);
  // The first field is the status, where 0 leaves the normal one, and the second is the redirect
  // target. The bytes are the same at both paths, so the hash in the manifest still holds.
  host.set_fault(testing_support::k_installer_url_path, {0, std::string("/mirror/gateway.deb"), std::nullopt, false});
  publish_release("../2.0+build.7", installer);
  auto r = app->call("gateway_download_installer");
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  // The version "../2.0+build.7" loses its leading "../" and the plus sign, which leaves
  // "2.0build.7". The file therefore stays inside the installer directory.
  const fs::path file = installer_file("2.0build.7");
  EXPECT_EQ(r.body["path"], file.string());
  EXPECT_EQ(read_file(file), installer);
  // Found on disk from now on, without a second download.
  host.reset_counters();
  EXPECT_EQ(app->call("gateway_latest_release").body["path"], file.string());
  EXPECT_EQ(app->call("gateway_download_installer").body["path"], file.string());
  // The mirror is where the bytes came from the first time, so zero requests there means that the
  // file on disk was used.
  EXPECT_EQ(host.requests("/mirror/gateway.deb"), 0);
}

// ---- save, reveal, install -------------------------------------------------------------------------------------

class DownloadedInstaller : public GatewayInstaller {
 protected:
  // The base has to come first, since it starts the program and publishes the release that is
  // downloaded here.
  void SetUp() override {
    GatewayInstaller::SetUp();
    auto r = app->call("gateway_download_installer");
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
    path = r.body["path"].get<std::string>();
  }
  // The program puts its own command after these words. The fake writes what it was given to
  // `record` and ends with `exit_code`, so a missing record proves that it never ran.
  void runner(int exit_code) {
    peers({{"elevate", Json::array({FAKE_ELEVATE_BIN, record.string(), std::to_string(exit_code)})}});
  }
  fs::path record = tmp.path() / "runner.json";
  std::string path;
};

TEST_F(DownloadedInstaller, APathThatIsNotTheDownloadedInstallerNeverReachesTheRunner) {
  runner(0);
  // The outside file holds the genuine installer bytes, so a hash check would let it through. It
  // has to be refused for where it lies, the folder and the link for what they are.
  write_file(tmp.path() / "outside.deb", installer);
  fs::create_directories(app->data_dir() / "gateway-installer" / "folder.deb");
  fs::create_symlink(tmp.path() / "outside.deb", app->data_dir() / "gateway-installer" / "link.deb");
  for (const fs::path& p : {tmp.path() / "outside.deb", app->data_dir() / "gateway-installer" / "folder.deb",
                            app->data_dir() / "gateway-installer" / "link.deb"}) {
    SCOPED_TRACE(p.string());
    for (const char* command : {"gateway_install", "gateway_save_installer", "gateway_reveal_installer"}) {
      SCOPED_TRACE(command);
      expect_error(app->call(command, {{"path", p.string()}}), "gateway_installer_missing");
    }
  }
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(app->hook("recorded").body["revealed"], Json::array());
}

TEST_F(DownloadedInstaller, AnInstallerChangedAfterTheDownloadIsRefusedButStillShown) {
  runner(0);
  std::string changed = installer;
  // Flips one bit and keeps the length, so only hashing the file again at the time of use can
  // notice it.
  changed[1000] ^= 1;
  write_file(path, changed);
  expect_error(app->call("gateway_install", {{"path", path}}), "gateway_download_corrupt");
  expect_error(app->call("gateway_save_installer", {{"path", path}}), "gateway_download_corrupt");
  EXPECT_FALSE(fs::exists(record));
  // Revealing only shows the file in its folder, so the changed contents do not stop it.
  EXPECT_EQ(app->call("gateway_reveal_installer", {{"path", path}}).status, 200);
  EXPECT_EQ(app->hook("recorded").body["revealed"], Json::array({path}));
}

TEST_F(DownloadedInstaller, TheRunnerGetsTheVerifiedBytesAndItsExitCodeIsTheAnswer) {
  // Only 126 is reported as cancelled; 127 and 1 both count as a failed installation.
  const std::vector<std::pair<int, std::string>> failures = {
      {126, "gateway_install_cancelled"}, {127, "gateway_install_failed"}, {1, "gateway_install_failed"}};
  for (const auto& [code, key_text] : failures) {
    SCOPED_TRACE(code);
    runner(code);
    expect_error(app->call("gateway_install", {{"path", path}}), key_text);
  }
  // The same path still works after three failed runs, so a failure does not use up the download.
  runner(0);
  auto r = app->call("gateway_install", {{"path", path}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body, Json(nullptr));
  auto recorded = json::parse(read_file(record));
  ASSERT_TRUE(recorded);
  EXPECT_EQ((*recorded)["sha256"], sha256_of(installer));
  const Json& argv = (*recorded)["argv"];
  // Checked with ASSERT because the lines below reach into the first four words and the fifth.
  ASSERT_EQ(argv.size(), 5u);
  // The "--" ends the options of apt-get, so the file path after it cannot be taken for one.
  EXPECT_EQ(json::dump(Json(std::vector<Json>(argv.begin(), argv.begin() + 4))), R"(["/usr/bin/apt-get","install","-y","--"])");
  EXPECT_FALSE(fs::exists(argv[4].get<std::string>()));  // the private copy is gone
}

TEST_F(DownloadedInstaller, SavingWritesTheVerifiedBytesWhereTheUserChose) {
  const fs::path target = tmp.path() / "copy.deb";
  // The target already exists, so saving has to replace its content completely.
  write_file(target, "old content");
  ASSERT_EQ(app->hook("dialog", {{"answer", target.string()}}).status, 200);
  auto r = app->call("gateway_save_installer", {{"path", path}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body["saved_to"], target.string());
  EXPECT_EQ(read_file(target), installer);
  // A null answer is a dialog closed without a choice. That is no error: the command gives a null
  // saved_to.
  ASSERT_EQ(app->hook("dialog", Json{{"answer", nullptr}}).status, 200);
  EXPECT_EQ(json::dump(app->call("gateway_save_installer", {{"path", path}}).body), R"({"saved_to":null})");
}

// The installation panel offers to replace the factory password: the page gets the one value of the build.
TEST_F(GatewayInstaller, TheFactoryPasswordReachesThePageFromTheBuildSettingOnlyWithTheRight) {
  auto r = app->call("gateway_factory_password");
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body, Json(LUMIVANE_GATEWAY_FACTORY_PASSWORD));
  ASSERT_EQ(app->call("cashier_logout").status, 200);
  expect_error(app->call("gateway_factory_password"), "access.signed_out");
}

// ---- the local gateway -----------------------------------------------------------------------------------------

class LocalGateway : public GatewayInstaller {
 protected:
  // The gateway has to be listening before its port is known. The password set here is also the
  // text searched for in the logs below, so both have to change together.
  void SetUp() override {
    GatewayInstaller::SetUp();
    fakes::FakeGateway::Options options;
    options.password = "pembrolax";
    gateway = std::make_unique<fakes::FakeGateway>(options);
    ASSERT_TRUE(gateway->start());
    peers({{"gateway_port", gateway->port()}});
  }
  // The service query answers `pid` and leaves a mark that it ran.
  void service(const std::string& pid) {
    // The last "sh" becomes $0 of the script, so words added after it turn into positional
    // parameters that the script ignores.
    peers({{"service_query",
            Json::array({"/bin/sh", "-c", "touch '" + marker.string() + "'; echo " + pid, "sh"})}});
  }
  std::unique_ptr<fakes::FakeGateway> gateway;
  fs::path marker = tmp.path() / "service-queried";
};

TEST_F(LocalGateway, WaitEndsAtTheFirstHealthyAnswerAndTimesOutOnTheProgramsClock) {
  // Any body is unnecessary: an empty 204 is enough to count as healthy.
  gateway->set_answer("/api/health", {204, "", "application/json", -1});
  auto ok = app->call("gateway_wait_local");
  EXPECT_EQ(ok.status, 200) << json::dump(ok.body);

  gateway->set_answer("/api/health", {503, "", "application/json", -1});
  // The first wait left its requests in the log, and the loop below must see only those of the
  // second.
  gateway->clear_log();
  ServedApp::Answer answer;
  // The call blocks until the wait ends, so it needs its own thread. `answer` belongs to that
  // thread until the join.
  std::thread waiting([&] { answer = app->call("gateway_wait_local"); });
  // Waits up to 500 * 10 ms = 5 s for the first probe. Shifting the clock before the wait has
  // begun would move its start as well, and it would not time out.
  for (int i = 0; i < 500 && gateway->log_of("/api/health").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An ASSERT here would return while the thread is still joinable, which ends the whole test
  // program.
  EXPECT_FALSE(gateway->log_of("/api/health").empty());
  EXPECT_EQ(app->hook("clock", {{"shift_secs", 121}}).status, 200);
  waiting.join();
  expect_error(answer, "gateway_start_timeout");
}

TEST_F(LocalGateway, TheFactoryPasswordGoesOnlyToTheServicesOwnListener) {
  // Process 0 stands for a service that is not running. The refusal comes in the body of a 200
  // answer, not as a 400.
  service("0");
  auto stopped = app->call("gateway_connect_local");
  ASSERT_EQ(stopped.status, 200) << json::dump(stopped.body);
  EXPECT_EQ(json::dump(stopped.body),
            R"({"connected":false,"kept_existing":false,"must_change_password":false,"error":"gateway_local_unverified"})");
  EXPECT_EQ(gateway->logins(), 0);
  // Not even a TLS handshake happens, so the ownership check comes before any contact with the
  // listener.
  EXPECT_EQ(gateway->handshakes(), 0);
  EXPECT_FALSE(fs::exists(app->data_dir() / "connection.json"));

  // The fake gateway runs in this process: its listener belongs to this process's user.
  service(std::to_string(::getpid()));
  gateway->set_answer("/api/auth/session", {200, R"({"username":"admin"})", "application/json", -1});
  auto r = app->call("gateway_connect_local");
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(json::dump(r.body), R"({"connected":true,"kept_existing":false,"must_change_password":true,"error":null})");
  EXPECT_EQ(gateway->logins(), 1);
  auto saved = json::parse(read_file(app->data_dir() / "connection.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["address"], "127.0.0.1:" + std::to_string(gateway->port()));
  EXPECT_EQ((*saved)["username"], "admin");
  EXPECT_EQ((*saved)["fingerprint"], gateway->fingerprint());
  // The factory password is a secret of the build: no log line carries it.
  std::error_code ec;
  // The error_code overloads keep a file system error from throwing; the loop ends on one instead.
  for (auto it = fs::recursive_directory_iterator(app->log_dir(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) {
      EXPECT_EQ(read_file(it->path()).find("pembrolax"), std::string::npos) << it->path();
    }
  }

  // With a connection saved, nothing is asked of the system.
  fs::remove(marker);
  auto again = app->call("gateway_connect_local");
  EXPECT_EQ(json::dump(again.body), R"({"connected":false,"kept_existing":true,"must_change_password":false,"error":null})");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(gateway->logins(), 1);
}

}  // namespace
