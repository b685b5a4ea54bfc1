// The sync task against the fake gateway, on the program's clock: the owner decision over time, the push with its
// timing and failures, the usage pull, and the commands that read and change the owner.
#include <gtest/gtest.h>

#include <mutex>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "backup/backup.hpp"
#include "fakes/fake_gateway.hpp"
#include "portal/commands.hpp"
#include "portal/config.hpp"
#include "portal/state.hpp"
#include "portal/sync.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"
#include "wifi/settings.hpp"
#include "wifi/tickets.hpp"

namespace {

using fakes::FakeGateway;
using wifi::PortalOwner;

class SyncTask : public ::testing::Test {
 protected:
  void SetUp() override {
    access::reset_for_tests();
    ASSERT_TRUE(fake.start());
    auto opened = db::open(tmp.path());
    ASSERT_TRUE(opened) << opened.error().key;
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*opened), runtime.blocking());
    app.portal = std::make_unique<portal::PortalState>(runtime.io());
    app.gateway_state = std::make_unique<gateway::GatewayState>(tmp.path(), make_gateway());
    portal::register_commands(d);
    access::set_session(records::CashierSession{"c1", "Ada", "admin", "", records::PermissionSet::all()});
  }
  void TearDown() override {
    portal::stop_gateway_tasks(app);
    access::reset_for_tests();
  }

  std::shared_ptr<gateway::Gateway> make_gateway() {
    auto source = []() -> std::optional<std::string> { return "gateway-secret"; };
    return gateway::Gateway::make(runtime, fake.address(), "admin", fake.fingerprint(), source);
  }
  void start() {
    portal::spawn_gateway_tasks(app);
    tick(0);
  }
  // Moves the program's clock and waits until the task has caught up and sleeps with nothing due.
  void tick(std::int64_t secs) {
    clocks::shift(secs);
    const auto offset = clocks::offset_secs();
    const auto wake = app.portal->sync_wake.raise();
    ASSERT_TRUE(app.portal->wait_idle(offset, wake, 20000));
  }
  void tick_each_second(int count) {
    for (int i = 0; i < count; ++i) tick(1);
  }

  void exec(const std::string& sql) {
    auto run = [&](sql::Db& db) { return db.exec(sql); };
    ASSERT_TRUE(app.wifi_db->with_lock<Status>(run));
  }
  std::string kv(const std::string& key) {
    auto read = [&](sql::Db& db) { return db::kv_get(db, key); };
    auto v = app.wifi_db->with_lock<Result<std::optional<std::string>>>(read);
    return v && *v ? **v : "<none>";
  }
  std::string text(const std::string& query) {
    auto read = [&](sql::Db& db) { return sql::query_text(db, query); };
    auto v = app.wifi_db->with_lock<Result<std::optional<std::string>>>(read);
    return v && *v ? **v : "<none>";
  }
  void ticket(const std::string& id, const std::string& status, bool member = false) {
    exec("INSERT INTO tickets (id, code, plan_id, status, created_at, sold_at, member_sale) VALUES ('" + id + "', '" +
         id + "', 'p', '" + status + "', 1, " + (status == "pending" ? "NULL" : "1") + ", " + (member ? "1" : "0") +
         ")");
  }
  // One push now, outside the task, to the current gateway.
  Status push() {
    auto gw = runtime.block_on(app.gateway_state->current());
    return runtime.block_on(portal::push_portal_config(app, gw));
  }
  std::size_t requests(const std::string& path) { return fake.log_of(path).size(); }
  std::size_t changes() {
    std::size_t n = 0;
    for (const auto& [name, payload] : host.events()) {
      if (name == "wifi://changed" && payload.is_null()) ++n;
    }
    return n;
  }
  Json status() {
    auto r = d.call(app, "wifi_status");
    EXPECT_TRUE(r) << r.error().key;
    return r ? *r : Json();
  }
  static std::vector<std::string> voucher_ids(const nlohmann::json& sync) {
    std::vector<std::string> ids;
    for (const auto& v : sync["vouchers"]) ids.push_back(v["ticket_id"].get<std::string>());
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  FakeGateway fake;
  rt::Runtime runtime{2, 4};
  testing_support::TempDir tmp;
  app::AppContext ctx;
  platform::RecordingHost host;
  AppState app{ctx, Paths{tmp.path(), std::nullopt}, runtime, host};
  Dispatcher d;
};

