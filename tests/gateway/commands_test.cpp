/*
 * Runs the gateway commands through the dispatcher against an in-process fake gateway, from
 * probing an address to connecting, re-pinning a certificate, re-authenticating and forgetting. A
 * fixture gives each test its own folder, database and gateway state, while the signed-in session
 * belongs to the process and is reset around each test. Outcomes are checked from several sides:
 * the reply, connection.json, the encrypted kv entry, the current gateway object, and the fake's
 * login and handshake counters. Tests that depend on a stored password first assert a machine id,
 * because the record is decrypted with it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <httplib.h>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "gateway/commands.hpp"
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

// The inner cast matters: toupper is undefined for negative values other than EOF, and a plain
// char may be negative.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class GatewayCommands : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so tests may use app.wifi_db and the fake
  // without checking them again.
  void SetUp() override {
    access::reset_for_tests();
    auto opened = db::open(tmp.path());
    ASSERT_TRUE(opened) << opened.error().key;
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*opened), runtime.blocking());
    // The null second argument means no current gateway at the start; a test gets one by calling
    // connect or by putting in its own GatewayState.
    app.gateway_state = std::make_unique<gateway::GatewayState>(tmp.path(), nullptr);
    commands::register_gateway_commands(d);
    ASSERT_TRUE(fake.start());
  }
  // The session is global to the process, so one left behind would sign in the next test and hide
  // a missing guard.
  void TearDown() override { access::reset_for_tests(); }

  // Puts a session in place directly, with no sign-in command and no cashier in the database.
  // Calling it again replaces the previous session, which is how a test switches cashiers.
  void sign_in(PermissionSet permissions = PermissionSet::all(), std::string role = "admin") {
    access::set_session(records::CashierSession{"c1", "Ada", std::move(role), "", permissions});
  }
  bool has_machine_id() { return static_cast<bool>(secrets::machine_id()); }

  Reply call(const std::string& name, Json args = Json::object()) { return d.call(app, name, std::move(args)); }
  // A success is wrapped as "<ok ...>", so it cannot equal an expected error key, and a failing
  // assertion prints the reply that came instead.
  std::string error_of(const Reply& r) { return r ? "<ok " + json::dump(*r) + ">" : r.error().key; }

  // Arguments that connect successfully to the fake; tests alter one of them to provoke a
  // particular failure.
  Json connect_args(const std::string& password = "gateway-secret") {
    return {{"address", fake.address()}, {"fingerprint", fake.fingerprint()}, {"username", "admin"},
            {"password", password}};
  }
  // Gives the raw encrypted record, not the password. A failed read and an absent entry both come
  // back as none.
  std::optional<std::string> stored_record() {
    auto read = [](sql::Db& db) { return db::kv_get(db, "gateway_password_enc"); };
    auto v = app.wifi_db->with_lock<Result<std::optional<std::string>>>(read);
    return v ? *v : std::nullopt;
  }
  // Waits for the coroutine on the test thread. The shared pointer keeps a gateway usable after
  // the state has dropped it, which the forget test relies on.
  std::shared_ptr<gateway::Gateway> current() { return runtime.block_on(app.gateway_state->current()); }

  // Members are destroyed in reverse order, so the runtime and the folder outlive app, whose
  // database was opened in that folder with the runtime's blocking pool.
  rt::Runtime runtime{2, 4};
  TempDir tmp;
  app::AppContext ctx;
  platform::RecordingHost host;
  AppState app{ctx, Paths{tmp.path(), std::nullopt}, runtime, host};
  Dispatcher d;
  FakeGateway fake;
};

// Three kinds of server are told apart: a gateway, a TLS server without the gateway API, and a
// server that speaks plain HTTP only. The first two have a certificate to show, so the probe
// succeeds for both and only is_gateway differs.
TEST_F(GatewayCommands, ProbeShowsTheCertificateAndWhetherAGatewayAnswers) {
  FakeGateway plain(FakeGateway::Options{.gateway_api = false});
  ASSERT_TRUE(plain.start());
  httplib::Server no_tls;
  // Binding comes before the thread starts, so the port number is known here. The loop below then
  // waits until the server runs, because stop() has no effect on one that has not started.
  const int http_port = no_tls.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { no_tls.listen_after_bind(); });
  while (!no_tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto gw = call("probe", {{"address", fake.address()}});
  ASSERT_TRUE(gw) << gw.error().key;
  EXPECT_EQ(json::dump(*gw), R"({"fingerprint":")" + fake.fingerprint() + R"(","is_gateway":true})");
  auto other = call("probe", {{"address", plain.address()}});
  ASSERT_TRUE(other) << other.error().key;
  EXPECT_EQ(json::dump(*other), R"({"fingerprint":")" + plain.fingerprint() + R"(","is_gateway":false})");

  // A closed port, a port without TLS, an empty address and a blank one all give the same key, so
  // the caller sees one error for "no certificate could be read".
  for (std::string address : {"127.0.0.1:" + std::to_string(gateway_support::closed_port()),
                              "127.0.0.1:" + std::to_string(http_port), std::string(""), std::string("   ")}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(error_of(call("probe", {{"address", address}})), "offline");
  }
  // The thread sits in listen_after_bind until the server is stopped, so joining first would wait
  // forever.
  no_tls.stop();
  serving.join();
  // Nothing was stored or made current.
  EXPECT_EQ(current(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(tmp / "connection.json"));
}

// Status 401 alone does not identify a gateway: the body must carry the marker too. The probe
// itself still succeeds, since a certificate was seen.
TEST_F(GatewayCommands, AProbeOfAGatewayWith401WithoutTheMarkerIsNotAGateway) {
  fake.set_answer("/api/auth/session", {401, R"({"error":"nope"})"});
  auto r = call("probe", {{"address", fake.address()}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["is_gateway"], false);
}

// Nobody is signed in here: the command answers without a session, and a missing connection is
// JSON null, not an error.
TEST_F(GatewayCommands, ConnectionInfoIsNullWithoutAConnection) {
  auto r = call("connection_info");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::dump(*r), "null");
}

// Two levels of guard show in the table. The first three commands need the settings permission,
// while certificate_state and reauthenticate need just a session, so a staff cashier gets past
// their guard and meets "not_configured".
TEST_F(GatewayCommands, GuardedCommandsRefuseWithoutTheRightSession) {
  struct Case {
    std::string command;
    Json args;
    std::string signed_out;
    std::string staff;  // a cashier without the settings permission
  };
  const std::vector<Case> cases = {
      {"connect", connect_args(), "access.signed_out", "access.denied"},
      {"trust_certificate", {{"fingerprint", "ab"}}, "access.signed_out", "access.denied"},
      {"forget", Json::object(), "access.signed_out", "access.denied"},
      {"certificate_state", Json::object(), "access.signed_out", "not_configured"},
      {"reauthenticate", {{"password", "x"}}, "access.signed_out", "not_configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Undoes the sign_in of the previous round; without it only the first command would be tried
    // signed out.
    access::sign_out();
    EXPECT_EQ(error_of(call(c.command, c.args)), c.signed_out);
    sign_in(PermissionSet().add(Permission::wifi_sell).add(Permission::network_manage), "staff");
    EXPECT_EQ(error_of(call(c.command, c.args)), c.staff);
  }
  // The valid connect arguments would have logged in and stored a password had the guard let them
  // through, so both checks can really fail.
  EXPECT_EQ(fake.logins(), 0);
  EXPECT_EQ(stored_record(), std::nullopt);
}

// Nobody is signed in, yet the error names the bad argument and not "access.signed_out". This
// holds for a missing argument and for one of the wrong type.
TEST_F(GatewayCommands, ArgumentsAreReadBeforeTheGuard) {
  auto r = call("connect", {{"address", "a"}, {"fingerprint", "b"}, {"username", "c"}});
  EXPECT_NE(error_of(r).find("password"), std::string::npos) << error_of(r);
  r = call("trust_certificate", {{"fingerprint", 5}});
  EXPECT_NE(error_of(r).find("fingerprint"), std::string::npos) << error_of(r);
}

TEST_F(GatewayCommands, ConnectPinsTheLowerCaseFingerprintAndTrimsAddressAndUser) {
  ASSERT_TRUE(has_machine_id());
  sign_in();
  auto r = call("connect", {{"address", "  " + fake.address() + "\t"},
                            {"fingerprint", upper(fake.fingerprint())},
                            {"username", " admin "},
                            {"password", "gateway-secret"}});
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(json::dump(*r), "null");
  // The upper-case fingerprint and the blanks sent above are gone. The comparison is on text, so
  // the order address, username, fingerprint is fixed as well.
  const std::string expected =
      R"({"address":")" + fake.address() + R"(","username":"admin","fingerprint":")" + fake.fingerprint() + R"("})";
  EXPECT_EQ(json::dump(*call("connection_info")), expected);
  EXPECT_EQ(read_file(tmp / "connection.json"), json::dump_pretty(Json::parse(expected)));
  EXPECT_EQ(secrets::decrypt(stored_record().value_or(""), *secrets::machine_id()).value_or(""), "gateway-secret");
  // The new gateway is current and already signed in: its next request needs no sign-in.
  ASSERT_TRUE(current() && current()->session());
  ASSERT_TRUE(runtime.block_on(gateway::request(current(), "GET", "/api/auth/session")));
  // The single login is the one connect made to check the password; the request above reused its
  // session.
  EXPECT_EQ(fake.logins(), 1);
}

// Each case breaks one argument of a working connect and must leave the file, the encrypted record
// and the current gateway untouched.
TEST_F(GatewayCommands, AFailedConnectLeavesTheConnectionFileAndPasswordAsTheyWere) {
  ASSERT_TRUE(has_machine_id());
  sign_in();
  ASSERT_TRUE(call("connect", connect_args()));
  const auto before_file = read_file(tmp / "connection.json");
  const auto before_record = stored_record();
  // Gateways are compared by pointer below, so replacing this one with an equal copy would count
  // as a change.
  const auto before_gateway = current();

  struct Case {
    std::string name;
    Json args;
    std::string key;
  };
  auto args_with = [&](const std::string& key, const std::string& value) {
    auto a = connect_args();
    a[key] = value;
    return a;
  };
  // The empty fingerprint matters: it has to count as a pin that matches nothing, not as "no pin",
  // which would accept whatever certificate is shown.
  const std::vector<Case> cases = {
      {"wrong password", args_with("password", "wrong"), "login_rejected"},
      {"another fingerprint", args_with("fingerprint", std::string(64, 'a')), "certificate_changed"},
      {"empty fingerprint", args_with("fingerprint", ""), "certificate_changed"},
      {"nothing listening", args_with("address", "127.0.0.1:" + std::to_string(gateway_support::closed_port())),
       "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(call("connect", c.args)), c.key);
    EXPECT_EQ(read_file(tmp / "connection.json"), before_file);
    EXPECT_EQ(stored_record(), before_record);
    EXPECT_EQ(current(), before_gateway);
  }
  // A 429 from the login route gets its own key, so a lockout can be told from a wrong password.
  fake.set_answer("/api/auth/login", {429, "{}"});
  EXPECT_EQ(error_of(call("connect", connect_args())), "login_locked");
  EXPECT_EQ(stored_record(), before_record);
  EXPECT_FALSE(std::filesystem::exists(tmp / "connection.json.tmp"));
}

// Shows the order of steps in connect: log in, store the password, save the file, then switch the
// gateway. When the save fails, the password is already stored but the current gateway stays as it
// was, here none.
TEST_F(GatewayCommands, AConnectionFileThatCannotBeSavedKeepsTheOldGatewayCurrent) {
  ASSERT_TRUE(has_machine_id());
  sign_in();
  // A folder where the file should be: the rename fails.
  std::filesystem::create_directories(tmp / "connection.json" / "x");
  auto r = call("connect", connect_args());
  ASSERT_FALSE(r);
  EXPECT_EQ(current(), nullptr);
  // The password was accepted by the gateway and is already stored.
  EXPECT_TRUE(stored_record());
}

// Follows the recovery path: a handshake is refused but its fingerprint is remembered,
// certificate_state shows it next to the pin, and trust_certificate makes it the new pin.
TEST_F(GatewayCommands, TrustCertificateRecoversFromAChangedCertificate) {
  ASSERT_TRUE(has_machine_id());
  sign_in();
  EXPECT_EQ(error_of(call("trust_certificate", {{"fingerprint", fake.fingerprint()}})), "not_configured");
  ASSERT_TRUE(call("connect", connect_args()));
  auto state = call("certificate_state");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["pinned"], fake.fingerprint());
  EXPECT_EQ((*state)["seen"], fake.fingerprint());

  const auto next = fake.swap_certificate();
  // The right password does not help: the pin check fails in the handshake, before a login can be
  // sent. That refused handshake is what fills "seen" with the new fingerprint.
  EXPECT_EQ(error_of(call("reauthenticate", {{"password", "gateway-secret"}})), "certificate_changed");
  EXPECT_EQ(json::dump(*call("certificate_state")),
            R"({"pinned":")" + current()->fingerprint() + R"(","seen":")" + next + R"("})");

  // Zeroed so that the counts below cover the trust step and what follows, not the earlier
  // connect.
  fake.reset_counters();
  ASSERT_TRUE(call("trust_certificate", {{"fingerprint", upper(next)}}));
  EXPECT_EQ(fake.handshakes(), 0);  // trusting does not contact the gateway
  EXPECT_EQ((*call("connection_info"))["fingerprint"], next);
  // Read back from disk, because a pin changed only in memory would be lost at the next start.
  EXPECT_EQ(connection::load(tmp.path())->fingerprint, next);
  // The new client has no session: its first request signs in with the stored password.
  auto r = runtime.block_on(gateway::request(current(), "GET", "/api/auth/session"));
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(fake.logins(), 1);
  EXPECT_EQ((*call("certificate_state"))["seen"], next);
}

// This gateway is put in place without connect, so no handshake has happened. "seen" is then null
// while "pinned" shows the text given at creation, unchecked.
TEST_F(GatewayCommands, CertificateStateBeforeAnyHandshakeShowsSeenNull) {
  sign_in();
  app.gateway_state = std::make_unique<gateway::GatewayState>(
      tmp.path(), gateway::Gateway::make(runtime, fake.address(), "admin", "ab12", nullptr));
  EXPECT_EQ(json::dump(*call("certificate_state")), R"({"pinned":"ab12","seen":null})");
}

TEST_F(GatewayCommands, ReauthenticateMakesRefusedRequestsWorkAgain) {
  ASSERT_TRUE(has_machine_id());
  sign_in();
  ASSERT_TRUE(call("connect", connect_args()));
  // The gateway's password changes behind the application's back; the stored one is refused once.
  fake.set_credentials("admin", "changed-on-the-gateway");
  // Needed to make the new password count: with a live session the next request would not have to
  // log in at all.
  fake.expire_sessions();
  auto gw = current();
  EXPECT_EQ(runtime.block_on(gateway::request(gw, "GET", "/api/auth/session")).error().key, "login_rejected");
  EXPECT_EQ(runtime.block_on(gateway::request(gw, "GET", "/api/auth/session")).error().key, "login_rejected");
  // Taken after both refused requests, so the count below does not depend on how many logins those
  // made.
  const int logins = fake.logins();

  EXPECT_EQ(error_of(call("reauthenticate", {{"password", "still-wrong"}})), "login_rejected");
  ASSERT_TRUE(call("reauthenticate", {{"password", "changed-on-the-gateway"}}));
  // One login for the wrong password and one for the right: a refused gateway still tries each
  // password handed to reauthenticate.
  EXPECT_EQ(fake.logins(), logins + 2);
  // gw was fetched before the repair, so the command clears the refusal on the existing object and
  // holders of it recover too.
  EXPECT_FALSE(gw->rejected());
  auto r = runtime.block_on(gateway::request(gw, "GET", "/api/auth/session"));
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->status, 200);
  // The new password is the stored one: a later re-login uses it.
  fake.expire_sessions();
  ASSERT_TRUE(runtime.block_on(gateway::request(gw, "GET", "/api/auth/session")));
  // The body of the last login proves which password was used; a successful request alone would
  // not show where it came from.
  EXPECT_EQ(Json::parse(fake.log_of("/api/auth/login").back().body)["password"], "changed-on-the-gateway");
  EXPECT_EQ(connection::load(tmp.path())->fingerprint, fake.fingerprint());
}

// Forgetting has to clear three places: the file, the encrypted record and the current gateway.
// Calling it a second time is a success, not an error.
TEST_F(GatewayCommands, ForgetLeavesNoFileNoPasswordAndNoGateway) {
  ASSERT_TRUE(has_machine_id());
  sign_in();
  ASSERT_TRUE(call("connect", connect_args()));
  // Keeps the old gateway alive past forget, as a request in progress would.
  auto held = current();
  auto r = call("forget");
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(json::dump(*r), "null");
  EXPECT_EQ(current(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(tmp / "connection.json"));
  EXPECT_EQ(stored_record(), std::nullopt);
  EXPECT_EQ(json::dump(*call("connection_info")), "null");
  EXPECT_EQ(error_of(call("certificate_state")), "not_configured");
  // A request that held the old gateway still completes with it.
  ASSERT_TRUE(runtime.block_on(gateway::request(held, "GET", "/api/auth/session")));
  // Again, with nothing to forget.
  EXPECT_EQ(json::dump(*call("forget")), "null");
}

}  // namespace
