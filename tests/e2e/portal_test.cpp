// The portal sync from outside: the real program under --serve against the fake gateway, on empty XDG folders,
// with the program's clock moved by the `tick` test hook (which answers once the sync task has caught up).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "base/sql.hpp"
#include "fakes/fake_gateway.hpp"
#include "support/event_stream.hpp"
#include "support/process.hpp"

namespace {

using fakes::FakeGateway;
using testing_support::EventStream;
using testing_support::ServedApp;
using testing_support::TempDir;

// The program starts with an administrator and one plan but without a gateway. Each test calls
// connect() itself, so it can first prepare the fake or look at the unconnected state. tick() then
// moves the clock and returns once the sync has caught up, after which a test compares three
// views: the pushes the fake received, the program's status, and the kv table on disk.
class PortalSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    app = std::make_unique<ServedApp>(tmp.path());
    ASSERT_TRUE(app->ok()) << app->line();
    auto admin = app->call("cashier_setup_admin", Json{{"name", "Boss"}, {"password", "boss-pass-1"}});
    ASSERT_EQ(admin.status, 200) << json::dump(admin.body);
    auto plan = app->call("wifi_plan_save", Json{{"plan", Json{{"id", nullptr}, {"name", "Hour"},
                                                               {"duration_minutes", 60}, {"max_devices", 1},
                                                               {"price_minor", 500}, {"expires_in_hours", 24},
                                                               {"active", true}}}});
    ASSERT_EQ(plan.status, 200) << json::dump(plan.body);
    plan_id = plan.body.get<std::string>();
  }

  void connect() {
    auto connected = app->call("connect", Json{{"address", fake.address()},
                                               {"fingerprint", fake.fingerprint()},
                                               {"username", "admin"},
                                               {"password", "gateway-secret"}});
    ASSERT_EQ(connected.status, 200) << json::dump(connected.body);
  }
  void tick(std::int64_t secs) {
    auto r = app->hook("tick", Json{{"secs", secs}});
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
  }
  Json status() {
    auto r = app->call("wifi_status");
    EXPECT_EQ(r.status, 200) << json::dump(r.body);
    return r.body;
  }
  // Returns the answer unchecked, because several tests want the refusal and its error key.
  ServedApp::Answer sell() {
    return app->call("wifi_voucher_sell_new", Json{{"planId", plan_id}, {"paymentMethod", "cash"}});
  }
  std::string kv(const std::string& key) {
    auto db = sql::Db::open(app->data_dir() / "wifi.sqlite");
    if (!db) return "<unopened>";
    auto st = db->prepare("SELECT value FROM kv WHERE key = ?1");
    if (!st) return "<error>";
    st->bind(1, key);
    auto row = st->step();
    return row && *row ? st->text(0) : "<none>";
  }
  // The result points into the document passed in, so the caller must keep that document alive.
  // The tests copy a sync into a local variable first for this reason.
  static const nlohmann::json* voucher(const nlohmann::json& sync, const std::string& id) {
    for (const auto& v : sync["vouchers"]) {
      if (v["ticket_id"] == id) return &v;
    }
    return nullptr;
  }

  // The program is declared after the fake and the folder, so it is shut down before either goes
  // away.
  FakeGateway fake;
  TempDir tmp;
  std::unique_ptr<ServedApp> app;
  std::string plan_id;
};

