// The event stream task against the fake gateway's held-open stream, on the program's clock: dispatching the
// notices whatever the split, the member-login permits, the record size limit, the back-off and the owner.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "access/login_limit.hpp"
#include "app/app_state.hpp"
#include "diag/log.hpp"
#include "fakes/fake_gateway.hpp"
#include "portal/events_task.hpp"
#include "portal/member_login.hpp"
#include "portal/state.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "wifi/member_sales.hpp"
#include "wifi/members.hpp"
#include "support/wait.hpp"

namespace {

using fakes::FakeGateway;
using namespace std::chrono_literals;

// The process-wide log, so that the task's "WARN" lines can be read back.
void start_log_once() {
  static testing_support::TempDir dir;
  diag::start_log(dir.path() / "logs", "Quorbitex Wi-Fi Manager", "test");
}

std::size_t log_count(const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : diag::recent_lines()) {
    if (line.find(" WARN ") != std::string::npos && line.find(text) != std::string::npos) ++n;
  }
  return n;
}

using testing_support::eventually;

std::string login_record(const std::string& id) {
  return "event: portal_member_login\ndata: {\"request_id\": \"" + id + "\"}\n\n";
}

class EventsTask : public testing_support::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    start_log_once();
    login_limit::member_lockout().reset_for_tests();
    ASSERT_TRUE(fake.start());
    auto second = db::open(tmp_.path());
    ASSERT_TRUE(second);
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*second), runtime.blocking());
    app.portal = std::make_unique<portal::PortalState>(runtime.io());
    auto source = []() -> std::optional<std::string> { return "gateway-secret"; };
    app.gateway_state = std::make_unique<gateway::GatewayState>(
        tmp_.path(), gateway::Gateway::make(runtime, fake.address(), "admin", fake.fingerprint(), source));
    app.wifi_db->set_owner(wifi::PortalOwner::app);
  }
  void TearDown() override {
    portal_events::stop(app);
    fake.stop();
    // Member-login answers still running give their permits back before the next test counts them.
    EXPECT_TRUE(eventually([] { return portal_events::member_login_slots().available() == 8; }));
  }

  void start() {
    portal_events::spawn(app);
    ASSERT_TRUE(fake.wait_streams_opened(1, 20s));
    settle(0);
  }
  void settle(std::int64_t secs) { ASSERT_TRUE(portal_events::settle(app, secs)) << "the task did not settle"; }
  // Settles until the task has seen its stream end and sleeps.
  void settle_closed() {
    for (int i = 0; i < 200; ++i) {
      settle(0);
      if (!app.portal->events->streaming()) return;
    }
    FAIL() << "the stream did not close";
  }
  std::size_t stream_requests() { return fake.log_of("/api/events").size(); }
  // Whether the online sales loop has a wake-up waiting (takes it).
  bool woken() {
    return runtime.block_on(app.portal->online_sales_wake.wait_until(clocks::mono_now()));
  }
  void set_owner(wifi::PortalOwner owner) { app.wifi_db->set_owner(owner); }

  std::string add_member(const std::string& name, const std::string& password) {
    records::Member m;
    m.username = name;
    m.password = password;
    m.active = true;
    auto id = members::save(db_, m);
    EXPECT_TRUE(id) << id.error().key;
    auto sold = db::sell_to_member(db_, add_plan(testing_support::PlanSpec("Day").minutes(1440)), *id, "cash",
                                   std::nullopt);
    EXPECT_TRUE(sold) << sold.error().key;
    return *id;
  }

  rt::Runtime runtime{2, 4};
  FakeGateway fake;
  app::AppContext ctx;
  platform::RecordingHost host;
  AppState app{ctx, Paths{tmp_.path(), std::nullopt}, runtime, host};
};

TEST_F(EventsTask, AnOrderNoticeWakesTheOnlineSalesLoopWhateverTheSplit) {
  start();
  const std::string record = "event: portal_order\ndata: {}\n\n";
  // One byte at a time, then the whole record with an unknown notice before it.
  for (char c : record) fake.send_events(std::string(1, c));
  ASSERT_TRUE(eventually([&] { return woken(); }));
  EXPECT_FALSE(woken());  // once
  fake.send_events("event: portal_usage\ndata: {}\n\n" + record);
  ASSERT_TRUE(eventually([&] { return woken(); }));
}

