// The gateway link from outside: the real program under --serve against the fake gateway on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/sql.hpp"
#include "fakes/fake_gateway.hpp"
#include "platform/machine_id.hpp"
#include "gateway/secrets.hpp"
#include "support/process.hpp"
#include "wifi/db.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

namespace {

using fakes::FakeGateway;
using testing_support::ServedApp;
using testing_support::TempDir;

const std::string k_password = "Gätewäy-pass-7731";

using testing_support::read_file;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class GatewayLink : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeGateway::Options options;
    options.password = k_password;
    fake = std::make_unique<FakeGateway>(options);
    ASSERT_TRUE(fake->start());
  }

  // Starts (or restarts) the program on the test's folders and signs in as the administrator.
  ServedApp& start() {
    app.reset();
    app = std::make_unique<ServedApp>(tmp.path());
    EXPECT_TRUE(app->ok()) << app->line();
    if (admin_id.empty()) {
      auto setup = app->call("cashier_setup_admin", {{"name", "Ada"}, {"password", "desk-pass-1"}});
      EXPECT_EQ(setup.status, 200) << json::dump(setup.body);
      admin_id = setup.body.value("id", "");
    } else {
      auto login = app->call("cashier_login", {{"id", admin_id}, {"password", "desk-pass-1"}});
      EXPECT_EQ(login.status, 200) << json::dump(login.body);
    }
    return *app;
  }

  Json connect_args(const std::string& password = k_password) const {
    return {{"address", fake->address()}, {"fingerprint", fake->fingerprint()}, {"username", "admin"},
            {"password", password}};
  }

  // The stored gateway password record, read from the database beside the running program.
  std::optional<std::string> stored_record() {
    auto db = sql::Db::open(app->data_dir() / "wifi.sqlite");
    if (!db) return std::nullopt;
    auto v = db::kv_get(*db, "gateway_password_enc");
    return v ? *v : std::nullopt;
  }

  // Every file under the test's folders whose bytes contain `needle`.
  std::vector<std::string> files_containing(const std::string& needle) {
    std::vector<std::string> hits;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(tmp.path(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && read_file(it->path()).find(needle) != std::string::npos) {
        hits.push_back(it->path().string());
      }
    }
    return hits;
  }

  void expect_answer(const ServedApp::Answer& a, const std::string& error) {
    EXPECT_EQ(a.status, 400) << json::dump(a.body);
    EXPECT_EQ(a.body, Json(error));
  }

  TempDir tmp;
  std::unique_ptr<FakeGateway> fake;
  std::unique_ptr<ServedApp> app;
  std::string admin_id;
};

TEST_F(GatewayLink, ProbeGivesTheFingerprintAndTellsAGatewayFromAPlainTlsServer) {
  auto& a = start();
  FakeGateway::Options plain_options;
  plain_options.gateway_api = false;
  FakeGateway plain(plain_options);
  ASSERT_TRUE(plain.start());

  auto gw = a.call("probe", {{"address", fake->address()}});
  EXPECT_EQ(gw.status, 200);
  EXPECT_EQ(json::dump(gw.body), R"({"fingerprint":")" + fake->fingerprint() + R"(","is_gateway":true})");
  auto other = a.call("probe", {{"address", plain.address()}});
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(json::dump(other.body), R"({"fingerprint":")" + plain.fingerprint() + R"(","is_gateway":false})");
  // Nothing listening, and a server that speaks no TLS (the program's own HTTP port).
  const int closed = plain.port();
  plain.stop();
  expect_answer(a.call("probe", {{"address", "127.0.0.1:" + std::to_string(closed)}}), "offline");
  expect_answer(a.call("probe", {{"address", "127.0.0.1:" + std::to_string(a.port())}}), "offline");
  // Probing trusts nothing and stores nothing.
  EXPECT_EQ(json::dump(a.call("connection_info").body), "null");
}

