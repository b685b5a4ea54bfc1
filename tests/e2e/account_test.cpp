// The cloud account from outside: the real program under --serve, pointed at the fake cloud through the `peers`
// hook, on empty temporary XDG folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "base/sql.hpp"
#include "fakes/fake_cloud.hpp"
#include "records/account.hpp"
#include "support/event_stream.hpp"
#include "support/process.hpp"
#include "wifi/db.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

namespace {

using fakes::FakeCloud;
using testing_support::EventStream;
using testing_support::ServedApp;
using testing_support::TempDir;

// Runs the served program on a temporary folder and checks each account call from three sides: the
// answer it gives, the requests the fake cloud logged, and what lies in the database and files.
// The fixture holds the shared state. Calling start() again restarts the program on the same
// folder, which is how tests see what survives. The cloud must be hooked in before a sign-in, so
// tests go through start() first. Time limits and renewals are reached by shifting the program's
// clock, not by waiting.
const std::string k_email = "owner@venue.example";
// The spaces at both ends matter: if the program trimmed the password, the comparison with the
// logged login body would fail.
const std::string k_cloud_password = " Cloud pass 9 ";
const std::string k_code = "246810";
// Compared as dumped text, so the order of the fields and the explicit nulls are part of what is
// checked.
const std::string k_signed_out =
    R"({"signed_in":false,"lost":false,"email":null,"name":null,"last_sync_at":null,"last_error":null})";
const std::string k_login_path = "/v1/lumivane/auth/login";
const std::string k_refresh_path = "/v1/lumivane/auth/refresh";
const std::string k_logout_path = "/v1/lumivane/auth/logout";

using testing_support::read_file;

std::string host_name() {
  // One byte more than the longest name, zero-filled, and the call is told one byte less, so even
  // a name cut short ends in a zero.
  char buf[HOST_NAME_MAX + 1] = {0};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

using testing_support::eventually;

class AccountE2e : public ::testing::Test {
 protected:
  // Makes one account without a one-time code and one that needs it. The program is not started
  // here, because a test may want extra peers on its first start.
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    fake.add_account({k_email, k_cloud_password, "Venue Owner", std::nullopt, false, false, false});
    fake.add_account({"code@venue.example", "code-pass", "Coded", k_code, false, false, false});
  }

  // Starts (or restarts) the program, points it at the fake cloud and signs the administrator in.
  ServedApp& start(const Json& extra_peers = Json::object()) {
    // The old program must be gone before the new one opens the same folder; assigning the new
    // pointer alone would build the second while the first still ran. A reference returned by an
    // earlier start() is dead from here on.
    app.reset();
    app = std::make_unique<ServedApp>(tmp.path());
    EXPECT_TRUE(app->ok()) << app->line();
    Json peers = {{"cloud", fake.url()}, {"cloud_ca", fake.ca_pem()}};
    // Extra keys are written last, so a test can add a peer or replace one of the two defaults.
    for (const auto& [k, v] : extra_peers.items()) peers[k] = v;
    auto hooked = app->hook("peers", peers);
    EXPECT_EQ(hooked.status, 200) << json::dump(hooked.body);
    // An empty id means this is the fixture's first start, with no administrator in the database
    // yet. Later starts find the one stored in the folder and must log in instead.
    if (admin_id.empty()) {
      auto setup = app->call("cashier_setup_admin", {{"name", "Ada"}, {"password", "desk-pass-1"}});
      EXPECT_EQ(setup.status, 200) << json::dump(setup.body);
      admin_id = setup.body.value("id", "");
    } else {
      auto login = app->call("cashier_login", {{"id", admin_id}, {"password", admin_password}});
      EXPECT_EQ(login.status, 200) << json::dump(login.body);
    }
    return *app;
  }

  // Without a code, `totp` goes to the program as an explicit null; the program then leaves the
  // field out of its request to the cloud.
  ServedApp::Answer sign_in(const std::string& email = k_email, const std::string& password = k_cloud_password,
                            Json totp = nullptr) {
    return app->call("account_login", {{"email", email}, {"password", password}, {"totp", totp}});
  }

  // Reads the program's database directly, while the program may be running. A database that does
  // not open, a failed read and an absent key all come back as nullopt.
  std::optional<std::string> kv(const std::string& key) {
    auto db = sql::Db::open(app->data_dir() / "wifi.sqlite");
    if (!db) return std::nullopt;
    auto v = db::kv_get(*db, key);
    return v ? *v : std::nullopt;
  }

  // Searches the raw bytes of every regular file it reaches, so text inside the database or a log
  // counts too. Paths are returned so that a failed comparison names the files. An error while
  // stepping ends the walk instead of throwing.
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

  // A refused call answers 400 with the bare key as a JSON string, for example "totp_required",
  // not an object.
  static void expect_error(const ServedApp::Answer& a, const std::string& key) {
    EXPECT_EQ(a.status, 400) << json::dump(a.body);
    EXPECT_EQ(a.body, Json(key));
  }

  static Json status_of(const ServedApp& a) { return a.call("account_status").body; }

  // Members are destroyed in reverse order, so the program's object goes before the fake cloud and
  // the folder it works with.
  TempDir tmp;
  FakeCloud fake;
  std::unique_ptr<ServedApp> app;
  std::string admin_id;
  // start() logs in with this on a restart, so a test that changes the administrator's password
  // must store the new one here.
  std::string admin_password = "desk-pass-1";
};

TEST_F(AccountE2e, AFreshDatabaseIsSignedOut) {
  auto& a = start();
  auto s = a.call("account_status");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(json::dump(s.body), k_signed_out);
}

TEST_F(AccountE2e, ThePeersHookRefusesUnknownKeysAndChangesNothingThen) {
  auto& a = start();
  // The valid `cloud` key travels with the unknown one on purpose: had it been applied before the
  // refusal, the sign-in at the end would no longer reach the fake.
  auto r = a.hook("peers", {{"cloud", "https://127.0.0.1:1"}, {"no_such_peer", 1}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, Json("peers: unknown key `no_such_peer`"));
  EXPECT_EQ(a.hook("peers", {{"cloud_ca", 5}}).status, 400);
  // The cloud is still the fake.
  EXPECT_EQ(sign_in().status, 200);
}

TEST_F(AccountE2e, SignInSendsTheTrimmedEmailTheTypedPasswordAndTheDeviceNameAndTellsTheFrontEnd) {
  auto& a = start();
  // Opened before the sign-in, or the event could pass before anyone listens.
  EventStream events(a);
  auto r = sign_in("  " + k_email + "\t", k_cloud_password);
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  const std::string expected =
      R"({"signed_in":true,"lost":false,"email":"owner@venue.example","name":"Venue Owner","last_sync_at":null,"last_error":null})";
  EXPECT_EQ(json::dump(r.body), expected);
  // The event carries the same text as the answer. Signing in does not count as a sync, so
  // `last_sync_at` is still null.
  EXPECT_EQ(events.wait_for(1, std::chrono::seconds(5)), std::vector<std::string>{"account://changed=" + expected});
  auto sent = fake.log_of(k_login_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, json::dump(Json{{"email", k_email},
                                          {"password", k_cloud_password},
                                          {"device_name", "Wi-Fi Manager (" + host_name() + ")"}}));

  // The account with a one-time code asks for it first.
  expect_error(sign_in("code@venue.example", "code-pass"), "totp_required");
  auto coded = sign_in("code@venue.example", "code-pass", " " + k_code + " ");
  ASSERT_EQ(coded.status, 200) << json::dump(coded.body);
  EXPECT_EQ(coded.body["email"], "code@venue.example");
  sent = fake.log_of(k_login_path);
  // Three requests by now: the first account's, the one refused for lack of a code, and the one
  // with it. The spaces typed around the code are gone in the last.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(Json::parse(sent[1].body).contains("totp"));
  EXPECT_EQ(Json::parse(sent[2].body)["totp"], k_code);
}

TEST_F(AccountE2e, TheSessionIsStoredPlainTheTokenEncipheredAndBothComeBackAfterARestart) {
  start();
  ASSERT_EQ(sign_in().status, 200);
  const auto token = fake.live_tokens().at(0);
  auto session = kv("account_session");
  ASSERT_TRUE(session);
  EXPECT_TRUE(records::Session::from_text(*session)->signed_in);
  auto record = kv("account_token_enc");
  ASSERT_TRUE(record);
  // The record must not hold the token as the cloud issued it; the session beside it is readable
  // text.
  EXPECT_EQ(record->find(token), std::string::npos);
  // Taken before start() replaces the program, to compare with what the next one loads.
  const Json before = status_of(*app);

  auto& b = start();
  EventStream events(b);
  EXPECT_EQ(status_of(b), before);
  EXPECT_TRUE(events.settled(std::chrono::milliseconds(300)).empty());
}

TEST_F(AccountE2e, ATokenStoredUnderAnotherMachineIdComesBackSignedInButLost) {
  // The other machine id holds for this run only. The restart below does not pass it, so the
  // stored token cannot be recovered, while the plain session still gives the email.
  start({{"machine_id", "another-machine-0123"}});
  ASSERT_EQ(sign_in().status, 200);
  auto& b = start();
  const Json s = status_of(b);
  EXPECT_EQ(s["signed_in"], true);
  EXPECT_EQ(s["lost"], true);
  EXPECT_EQ(s["email"], k_email);
}

TEST_F(AccountE2e, EachKindOfAnswerGivesItsKey) {
  auto& a = start();
  struct Case {
    std::string name;
    FakeCloud::Answer answer;
    std::string key;
  };
  // One byte more than 1024 × 1024 = 1,048,576.
  const std::string big(1'048'577, 'x');
  // A 401 gives its own code only when the body holds a recognised one and is not declared too
  // long; otherwise it falls back to "invalid_credentials". An oversized or malformed success is
  // "bad_answer", but a body cut off before its declared length counts as a lost connection,
  // "offline".
  const std::vector<Case> cases = {
      {"the cloud's code", {403, R"({"error":"account_disabled"})"}, "account_disabled"},
      {"a bare 401 to the sign-in", {401, ""}, "invalid_credentials"},
      {"a code that is not one", {401, R"({"error":"not a code"})"}, "invalid_credentials"},
      {"429", {429, "busy", "text/plain"}, "rate_limited"},
      {"500", {500, ""}, "http_500"},
      {"404 with an array", {404, "[]"}, "http_404"},
      {"2xx that is not the record", {200, R"({"token":"t"})"}, "bad_answer"},
      {"2xx over the limit, declared", {200, big}, "bad_answer"},
      {"2xx over the limit, chunked", {200, big, "application/json", std::nullopt, true}, "bad_answer"},
      {"2xx declaring 2,000,000", {200, "{}", "application/json", 2'000'000}, "bad_answer"},
      {"401 declaring 2,000,000 with a code", {401, R"({"error":"totp_required"})", "application/json", 2'000'000},
       "invalid_credentials"},
      {"a length that promises more than comes", {200, "{}", "application/json", 500}, "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set_answer(k_login_path, c.answer);
    expect_error(sign_in(), c.key);
  }
  // A token call's 401 is "session_expired": the renewal's refusal below marks the session lost.
  fake.clear_answer(k_login_path);
  // None of the failures above left a partial session behind.
  EXPECT_EQ(json::dump(status_of(a)), k_signed_out);

  // An answer slower than 30 seconds on the program's clock.
  FakeCloud::Answer slow{200, "{}"};
  // Far longer than the ten seconds waited below, so only the shifted clock can end the call in
  // time.
  slow.delay_ms = 120'000;
  fake.set_answer(k_login_path, slow);
  auto pending = std::async(std::launch::async, [&] { return sign_in(); });
  // The request must have reached the cloud before the clock moves; otherwise the call could begin
  // after the shift and have its full 30 seconds ahead. Each case above sent one login, hence the
  // size plus one.
  ASSERT_TRUE(eventually([&] { return fake.log_of(k_login_path).size() == cases.size() + 1; }));
  ASSERT_EQ(a.hook("clock", {{"shift_secs", 31}}).status, 200);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  expect_error(pending.get(), "offline");
  fake.release_holds();
}

TEST_F(AccountE2e, ATokenExpiringWithinAWeekIsRenewedAndARevokedOneMakesTheSessionLost) {
  start();
  // A token of sixty days: the program that signed in has no reason to renew it before the restart, whenever its
  // first check falls. The next program runs 54 days ahead, where the token expires within the week.
  fake.set_next_expiry(FakeCloud::now_secs() + 60 * 86400);
  ASSERT_EQ(sign_in().status, 200);
  const auto old_token = fake.live_tokens().at(0);

  // Set before the restart, ready for the renewal. On the shifted clock the new token has 120 - 54
  // = 66 days left, so it is not due for renewal again, while the old one has 60 - 54 = 6.
  fake.set_next_expiry(FakeCloud::now_secs() + 120 * 86400);
  auto& b = start();
  ASSERT_EQ(b.hook("clock", {{"shift_secs", 54 * 86400}}).status, 200);
  ASSERT_TRUE(eventually([&] { return !fake.log_of(k_refresh_path).empty(); }));
  EXPECT_EQ(fake.log_of(k_refresh_path).at(0).header("Authorization"), "Bearer " + old_token);
  ASSERT_TRUE(eventually([&] { return fake.live_tokens().size() == 1 && fake.live_tokens()[0] != old_token; }));
  const auto new_token = fake.live_tokens().at(0);
  // The cloud swaps tokens before the program has handled the answer. Waiting for the sync time
  // makes sure the sign-out below uses the new token.
  ASSERT_TRUE(eventually([&] { return !status_of(b)["last_sync_at"].is_null(); }));
  // Later calls carry the new token: the sign-out ends it at the cloud.
  ASSERT_EQ(b.call("account_logout").status, 200);
  ASSERT_TRUE(eventually([&] { return !fake.log_of(k_logout_path).empty(); }));
  EXPECT_EQ(fake.log_of(k_logout_path).at(0).header("Authorization"), "Bearer " + new_token);

  // Signed in again with a short token that the cloud then revokes. This program's next check is an hour on from
  // its renewal; a program started afresh could make its first check before the test had pointed it at the fake.
  // The guest-sales configuration, read on the same hour, is answered with a failure that leaves the session
  // alone, so that the renewal is what finds the token refused.
  fake.set_next_expiry(FakeCloud::now_secs() + 86400);
  ASSERT_EQ(sign_in().status, 200);
  fake.revoke_all();
  fake.set_answer("/v1/lumivane/guest-sales/config", {503, ""});
  // Drops the earlier renewal from the log, so the wait below can only be met by a new request.
  fake.clear_log();
  EventStream events(b);
  ASSERT_EQ(b.hook("clock", {{"shift_secs", 3601}}).status, 200);
  ASSERT_TRUE(eventually([&] { return !fake.log_of(k_refresh_path).empty(); }));
  // Only the account's events count: the update check that the long shift above set off sends its own.
  auto account_events = [&] { return events.settled_named("account://changed=", std::chrono::milliseconds(0)); };
  ASSERT_TRUE(eventually([&] { return !account_events().empty(); }, std::chrono::seconds(15)));
  const auto seen = account_events();
  ASSERT_EQ(seen.size(), 1u);
  // Only the start is compared, since the fields after the email, such as the sync time, vary from
  // run to run.
  EXPECT_EQ(seen[0].rfind(R"(account://changed={"signed_in":true,"lost":true,"email":"owner@venue.example")", 0), 0u)
      << seen[0];
  EXPECT_EQ(status_of(b)["lost"], true);
  // The lost session stays lost after a restart.
  auto& c = start();
  EXPECT_EQ(status_of(c)["lost"], true);
}

TEST_F(AccountE2e, SignOutAnswersAtOnceWithTheCloudStoppedAndStaysSignedOutAfterARestart) {
  start();
  ASSERT_EQ(sign_in().status, 200);
  fake.stop();
  const auto began = std::chrono::steady_clock::now();
  auto r = app->call("account_logout");
  // The bound shows that the answer does not wait for the cloud, which cannot be reached. The
  // stored token must be gone all the same.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::dump(r.body), k_signed_out);
  EXPECT_FALSE(kv("account_token_enc"));
  auto& b = start();
  EXPECT_EQ(json::dump(status_of(b)), k_signed_out);
}

TEST_F(AccountE2e, RecoveryChecksInOrderThenSignsTheAdministratorInWithTheNewPassword) {
  auto& a = start();
  auto recover = [&](const std::string& email, const std::string& password, const std::string& id,
                     const std::string& new_password, Json totp = nullptr) {
    return a.call("cashier_recover", {{"email", email}, {"password", password}, {"totp", totp}, {"id", id},
                                      {"newPassword", new_password}});
  };
  ASSERT_EQ(a.call("cashier_save", {{"cashier", {{"id", nullptr}, {"name", "Sam"}, {"role_id", "staff"},
                                                  {"active", true}, {"password", "staff-pass"}}}})
                .status,
            200);
  std::string staff_id;
  for (const auto& c : a.call("cashiers_list").body) {
    if (c["name"] == "Sam") staff_id = c["id"];
  }
  ASSERT_EQ(a.call("cashier_logout").status, 200);

  // Each call gets one step further. This one has a blank password and an unknown id, and the
  // password is reported, so it is checked first. Next the role is refused, though no owner exists
  // yet, and last the missing owner.
  expect_error(recover(k_email, k_cloud_password, "nobody", "  "), "cashier.password_required");
  expect_error(recover(k_email, k_cloud_password, staff_id, "new desk pass"), "cashier.not_an_admin");
  expect_error(recover(k_email, k_cloud_password, admin_id, "new desk pass"), "account.no_owner");

  // The owner signs the installation in (an administrator's right), then the desk is left signed out.
  ASSERT_EQ(a.call("cashier_login", {{"id", admin_id}, {"password", admin_password}}).status, 200);
  ASSERT_EQ(sign_in().status, 200);
  // Recovery signs in to the cloud for itself; this copy is used to show that the installation's
  // own session is not touched by it.
  const Json account_before = status_of(a);
  ASSERT_EQ(a.call("cashier_logout").status, 200);
  // The administrator is locked out by wrong passwords.
  for (int i = 0; i < 5; ++i) a.call("cashier_login", {{"id", admin_id}, {"password", "wrong"}});
  expect_error(a.call("cashier_login", {{"id", admin_id}, {"password", admin_password}}), "cashier.locked");

  const auto began = std::chrono::steady_clock::now();
  expect_error(recover("someone@else.example", k_cloud_password, admin_id, "new desk pass"), "account.other_owner");
  // A wrong owner email is answered only after a delay of about a second; the bound leaves a
  // little slack.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(950));
  fake.clear_log();
  expect_error(recover(k_email, "", admin_id, "new desk pass"), "invalid_credentials");
  // An empty password gets the same key as a wrong one, but without any request to the cloud.
  EXPECT_TRUE(fake.log().empty());
  expect_error(recover(k_email, "wrong", admin_id, "new desk pass"), "invalid_credentials");
  FakeCloud::Answer code_needed{401, R"({"error":"totp_required"})"};
  // Used up by one request, so the successful recovery below gets the fake's ordinary answer.
  code_needed.times = 1;
  fake.set_answer(k_login_path, code_needed);
  expect_error(recover(k_email, k_cloud_password, admin_id, "new desk pass"), "totp_required");
  // Failed recoveries do not lift the lock; the successful one does, as the later login shows.
  expect_error(a.call("cashier_login", {{"id", admin_id}, {"password", admin_password}}), "cashier.locked");

  // The owner's email matches despite other letter case and surrounding spaces.
  auto done = recover(" OWNER@Venue.example ", k_cloud_password, admin_id, "new desk pass");
  ASSERT_EQ(done.status, 200) << json::dump(done.body);
  EXPECT_EQ(done.body["id"], admin_id);
  EXPECT_EQ(done.body["role_id"], "admin");
  EXPECT_EQ(a.call("access_state").body["session"]["id"], admin_id);
  EXPECT_EQ(status_of(a), account_before);
  ASSERT_EQ(a.call("cashier_logout").status, 200);
  EXPECT_EQ(a.call("cashier_login", {{"id", admin_id}, {"password", "new desk pass"}}).status, 200);
  expect_error(a.call("cashier_login", {{"id", admin_id}, {"password", admin_password}}), "cashier.invalid_credentials");
  admin_password = "new desk pass";
  // The temporary cloud session was ended again.
  EXPECT_EQ(fake.log_of(k_logout_path).size(), 1u);
  // The one left belongs to the installation's own sign-in.
  EXPECT_EQ(fake.live_tokens().size(), 1u);
}

TEST_F(AccountE2e, NoTokenCloudPasswordOrOneTimeCodeLandsInAnyFile) {
  start();
  ASSERT_EQ(sign_in().status, 200);
  ASSERT_EQ(sign_in("code@venue.example", "code-pass", k_code).status, 200);
  auto& b = start();
  ASSERT_EQ(b.call("cashier_logout").status, 200);
  // The second sign-in replaced the first account, so the owner is now the one with the code, and
  // recovery handles all three kinds of secret.
  auto r = b.call("cashier_recover", {{"email", "code@venue.example"}, {"password", "code-pass"}, {"totp", k_code},
                                      {"id", admin_id}, {"newPassword", "desk-pass-2"}});
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  admin_password = "desk-pass-2";
  // "Cloud pass" without its outer spaces also catches a trimmed copy of the password.
  std::vector<std::string> secrets = {k_cloud_password, "code-pass", k_code, "Cloud pass"};
  for (const auto& t : fake.live_tokens()) secrets.push_back(t);
  // Tokens already ended, such as that of the recovery's temporary session, are no longer live, so
  // they are gathered from the headers they were sent in.
  for (const auto& e : fake.log()) {
    const auto auth = e.header("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) secrets.push_back(auth.substr(7));
  }
  for (const auto& s : secrets) {
    SCOPED_TRACE(s);
    EXPECT_EQ(files_containing(s), std::vector<std::string>{});
  }
}

}  // namespace