TEST_F(SyncTask, TheFirstCycleClaimsAnOfflineServersPortalAndPushesTheSoldVouchers) {
  ticket("active", "active");
  ticket("inactive", "inactive");
  ticket("member", "active", true);
  ticket("pending", "pending");
  ticket("used", "used");
  EXPECT_EQ(status()["owner"], "checking");
  EXPECT_TRUE(status()["last_sync_at"].is_null());
  start();
  EXPECT_EQ(json::dump(status()["owner"]), R"("app")");
  EXPECT_TRUE(status()["last_sync_at"].is_number_integer());
  EXPECT_TRUE(status()["last_error"].is_null());
  ASSERT_EQ(fake.syncs().size(), 1u);
  const auto sync = fake.syncs()[0];
  EXPECT_EQ(sync["version"], 1);
  EXPECT_EQ(voucher_ids(sync), (std::vector<std::string>{"active", "inactive", "member"}));
  for (const auto& v : sync["vouchers"]) {
    const bool member = v["ticket_id"] == "member";
    EXPECT_EQ(v["code_hash"].is_null(), member);
    if (!member) {
      EXPECT_EQ(v["code_hash"].get<std::string>().size(), 64u);
    }
    EXPECT_EQ(v["code_login_allowed"], !member);
  }
  EXPECT_EQ(kv("sync_version"), "1");
  EXPECT_EQ(sync["strings"].size(), 26u);
  EXPECT_EQ(changes(), 1u);  // checking -> app
  // The pull ran in the same cycle and asked from the start.
  ASSERT_EQ(requests("/api/portal/events"), 1u);
  EXPECT_EQ(fake.log_of("/api/portal/events")[0].query, "after=0");
}

// A cycle that throws (here the daily backup's trigger, whose clock fails once) is reported in one line and the task
// goes on: a later cycle makes the pull that was due.
TEST_F(SyncTask, ACycleThatThrowsIsReportedOnceAndTheNextCycleGoesOn) {
  std::mutex m;
  std::vector<std::string> reported;
  rt::Runtime::set_failure_reporter([&](const std::string& line) {
    std::lock_guard lock(m);
    reported.push_back(line);
  });
  auto backups = std::make_shared<backup::BackupState>(tmp.path(), "1.0.0", *app.wifi_db, runtime);
  // Armed, the backup trigger's clock (the cycle's first step) throws once.
  auto armed = std::make_shared<std::atomic<bool>>(false);
  backups->clock.mono = [armed] {
    if (armed->exchange(false)) throw std::runtime_error("clock unreadable");
    return clocks::mono_now();
  };
  backups->auto_running = true;  // the trigger's clock is what this test needs, not a backup
  app.backup_state = backups;
  start();
  EXPECT_EQ(fake.syncs().size(), 1u);
  const auto pulls = requests("/api/portal/events");
  // The cycle that throws is at least 30 s after the last pull; a later one makes the pull that was due. Which
  // cycle throws (this tick's or one of the task's own second ticks) does not matter.
  armed->store(true);
  tick(30);
  tick(1);
  EXPECT_FALSE(armed->load());
  EXPECT_EQ(json::dump(status()["owner"]), R"("app")");
  EXPECT_EQ(requests("/api/portal/events"), pulls + 1);
  rt::Runtime::set_failure_reporter(nullptr);
  std::lock_guard lock(m);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].rfind("failure in gateway sync: ", 0), 0u) << reported[0];
  EXPECT_NE(reported[0].find("clock unreadable"), std::string::npos) << reported[0];
}

TEST_F(SyncTask, ADirtyFlagPushesAtTheNextCycleAndACleanOneWaitsThreeHundredSeconds) {
  start();
  ASSERT_EQ(fake.syncs().size(), 1u);
  tick(1);
  EXPECT_EQ(fake.syncs().size(), 1u);
  app.wifi_db->set_portal_dirty();
  tick(1);
  ASSERT_EQ(fake.syncs().size(), 2u);
  EXPECT_EQ(fake.syncs()[1]["version"], 2);
  // The program's clock also runs on by itself, so the step short of 300 s leaves ten seconds for a slow machine.
  tick(290);
  EXPECT_EQ(fake.syncs().size(), 2u);
  tick(10);
  EXPECT_EQ(fake.syncs().size(), 3u);
}