TEST_F(PortalSync, TheFirstCycleOwnsThePortalAndEverySaleReachesTheGatewayWithinTwoSeconds) {
  // Before any gateway is connected the owner is still "checking", and that alone is enough to
  // refuse a sale.
  EXPECT_EQ(json::dump(status()), R"({"owner":"checking","last_sync_at":null,"last_error":null})");
  EXPECT_EQ(sell().body, "wifi.owner_unknown");
  connect();
  tick(0);
  EXPECT_EQ(status()["owner"], "app");
  ASSERT_EQ(fake.syncs().size(), 1u);
  EXPECT_EQ(fake.syncs()[0]["version"], 1);
  // The first push goes out even though there is nothing to sell yet, with an empty list and not a
  // missing one.
  EXPECT_EQ(fake.syncs()[0]["vouchers"], nlohmann::json::array());
  EXPECT_EQ(kv("sync_version"), "1");
  EXPECT_TRUE(status()["last_sync_at"].is_number_integer());

  auto sold = sell();
  ASSERT_EQ(sold.status, 200) << json::dump(sold.body);
  const std::string id = sold.body["id"].get<std::string>();
  tick(1);
  // The push may fall in the first or the second second after the sale. The extra tick runs only
  // when needed, so the exact count below holds in both cases.
  if (fake.syncs().size() < 2) tick(1);
  ASSERT_EQ(fake.syncs().size(), 2u);
  const auto second = fake.syncs()[1];
  const auto* v = voucher(second, id);
  ASSERT_NE(v, nullptr);
  // 64 lower-case hexadecimal digits are 256 bits. The gateway is given a hash in this field, not
  // the code itself.
  EXPECT_TRUE(std::regex_match((*v)["code_hash"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ((*v)["code_login_allowed"], true);

  // A member's voucher is used through the member's login only: no code hash.
  auto member = app->call("wifi_member_save", Json{{"member", Json{{"id", nullptr}, {"username", "anna"},
                                                                   {"password", "pass-word"}, {"full_name", "Anna"},
                                                                   {"active", true}}}});
  ASSERT_EQ(member.status, 200) << json::dump(member.body);
  auto member_sale = app->call("wifi_member_sale_create", Json{{"planId", plan_id},
                                                               {"memberId", member.body.get<std::string>()},
                                                               {"paymentMethod", "cash"}});
  ASSERT_EQ(member_sale.status, 200) << json::dump(member_sale.body);
  tick(1);
  if (fake.syncs().size() < 3) tick(1);
  ASSERT_EQ(fake.syncs().size(), 3u);
  const auto third = fake.syncs()[2];
  const auto* mv = voucher(third, member_sale.body["id"].get<std::string>());
  ASSERT_NE(mv, nullptr);
  EXPECT_TRUE((*mv)["code_hash"].is_null());
  EXPECT_EQ((*mv)["code_login_allowed"], false);
  // Each push carries the whole list, not just what changed: the voucher sold earlier is still in
  // the third sync.
  EXPECT_NE(voucher(third, id), nullptr);
}

TEST_F(PortalSync, AServerOnlineFromTheStartOwnsThePortalUntilTheAdministratorTakesItOver) {
  // Set before connecting, so that the very first look at this gateway already finds a server.
  fake.portal_status().set_online(true);
  connect();
  tick(0);
  EXPECT_EQ(status()["owner"], "checking");
  // With the clock at 60 and then 120 seconds the question is still open. Only the third step, at
  // 180, settles it in the server's favour.
  tick(60);
  tick(60);
  EXPECT_EQ(status()["owner"], "checking");
  tick(60);
  EXPECT_EQ(status()["owner"], "server");
  // The key includes the gateway's fingerprint, so the memory of a server belongs to this gateway
  // alone.
  EXPECT_EQ(kv("portal_server_seen:" + fake.fingerprint()), "1");
  EXPECT_EQ(sell().body, "wifi.server_managed");
  EXPECT_TRUE(fake.syncs().empty());

  // The stream must be open before the takeover, or its event would be missed.
  EventStream events(*app);
  auto taken = app->call("wifi_take_over_portal");
  ASSERT_EQ(taken.status, 200) << json::dump(taken.body);
  EXPECT_EQ(taken.body, Json(nullptr));
  EXPECT_EQ(status()["owner"], "app");
  // Only the portal's own events count here (the update check runs on the same clock and speaks for itself).
  EXPECT_EQ(events.settled_named("wifi://"), std::vector<std::string>{"wifi://changed=null"});
  // The takeover resets the mark to "0" and does not delete it.
  EXPECT_EQ(kv("portal_server_seen:" + fake.fingerprint()), "0");
  tick(1);
  EXPECT_EQ(fake.syncs().size(), 1u);
  EXPECT_EQ(sell().status, 200);
}

TEST_F(PortalSync, AFailedPushShowsItsErrorAndWaitsFifteenSeconds) {
  connect();
  tick(0);
  ASSERT_EQ(fake.syncs().size(), 1u);
  // The final 1 limits the failure to a single answer, which is why the later retry succeeds
  // without the fake being reset.
  fake.set_answer("/api/portal/sync", FakeGateway::Answer{500, "{}", "application/json", 1});
  ASSERT_EQ(sell().status, 200);
  tick(1);
  EXPECT_EQ(status()["last_error"], "portal sync answered 500");
  const auto puts = fake.log_of("/api/portal/sync").size();
  // Steps of one second give a push that comes too early the chance to show. Fourteen pass without
  // one, and the fifteenth brings the retry.
  for (int i = 0; i < 14; ++i) tick(1);
  EXPECT_EQ(fake.log_of("/api/portal/sync").size(), puts);
  tick(1);
  EXPECT_EQ(fake.log_of("/api/portal/sync").size(), puts + 1);
  // The successful retry clears the error by itself.
  EXPECT_TRUE(status()["last_error"].is_null());
}

TEST_F(PortalSync, UsageEventsReachTheTicketsAndAFailedAckFetchesThemAgain) {
  connect();
  tick(0);
  auto sold = sell();
  ASSERT_EQ(sold.status, 200);
  const std::string id = sold.body["id"].get<std::string>();
  // Listed out of order on purpose. Only sequence numbers 5, 6, 7 tell the true course: first use,
  // usage, end.
  fake.set_events(nlohmann::json::array({
      {{"seq", 7}, {"kind", "ended"}, {"ticket_id", id}, {"at", 3000}, {"reason", "data_used"}},
      {{"seq", 5}, {"kind", "first_use"}, {"ticket_id", id}, {"at", 1000}},
      {{"seq", 6}, {"kind", "usage"}, {"ticket_id", id}, {"used_bytes_total", 2048}},
  }));
  fake.set_answer("/api/portal/events/ack", FakeGateway::Answer{503, "{}", "application/json", 1});
  tick(30);
  auto list = app->call("wifi_tickets_list", Json::object());
  ASSERT_EQ(list.status, 200) << json::dump(list.body);
  // After the failed acknowledgement nothing is remembered, so the next poll fetches the same
  // three events again.
  EXPECT_EQ(kv("events_ack_seq:" + fake.fingerprint()), "<none>");
  tick(30);
  // One acknowledgement with the highest number, 7, covers 5 and 6 as well.
  EXPECT_EQ(fake.acks(), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(kv("events_ack_seq:" + fake.fingerprint()), "7");
  auto db = sql::Db::open(app->data_dir() / "wifi.sqlite");
  ASSERT_TRUE(db);
  auto row = sql::query_text(*db, "SELECT status || '|' || used_at || '|' || last_used_at || '|' || used_bytes FROM "
                                  "tickets WHERE id = '" + id + "'");
  ASSERT_TRUE(row && *row);
  // The events were delivered twice, yet the traffic is 2048 and not 4096, because the event
  // carries a running total that replaces the old value. The first use gives 1000 and the end
  // 3000.
  EXPECT_EQ(**row, "used|1000|3000|2048");
}

TEST_F(PortalSync, SessionsTellHowTheGatewayAnsweredAndJoinLeasesAndVouchers) {
  auto sessions = [&] {
    auto r = app->call("wifi_sessions");
    EXPECT_EQ(r.status, 200) << json::dump(r.body);
    return r.body;
  };
  // Having no gateway connected reads as "error"; "unreachable" is kept for one that no longer
  // answers.
  EXPECT_EQ(json::dump(sessions()), R"({"gateway":"error","sessions":[]})");
  connect();
  tick(0);
  auto sold = sell();
  ASSERT_EQ(sold.status, 200);
  const std::string id = sold.body["id"].get<std::string>();
  const std::string code = sold.body["code"].get<std::string>();

  // An answer of 200 that is not a list counts as an empty one, and the gateway is still "ok".
  fake.set_sessions(R"({"not":"a list"})");
  EXPECT_EQ(json::dump(sessions()), R"({"gateway":"ok","sessions":[]})");
  // The first address is in capitals while its lease below is in small letters, so the join must
  // ignore case. The last entry has an unknown ticket and no start time.
  fake.set_sessions(R"([{"mac":"AA:BB:CC:00:11:22","ticket_id":")" + id + R"(","started_at":100},
                        {"mac":"aa:bb:cc:00:11:33","started_at":300},
                        {"mac":"x","ticket_id":"nobody"}])");
  fake.set_leases(R"([{"mac":"aa:bb:cc:00:11:22","hostname":" anna-phone "}])");
  auto s = sessions();
  EXPECT_EQ(s["gateway"], "ok");
  ASSERT_EQ(s["sessions"].size(), 3u);
  // Newest start first: 300, then 100, then the session without a start time.
  EXPECT_EQ(s["sessions"][0]["started_at"], 300);
  EXPECT_EQ(s["sessions"][1]["hostname"], "anna-phone");
  EXPECT_EQ(s["sessions"][1]["code"], code);
  EXPECT_EQ(s["sessions"][1]["plan_name"], "Hour");
  // The plan's 60 minutes in seconds. It was saved without a data limit, so the byte total is
  // null.
  EXPECT_EQ(s["sessions"][1]["total_secs"], 3600);
  EXPECT_TRUE(s["sessions"][1]["total_bytes"].is_null());
  // A session whose ticket is unknown is still listed, just without voucher details.
  EXPECT_TRUE(s["sessions"][2]["code"].is_null());

  // Here the answer is a list but its entry is not an object. That fails the command with this
  // exact text, unlike the non-list above.
  fake.set_sessions("[true]");
  auto bad = app->call("wifi_sessions");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "can only flatten structs and maps (got a boolean)");

  // Any answer at all, even a 503, gives "error". Only the stopped fake below gives "unreachable".
  fake.set_answer("/api/portal/sessions", FakeGateway::Answer{503, "{}", "application/json", 1});
  EXPECT_EQ(json::dump(sessions()), R"({"gateway":"error","sessions":[]})");
  fake.stop();
  EXPECT_EQ(json::dump(sessions()), R"({"gateway":"unreachable","sessions":[]})");
}

TEST_F(PortalSync, AnUnknownDefaultLanguagePushesEnglish) {
  // The save accepts the tag as it is. The fallback happens at the push, where "pt-BR" becomes
  // "en" and is not shortened to "pt".
  auto saved = app->call("wifi_settings_save", Json{{"settings", Json{{"default_lang", "pt-BR"}}}});
  ASSERT_EQ(saved.status, 200) << json::dump(saved.body);
  connect();
  tick(0);
  ASSERT_EQ(fake.syncs().size(), 1u);
  EXPECT_EQ(fake.syncs()[0]["default_lang"], "en");
  ASSERT_EQ(app->call("wifi_settings_save", Json{{"settings", Json{{"default_lang", "pt"}}}}).status, 200);
  // Saving the settings is enough to cause a new push one second later, without any sale.
  tick(1);
  ASSERT_EQ(fake.syncs().size(), 2u);
  EXPECT_EQ(fake.syncs()[1]["default_lang"], "pt");
}

}  // namespace