TEST_F(GatewayLink, ConnectSignsInOnceAndKeepsThePasswordEncryptedNowhereInTheClear) {
  auto& a = start();
  auto r = a.call("connect", {{"address", " " + fake->address() + " "},
                              {"fingerprint", upper(fake->fingerprint())},
                              {"username", " admin"},
                              {"password", k_password}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body, Json(nullptr));
  EXPECT_EQ(fake->logins(), 1);
  const Json expected = {{"address", fake->address()}, {"username", "admin"}, {"fingerprint", fake->fingerprint()}};
  EXPECT_EQ(a.call("connection_info").body, expected);
  EXPECT_EQ(read_file(a.data_dir() / "connection.json"), json::dump_pretty(expected));

  auto record = stored_record();
  ASSERT_TRUE(record);
  auto machine = platform::machine_id();
  ASSERT_TRUE(machine);
  EXPECT_EQ(secrets::decrypt(*record, *machine).value_or("<unreadable>"), k_password);
  EXPECT_EQ(secrets::decrypt(*record, "another-machine").error().key, "gateway_password_decrypt_failed");
  EXPECT_EQ(files_containing(k_password), std::vector<std::string>{});

  // A second connect stores a new record (a fresh nonce) of the same password.
  ASSERT_EQ(a.call("connect", connect_args()).status, 200);
  EXPECT_NE(stored_record(), record);
  EXPECT_EQ(files_containing(k_password), std::vector<std::string>{});
}

TEST_F(GatewayLink, ConnectNeedsTheSettingsPermission) {
  auto& a = start();
  ASSERT_EQ(a.call("cashier_logout").status, 200);
  expect_answer(a.call("connect", connect_args()), "access.signed_out");
  expect_answer(a.call("forget"), "access.signed_out");
  expect_answer(a.call("certificate_state"), "access.signed_out");
  EXPECT_EQ(fake->logins(), 0);
}

TEST_F(GatewayLink, AWrongPasswordLeavesTheOldConnectionAndPassword) {
  auto& a = start();
  ASSERT_EQ(a.call("connect", connect_args()).status, 200);
  const auto file = read_file(a.data_dir() / "connection.json");
  const auto record = stored_record();
  const auto info = a.call("connection_info").body;

  expect_answer(a.call("connect", connect_args("wrong")), "login_rejected");
  auto elsewhere = connect_args();
  elsewhere["fingerprint"] = std::string(64, 'f');
  expect_answer(a.call("connect", elsewhere), "certificate_changed");
  EXPECT_EQ(read_file(a.data_dir() / "connection.json"), file);
  EXPECT_EQ(stored_record(), record);
  EXPECT_EQ(a.call("connection_info").body, info);
  // The connection that stayed still signs in with the stored password.
  ASSERT_EQ(a.call("reauthenticate", {{"password", k_password}}).status, 200);
}

TEST_F(GatewayLink, ALockedSignInAnswersLoginLockedAndStoresNothing) {
  auto& a = start();
  ASSERT_EQ(a.call("connect", connect_args()).status, 200);
  const auto record = stored_record();
  fake->set_answer("/api/auth/login", {429, R"({"error":"too_many_attempts"})"});
  expect_answer(a.call("reauthenticate", {{"password", k_password}}), "login_locked");
  expect_answer(a.call("connect", connect_args()), "login_locked");
  fake->clear_answer("/api/auth/login");
  expect_answer(a.call("reauthenticate", {{"password", "not-it"}}), "login_rejected");
  EXPECT_EQ(stored_record(), record);
  ASSERT_EQ(a.call("reauthenticate", {{"password", k_password}}).status, 200);
}

TEST_F(GatewayLink, ASwappedCertificateIsReportedUntilTrustedAndHandshakesEqualRequests) {
  auto& a = start();
  // Only the calls below may contact the gateway while handshakes are counted. The guest portal is the server's,
  // so the event stream task never connects (its retries after the swap would be handshakes of their own), and the
  // portal sync's first check of the new gateway is over before counting starts: its next one is a minute away.
  ASSERT_EQ(a.hook("portal_owner", {{"owner", "server"}}).status, 200);
  ASSERT_EQ(a.call("connect", connect_args()).status, 200);
  ASSERT_EQ(a.hook("tick", Json{{"secs", 0}}).status, 200);
  ASSERT_EQ(a.hook("portal_owner", {{"owner", "server"}}).status, 200);
  auto events = a.hook("events_settle", Json{{"secs", 0}});
  ASSERT_EQ(events.status, 200);
  ASSERT_EQ(events.body["streaming"], false);
  const auto pinned = fake->fingerprint();
  auto state = a.call("certificate_state");
  EXPECT_EQ(json::dump(state.body), R"({"pinned":")" + pinned + R"(","seen":")" + pinned + R"("})");

  const auto next = fake->swap_certificate();
  fake->reset_counters();
  fake->clear_log();
  for (int i = 0; i < 3; ++i) expect_answer(a.call("reauthenticate", {{"password", k_password}}), "certificate_changed");
  EXPECT_EQ(fake->handshakes(), 3);
  EXPECT_TRUE(fake->log().empty());
  EXPECT_EQ(json::dump(a.call("certificate_state").body), R"({"pinned":")" + pinned + R"(","seen":")" + next + R"("})");

  ASSERT_EQ(a.call("trust_certificate", {{"fingerprint", next}}).status, 200);
  EXPECT_EQ(a.call("connection_info").body["fingerprint"], next);
  // The portal sync meets the newly trusted gateway as a new one and checks it on its next tick; that check is let
  // run first. From here on every handshake carries a request: only the three refused ones above sent nothing.
  ASSERT_EQ(a.hook("tick", Json{{"secs", 0}}).status, 200);
  ASSERT_EQ(a.call("reauthenticate", {{"password", k_password}}).status, 200);
  EXPECT_FALSE(fake->log_of("/api/auth/login").empty());
  EXPECT_EQ(fake->handshakes(), static_cast<int>(fake->log().size()) + 3);

  // The gateway goes away: a refused connection is offline, not a changed certificate.
  fake->stop();
  expect_answer(a.call("reauthenticate", {{"password", k_password}}), "offline");
}

TEST_F(GatewayLink, ForgetLeavesNoFileAndNoSecret) {
  auto& a = start();
  ASSERT_EQ(a.call("connect", connect_args()).status, 200);
  auto r = a.call("forget");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(a.data_dir() / "connection.json"));
  EXPECT_FALSE(std::filesystem::exists(a.data_dir() / "connection.json.tmp"));
  EXPECT_EQ(stored_record(), std::nullopt);
  EXPECT_EQ(json::dump(a.call("connection_info").body), "null");
  expect_answer(a.call("certificate_state"), "not_configured");
  expect_answer(a.call("reauthenticate", {{"password", k_password}}), "not_configured");
  // Forgetting again is no error, and a restart finds nothing.
  EXPECT_EQ(a.call("forget").status, 200);
  auto& again = start();
  EXPECT_EQ(json::dump(again.call("connection_info").body), "null");
}