// What the gateway receives is the generic document's text of the store's vouchers, byte for byte, also when the
// body goes out a second time because the gateway had forgotten the session.
TEST_F(SyncTask, ThePushSendsTheGenericDocumentsBytesAlsoWhenItIsSentAgainAfterASignIn) {
  ticket("active", "active");
  ticket("inactive", "inactive");
  ticket("member", "active", true);
  ticket("pending", "pending");
  exec("UPDATE tickets SET data_mb = 500, down_kbps = 2048, expires_at = 4000000000 WHERE id = 'active'");
  auto save = [](sql::Db& db) {
    records::Settings s = records::Settings::defaults();
    s.venue_name = "Caf\xc3\xa9 \"Nine\"";
    s.accent = "emerald";
    return db::save_settings(db, s);
  };
  ASSERT_TRUE(app.wifi_db->with_lock<Status>(save));
  auto document = [&](std::uint64_t version) {
    auto make = [&](sql::Db& db) -> Result<std::string> {
      auto vouchers = db::portal_tickets(db);
      if (!vouchers) return vouchers.error();
      return json::dump(portal::build_config(db::load_settings(db), *vouchers, version, std::nullopt));
    };
    auto text = app.wifi_db->with_lock<Result<std::string>>(make);
    EXPECT_TRUE(text) << text.error().key;
    return text ? *text : std::string();
  };
  ASSERT_TRUE(push());
  fake.expire_sessions();
  ASSERT_TRUE(push());
  const auto sent = fake.log_of("/api/portal/sync");
  ASSERT_EQ(sent.size(), 3u);  // the first push, then the second refused and sent again
  EXPECT_EQ(sent[0].body, document(1));
  EXPECT_EQ(sent[1].body, document(2));
  EXPECT_EQ(sent[2].body, document(2));
  EXPECT_EQ(sent[0].content_type, "application/json");
}

TEST_F(SyncTask, AFailedPushIsShownHeldBackFifteenSecondsAndClearedByTheNextSuccess) {
  start();
  const auto first_sync_at = status()["last_sync_at"];
  fake.set_answer("/api/portal/sync", FakeGateway::Answer{500, R"({"error":"boom"})", "application/json", 1});
  app.wifi_db->set_portal_dirty();
  tick(1);
  EXPECT_EQ(requests("/api/portal/sync"), 2u);
  EXPECT_EQ(status()["last_error"], "portal sync answered 500");
  EXPECT_EQ(status()["last_sync_at"], first_sync_at);
  EXPECT_TRUE(app.wifi_db->portal_dirty());
  tick_each_second(14);
  EXPECT_EQ(requests("/api/portal/sync"), 2u);
  tick(1);
  EXPECT_EQ(requests("/api/portal/sync"), 3u);
  EXPECT_TRUE(status()["last_error"].is_null());
  EXPECT_EQ(kv("sync_version"), "3");  // the failed attempt used its number too
}

TEST_F(SyncTask, ThePushNumberIsStoredBeforeThePutIsSentAndEveryAttemptTakesOne) {
  ticket("active", "active");
  // The gateway looks at the store when the PUT arrives: the number in the body must be stored already.
  std::mutex m;
  std::vector<std::pair<std::int64_t, std::string>> seen;  // the body's number, the stored one
  int answer = 500;
  fake.route("PUT", "/api/portal/sync", [&](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body);
    const std::string stored = kv("sync_version");
    std::lock_guard lock(m);
    seen.emplace_back(body["version"].get<std::int64_t>(), stored);
    FakeGateway::reply_json(res, answer, "{}");
  });
  auto answer_with = [&](int status) {
    std::lock_guard lock(m);
    answer = status;
  };
  for (int i = 0; i < 2; ++i) {
    auto failed = push();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().key, "portal sync answered 500");
  }
  answer_with(200);
  ASSERT_TRUE(push());
  std::lock_guard lock(m);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::string>>{{1, "1"}, {2, "2"}, {3, "3"}}));
  EXPECT_EQ(kv("sync_version"), "3");
}

TEST_F(SyncTask, AStoreErrorInEitherDatabaseHoldFailsThePushWithItsTextAndSendsNothing) {
  ticket("active", "active");
  const std::string refuse = "BEGIN SELECT RAISE(ABORT, 'the push number is refused'); END;";
  struct Case {
    const char* hold;
    std::string break_it;
    std::string error;
    std::string mend;
  };
  const std::vector<Case> cases = {
      {"the reads", "UPDATE tickets SET data_mb = 'lots' WHERE id = 'active'",
       "column `data_mb` holds a text where an integer is expected", "UPDATE tickets SET data_mb = NULL"},
      {"the push number",
       "CREATE TRIGGER no_new BEFORE INSERT ON kv WHEN NEW.key = 'sync_version' " + refuse +
           "CREATE TRIGGER no_next BEFORE UPDATE ON kv WHEN NEW.key = 'sync_version' " + refuse,
       "the push number is refused", "DROP TRIGGER no_new; DROP TRIGGER no_next;"},
  };
  std::int64_t pushed = 0;
  for (const auto& c : cases) {
    exec(c.break_it);
    const std::string before = kv("sync_version");
    auto failed = push();
    ASSERT_FALSE(failed) << c.hold;
    EXPECT_EQ(failed.error().key, c.error) << c.hold;
    EXPECT_EQ(kv("sync_version"), before) << c.hold;  // no number was taken
    EXPECT_EQ(fake.syncs().size(), static_cast<std::size_t>(pushed)) << c.hold;
    exec(c.mend);
    ASSERT_TRUE(push()) << c.hold;
    ++pushed;
    ASSERT_EQ(fake.syncs().size(), static_cast<std::size_t>(pushed));
    EXPECT_EQ(fake.syncs().back()["version"], pushed) << c.hold;
  }
}