TEST_F(EventsTask, AMemberLoginNoticeIsAnsweredWithTheMembersVoucher) {
  add_member("ayse", "pass-ayse-1");
  fake.set_member_request("abc-1", R"({"username": "Ayse", "password": "pass-ayse-1", "mac": ""})");
  start();
  // The object spread over two data lines, in a piece that also starts the next record.
  fake.send_events("event: portal_member_login\ndata: {\"request_id\":\ndata: \"abc-1\"}\n\nevent: port");
  ASSERT_TRUE(fake.wait_member_results("abc-1", 1, 20s));
  const auto result = fake.member_results("abc-1").front();
  EXPECT_EQ(result["ok"], true);
  EXPECT_TRUE(result["voucher"]["code_hash"].is_null());
  EXPECT_EQ(result["voucher"]["code_login_allowed"], false);
  EXPECT_EQ(fake.log_of("/api/portal/member-requests/abc-1").size(), 1u);
  // The rest of the kept record arrives later and still counts.
  fake.send_events("al_order\n\n");
  EXPECT_TRUE(eventually([&] { return woken(); }));
}

TEST_F(EventsTask, MalformedMemberLoginNoticesStartNothing) {
  start();
  const std::size_t before = log_count("wifi: ignoring a member login with a malformed request id");
  const std::vector<std::string> bad_ids = {std::string(65, 'a'), "", "abc_1", "abc 1"};
  for (const auto& id : bad_ids) fake.send_events(login_record(id));
  // Not JSON, no request id, no data, data not valid UTF-8: dropped without a word.
  fake.send_events("event: portal_member_login\ndata: {request_id: x}\n\n");
  fake.send_events("event: portal_member_login\ndata: {\"id\": \"x\"}\n\n");
  fake.send_events("event: portal_member_login\n\n");
  fake.send_events("event: portal_member_login\ndata: {\"request_id\": \"ok-\xff\"}\n\n");
  // A good one last: once it is answered, everything before it was handled.
  fake.set_member_request("last-1", R"({"username": "nobody", "password": "x"})");
  fake.send_events(login_record("last-1"));
  ASSERT_TRUE(fake.wait_member_results("last-1", 1, 20s));
  EXPECT_EQ(log_count("wifi: ignoring a member login with a malformed request id") - before, bad_ids.size());
  std::size_t detail_requests = 0;
  for (const auto& e : fake.log()) {
    if (e.path.rfind("/api/portal/member-requests/", 0) == 0 && e.method == "GET") ++detail_requests;
  }
  EXPECT_EQ(detail_requests, 1u);
}

TEST_F(EventsTask, ANinthLoginWhileEightAreAnsweredIsLeftToTimeOut) {
  start();
  std::string records;
  for (int i = 1; i <= 9; ++i) {
    const std::string id = "held-" + std::to_string(i);
    fake.set_member_request(id, R"({"username": "nobody", "password": "x"})");
    fake.set_stall("/api/portal/member-requests/" + id, 20s);
    records += login_record(id);
  }
  const std::size_t before = log_count("wifi: too many member logins at once, leaving held-9 to time out");
  fake.send_events(records);
  ASSERT_TRUE(eventually([&] { return portal_events::member_login_slots().available() == 0; }));
  ASSERT_TRUE(eventually([&] {
    return log_count("wifi: too many member logins at once, leaving held-9 to time out") == before + 1;
  }));
  fake.release_stalls();
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(fake.wait_member_results("held-" + std::to_string(i), 1, 20s)) << i;
  EXPECT_TRUE(eventually([] { return portal_events::member_login_slots().available() == 8; }));
  EXPECT_TRUE(fake.log_of("/api/portal/member-requests/held-9").empty());
  EXPECT_TRUE(fake.member_results("held-9").empty());
}