TEST_F(GatewayLink, TheConnectionSurvivesARestart) {
  {
    auto& a = start();
    ASSERT_EQ(a.call("connect", connect_args()).status, 200);
  }
  auto& a = start();
  const Json expected = {{"address", fake->address()}, {"username", "admin"}, {"fingerprint", fake->fingerprint()}};
  EXPECT_EQ(a.call("connection_info").body, expected);
  // The portal sync's first cycle meets the saved gateway at once, through the pinned client.
  ASSERT_EQ(a.hook("tick", Json{{"secs", 0}}).status, 200);
  EXPECT_EQ(json::dump(a.call("certificate_state").body),
            R"({"pinned":")" + fake->fingerprint() + R"(","seen":")" + fake->fingerprint() + R"("})");
  const int logins = fake->logins();
  ASSERT_EQ(a.call("reauthenticate", {{"password", k_password}}).status, 200);
  EXPECT_EQ(fake->logins(), logins + 1);
  EXPECT_EQ(Json::parse(fake->log_of("/api/auth/login").back().body)["username"], "admin");
}

TEST_F(GatewayLink, AnUnreadableConnectionFileMeansNoGatewayAndIsLeftInPlace) {
  start();
  app.reset();
  const auto file = tmp.path() / "data" / "com.quorbitex.lumivane" / "connection.json";
  std::ofstream(file) << R"({"address":"1.2.3.4","username":"admin"})";
  auto& a = start();
  EXPECT_EQ(json::dump(a.call("connection_info").body), "null");
  EXPECT_EQ(read_file(file), R"({"address":"1.2.3.4","username":"admin"})");
}

TEST_F(GatewayLink, WithoutTheHttpLibraryCallsAreOfflineAndTheProgramServesOn) {
  // The program loads libcurl at run time; here it is given one that does not exist.
  ASSERT_EQ(::setenv("LUMIVANE_TEST_CURL_LIBRARY", "libno-such-http-library.so.4", 1), 0);
  auto& a = start();
  ::unsetenv("LUMIVANE_TEST_CURL_LIBRARY");
  expect_answer(a.call("probe", {{"address", fake->address()}}), "offline");
  expect_answer(a.call("connect", connect_args()), "offline");
  EXPECT_EQ(fake->logins(), 0);
  EXPECT_EQ(a.call("diag_state").status, 200);
  // The reason is logged once, naming the library.
  std::string log;
  EXPECT_TRUE(testing_support::eventually([&] {
    log = read_file(a.log_dir() / "lumivane.log");
    return log.find("WARN the HTTP library libno-such-http-library.so.4 cannot be loaded") != std::string::npos;
  })) << log;

  // The next start with the library works against the same gateway.
  auto& b = start();
  EXPECT_EQ(b.call("probe", {{"address", fake->address()}}).status, 200);
}

}  // namespace