TEST_F(SyncTask, AnOfflineGatewayIsRecordedAsTheError) {
  start();
  fake.stop();
  app.wifi_db->set_portal_dirty();
  tick(1);
  EXPECT_EQ(status()["last_error"], "offline");
  EXPECT_EQ(status()["owner"], "app");  // later failed checks change nothing once decided
}

TEST_F(SyncTask, AServerOnlineFromTheStartTakesThePortalAtTheFourthCheck) {
  fake.portal_status().set_online(true);
  start();
  EXPECT_EQ(status()["owner"], "checking");
  EXPECT_EQ(requests("/api/portal/sync"), 0u);
  tick(60);
  EXPECT_EQ(status()["owner"], "checking");
  tick(60);  // about 120 s: the server counts as seen from now
  EXPECT_EQ(status()["owner"], "checking");
  EXPECT_EQ(kv("portal_server_seen:" + fake.fingerprint()), "<none>");
  tick(60);  // about 180 s
  EXPECT_EQ(status()["owner"], "server");
  EXPECT_EQ(kv("portal_server_seen:" + fake.fingerprint()), "1");
  EXPECT_EQ(requests("/api/config"), 4u);
  EXPECT_EQ(requests("/api/portal/sync"), 0u);
  EXPECT_EQ(requests("/api/portal/events"), 0u);

  // The desk takes it back: one change notice, the marker withdrawn, and the next cycle pushes.
  host.clear_events();
  auto taken = d.call(app, "wifi_take_over_portal");
  ASSERT_TRUE(taken) << taken.error().key;
  EXPECT_EQ(*taken, Json(nullptr));
  EXPECT_EQ(status()["owner"], "app");
  EXPECT_EQ(kv("portal_server_seen:" + fake.fingerprint()), "0");
  EXPECT_EQ(changes(), 1u);
  tick(1);
  EXPECT_EQ(requests("/api/portal/sync"), 1u);
  EXPECT_EQ(status()["owner"], "app");
  // A second take-over finds the owner already app.
  auto again = d.call(app, "wifi_take_over_portal");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().key, "wifi.owner_unknown");
}

TEST_F(SyncTask, AStoredServerMarkerMakesTheServerOwnerEvenWithTheServerOffline) {
  exec("INSERT INTO kv(key, value) VALUES ('portal_server_seen:" + fake.fingerprint() + "', '1')");
  start();
  EXPECT_EQ(status()["owner"], "server");
}

TEST_F(SyncTask, ThreeFailedChecksMakeTheOwnerUnknownAfterFiveFiveAndSixtySeconds) {
  fake.set_config(nlohmann::json{{"portal", {{"enabled", true}}}, {"lan", {{"address", 7}}}});
  start();
  EXPECT_EQ(requests("/api/config"), 1u);
  // Steps short of a pause stop a few seconds early: the program's clock also runs on by itself.
  tick(2);
  EXPECT_EQ(requests("/api/config"), 1u);
  tick(3);
  EXPECT_EQ(requests("/api/config"), 2u);
  EXPECT_EQ(status()["owner"], "checking");
  tick(5);
  EXPECT_EQ(requests("/api/config"), 3u);
  EXPECT_EQ(status()["owner"], "unknown");
  EXPECT_EQ(changes(), 1u);
  tick(50);
  EXPECT_EQ(requests("/api/config"), 3u);
  tick(10);
  EXPECT_EQ(requests("/api/config"), 4u);
  // A check that decides ends it: the portal is disabled, so the desk runs it.
  fake.set_config(nlohmann::json{{"portal", {{"enabled", false}}}});
  tick(60);
  EXPECT_EQ(status()["owner"], "app");
}