TEST_F(EventsTask, AnOversizedUnfinishedRecordBreaksTheStreamAndItReconnects) {
  start();
  const std::size_t before = log_count("wifi: SSE record too large, reconnecting");
  // Exactly the limit is kept; the complete record taken out with it still counts.
  fake.send_events("event: portal_order\n\n" + std::string(65536, 'x'));
  settle(0);
  EXPECT_TRUE(eventually([&] { return woken(); }));
  EXPECT_EQ(log_count("wifi: SSE record too large, reconnecting"), before);
  // One byte more breaks the connection.
  fake.send_events("x");
  ASSERT_TRUE(eventually([&] { return log_count("wifi: SSE record too large, reconnecting") == before + 1; }));
  settle_closed();
  EXPECT_EQ(stream_requests(), 1u);
  // The stream had been accepted, so the next try comes 2 s later, with an empty buffer.
  settle(1);
  EXPECT_EQ(stream_requests(), 1u);
  settle(1);
  EXPECT_EQ(stream_requests(), 2u);
  ASSERT_TRUE(fake.wait_streams_opened(2, 20s));
  fake.send_events("event: portal_order\n\n");
  EXPECT_TRUE(eventually([&] { return woken(); }));
}

TEST_F(EventsTask, ARefusedStreamIsRetriedAfterGrowingWaitsAndAnAcceptedOneStartsAgainAtTwo) {
  FakeGateway::Answer refused;
  refused.status = 503;
  refused.body = R"({"error":"busy"})";
  fake.set_answer("/api/events", refused);
  portal_events::spawn(app);
  ASSERT_TRUE(eventually([&] { return stream_requests() == 1; }));
  settle(0);
  // Each wait: one second short of it nothing happens, at its end the next try.
  for (std::int64_t wait : {2, 4, 8, 16, 30, 30}) {
    const std::size_t n = stream_requests();
    settle(wait - 1);
    EXPECT_EQ(stream_requests(), n) << "too early, wait " << wait;
    settle(1);
    EXPECT_EQ(stream_requests(), n + 1) << "wait " << wait;
  }
  // Accepted once, then dropped: the next wait is 2 s again.
  fake.clear_answer("/api/events");
  settle(30);
  ASSERT_TRUE(fake.wait_streams_opened(1, 20s));
  const std::size_t n = stream_requests();
  fake.drop_streams();
  settle_closed();
  settle(1);
  EXPECT_EQ(stream_requests(), n);
  settle(1);
  EXPECT_EQ(stream_requests(), n + 1);
}

TEST_F(EventsTask, AStreamRefusedForItsSessionSignsInAgainOnceAndIsAskedAgain) {
  start();
  const int logins = fake.logins();
  fake.expire_sessions();
  fake.drop_streams();
  settle_closed();
  settle(2);
  ASSERT_TRUE(fake.wait_streams_opened(2, 20s));
  EXPECT_EQ(fake.logins(), logins + 1);
  const auto requests = fake.log_of("/api/events");
  ASSERT_EQ(requests.size(), 3u);  // the first stream, the one refused for its session, the one after sign-in
  EXPECT_NE(requests[1].authorization, requests[2].authorization);
}

TEST_F(EventsTask, TheStreamRunsOnlyWhileThisApplicationOwnsThePortal) {
  set_owner(wifi::PortalOwner::checking);
  portal_events::spawn(app);
  settle(5);
  EXPECT_EQ(stream_requests(), 0u);
  set_owner(wifi::PortalOwner::app);
  settle(1);
  ASSERT_TRUE(fake.wait_streams_opened(1, 20s));
  EXPECT_EQ(stream_requests(), 1u);

  set_owner(wifi::PortalOwner::server);
  settle_closed();
  // Closed: what the gateway still sends is not handled, and nothing is opened again while the server owns it.
  fake.send_events("event: portal_order\n\n");
  settle(120);
  EXPECT_FALSE(woken());
  EXPECT_EQ(stream_requests(), 1u);

  set_owner(wifi::PortalOwner::app);
  settle(30);
  EXPECT_TRUE(eventually([&] { return stream_requests() == 2; }));
}

TEST_F(EventsTask, StoppingClosesAnOpenStream) {
  start();
  const auto began = std::chrono::steady_clock::now();
  portal_events::stop(app);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  settle(60);  // the task has ended: settling answers at once
  EXPECT_EQ(stream_requests(), 1u);
}

}  // namespace