// The gateway may send an event by position; such an event counts like the object form. An answer with a member
// given twice is unreadable as a whole: none of its events is applied or acknowledged.
TEST_F(SyncTask, EventsByPositionAreAppliedAndAnAnswerWithAMemberGivenTwiceIsNot) {
  ticket("t", "active");
  fake.set_answer("/api/portal/events",
                  FakeGateway::Answer{200,
                                      R"({"events":[[5,"first_use","t",1000],
                                         {"seq":6,"kind":"usage","ticket_id":"t","used_bytes_total":4096}]})",
                                      "application/json", 1});
  start();
  const std::string row = "SELECT used_at || '|' || used_bytes FROM tickets WHERE id = 't'";
  EXPECT_EQ(text(row), "1000|4096");
  EXPECT_EQ(fake.acks(), (std::vector<std::uint64_t>{6}));

  fake.set_answer("/api/portal/events",
                  FakeGateway::Answer{200, R"({"events":[{"seq":9,"kind":"x","kind":"usage","ticket_id":"t","used_bytes_total":9999}]})",
                                      "application/json", 1});
  tick(30);
  ASSERT_EQ(requests("/api/portal/events"), 2u);
  EXPECT_EQ(text(row), "1000|4096");
  EXPECT_EQ(fake.acks(), (std::vector<std::uint64_t>{6}));
}

TEST_F(SyncTask, UsageEventsAreAppliedInOrderAcknowledgedAndFetchedAgainWhenTheAckFails) {
  ticket("t", "active");
  fake.set_events(nlohmann::json::parse(R"([
      {"seq":7,"kind":"ended","ticket_id":"t","at":3000,"reason":"time_up"},
      {"seq":5,"kind":"first_use","ticket_id":"t","at":1000},
      {"seq":6,"kind":"usage","ticket_id":"t","used_bytes_total":4096}])"));
  fake.set_answer("/api/portal/events/ack", FakeGateway::Answer{503, "{}", "application/json", 1});
  start();
  const std::string row = "SELECT status || '|' || used_at || '|' || last_used_at || '|' || use_count || '|' || "
                          "used_bytes FROM tickets WHERE id = 't'";
  EXPECT_EQ(text(row), "used|1000|3000|1|4096");
  EXPECT_EQ(requests("/api/portal/events/ack"), 1u);
  EXPECT_TRUE(fake.acks().empty());  // the 503 was the fixed answer, not the route
  EXPECT_EQ(kv("events_ack_seq:" + fake.fingerprint()), "<none>");
  const auto changed_before = changes();
  EXPECT_GE(changed_before, 2u);  // the owner and the tickets

  tick(25);  // short of the 30 s by more than the running clock adds on a slow machine
  EXPECT_EQ(requests("/api/portal/events"), 1u);
  tick(5);
  ASSERT_EQ(requests("/api/portal/events"), 2u);
  EXPECT_EQ(fake.log_of("/api/portal/events")[1].query, "after=0");
  EXPECT_EQ(text(row), "used|1000|3000|1|4096");
  EXPECT_EQ(fake.acks(), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(kv("events_ack_seq:" + fake.fingerprint()), "7");

  tick(30);
  ASSERT_EQ(requests("/api/portal/events"), 3u);
  EXPECT_EQ(fake.log_of("/api/portal/events")[2].query, "after=7");
  EXPECT_EQ(requests("/api/portal/events/ack"), 2u);  // nothing new, nothing acknowledged
}

TEST_F(SyncTask, AnotherGatewayStartsTheDecisionAgainAndNoGatewayMeansNoTraffic) {
  start();
  ASSERT_EQ(status()["owner"], "app");
  host.clear_events();
  runtime.block_on(app.gateway_state->replace(nullptr));
  fake.clear_log();
  tick(1);
  EXPECT_EQ(status()["owner"], "checking");
  EXPECT_EQ(changes(), 1u);
  tick(400);
  EXPECT_TRUE(fake.log().empty());
  EXPECT_EQ(status()["owner"], "checking");
  auto taken = d.call(app, "wifi_take_over_portal");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().key, "wifi.owner_unknown");
}

TEST_F(SyncTask, WifiStatusNeedsASignedInCashierAndTakeOverTheSettingsPermission) {
  access::reset_for_tests();
  auto s = d.call(app, "wifi_status");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().key, "access.signed_out");
  access::set_session(records::CashierSession{"c2", "Bo", "cashier", "", records::PermissionSet{}});
  EXPECT_TRUE(d.call(app, "wifi_status"));
  auto taken = d.call(app, "wifi_take_over_portal");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().key, "access.denied");
}

}  // namespace
