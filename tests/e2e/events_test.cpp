// The gateway's event stream from outside: the real program under --serve on empty XDG folders against the fake
// gateway's held-open stream; member logins answered through it, the member-login permits, the record size limit,
// the back-off on the program's clock (the `events_settle` hook) and the portal owner. No portal password of these
// tests is left in any file of the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "fakes/fake_gateway.hpp"
#include "support/process.hpp"
#include "support/files.hpp"

namespace {

using fakes::FakeGateway;
using testing_support::ServedApp;
using testing_support::TempDir;
using namespace std::chrono_literals;

const std::vector<std::string> k_passwords = {"Sesame-Ayse-41", "Sesame-Bora-42", "Sesame-Cem-43",
                                              "Wrong-Guess-44", "Nobody-Knows-45"};

std::string login_record(const std::string& id) {
  return "event: portal_member_login\ndata: {\"request_id\": \"" + id + "\"}\n\n";
}

using testing_support::read_file;

class EventStreamServe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    app = std::make_unique<ServedApp>(tmp.path());
    ASSERT_TRUE(app->ok()) << app->line();
    ASSERT_EQ(app->call("cashier_setup_admin", Json{{"name", "Boss"}, {"password", "boss-pass-1"}}).status, 200);
    auto plan = app->call("wifi_plan_save", Json{{"plan", Json{{"id", nullptr}, {"name", "Day"},
                                                               {"duration_minutes", 1440}, {"max_devices", 1},
                                                               {"price_minor", 500}, {"expires_in_hours", 24},
                                                               {"active", true}}}});
    ASSERT_EQ(plan.status, 200) << json::dump(plan.body);
    plan_id = plan.body.get<std::string>();
  }
  void TearDown() override {
    // Whatever the test did, no portal password it used is in any file of the data or state folders.
    app.reset();  // the program has ended: everything it wrote is on disk
    for (const auto* folder : {"data", "state"}) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path() / folder, ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = read_file(entry.path());
        for (const auto& pw : k_passwords) {
          EXPECT_EQ(bytes.find(pw), std::string::npos) << pw << " in " << entry.path();
        }
      }
    }
  }

  // Connected, and the first sync cycle has made this application the portal's owner.
  void connect() {
    auto connected = app->call("connect", Json{{"address", fake.address()},
                                               {"fingerprint", fake.fingerprint()},
                                               {"username", "admin"},
                                               {"password", "gateway-secret"}});
    ASSERT_EQ(connected.status, 200) << json::dump(connected.body);
    ASSERT_EQ(app->hook("tick", Json{{"secs", 0}}).status, 200);
    ASSERT_EQ(app->call("wifi_status").body["owner"], "app");
  }
  void connect_and_stream() {
    connect();
    ASSERT_TRUE(fake.wait_streams_opened(1, 20s));
  }
  // Moves the program's clock; gives whether the task then waits on an open stream.
  bool settle(std::int64_t secs) {
    auto r = app->hook("events_settle", Json{{"secs", secs}});
    EXPECT_EQ(r.status, 200) << json::dump(r.body);
    return r.status == 200 && r.body.value("streaming", false);
  }
  void settle_closed() {
    for (int i = 0; i < 200; ++i) {
      if (!settle(0)) return;
    }
    FAIL() << "the stream did not close";
  }
  std::size_t stream_requests() { return fake.log_of("/api/events").size(); }

  std::string member(const std::string& name, const std::string& password, bool active, bool with_package) {
    auto saved = app->call("wifi_member_save", Json{{"member", Json{{"id", nullptr}, {"username", name},
                                                                    {"password", password}, {"full_name", name},
                                                                    {"active", active}}}});
    EXPECT_EQ(saved.status, 200) << json::dump(saved.body);
    const std::string id = saved.body.is_string() ? saved.body.get<std::string>() : "";
    if (with_package) {
      auto sold = app->call("wifi_member_sale_create",
                            Json{{"planId", plan_id}, {"memberId", id}, {"paymentMethod", "cash"}});
      EXPECT_EQ(sold.status, 200) << json::dump(sold.body);
    }
    return id;
  }

  // A guest logs in on the portal: the gateway announces it and waits for the answer, which is given back with
  // the real time it took from the announcement.
  std::pair<nlohmann::json, double> portal_login(const std::string& id, const std::string& name,
                                                 const std::string& password) {
    fake.set_member_request(id, nlohmann::json{{"username", name}, {"password", password}, {"mac", ""}}.dump());
    const auto t0 = std::chrono::steady_clock::now();
    fake.send_events(login_record(id));
    EXPECT_TRUE(fake.wait_member_results(id, 1, 30s)) << id;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    auto results = fake.member_results(id);
    return {results.empty() ? nlohmann::json() : results.front(), ms};
  }

  std::string log_text() {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(app->log_dir(), ec)) all += read_file(entry.path());
    return all;
  }
  bool log_has(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (log_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  FakeGateway fake;
  TempDir tmp;
  std::unique_ptr<ServedApp> app;
  std::string plan_id;
};

// The mean of the faster half: the machine's other work only ever adds time, so this is the steadier estimate of
// what the answer itself costs.
double faster_half(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = (v.size() + 1) / 2;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += v[i];
  return sum / static_cast<double>(n);
}

TEST_F(EventStreamServe, MemberLoginsAreAnsweredThroughTheStream) {
  connect_and_stream();
  member("ayse", k_passwords[0], true, true);
  member("bora", k_passwords[1], false, false);
  member("cem", k_passwords[2], true, false);

  auto [ok, ok_ms] = portal_login("abc-1", "Ayse", k_passwords[0]);
  EXPECT_EQ(ok["ok"], true) << ok.dump();
  EXPECT_TRUE(ok["voucher"].contains("code_hash") && ok["voucher"]["code_hash"].is_null()) << ok.dump();
  EXPECT_EQ(ok["voucher"]["code_login_allowed"], false);
  EXPECT_EQ(ok["voucher"]["duration_minutes"], 1440);
  ASSERT_EQ(fake.log_of("/api/portal/member-requests/abc-1").size(), 1u);
  EXPECT_EQ(fake.log_of("/api/portal/member-requests/abc-1")[0].method, "GET");
  ASSERT_EQ(fake.log_of("/api/portal/member-requests/abc-1/result").size(), 1u);

  EXPECT_EQ(portal_login("b-1", "bora", k_passwords[1]).first,
            (nlohmann::json{{"error", "inactive"}, {"ok", false}}));
  EXPECT_EQ(portal_login("c-1", "cem", k_passwords[2]).first,
            (nlohmann::json{{"error", "no_package"}, {"ok", false}}));
}

TEST_F(EventStreamServe, AnUnknownNameCostsWhatAWrongPasswordCostsAndALockedNameCostsNoCheck) {
  connect_and_stream();
  member("ayse", k_passwords[0], true, true);
  member("bora", k_passwords[1], true, true);
  for (int i = 0; i < 4; ++i) member("other-" + std::to_string(i), k_passwords[2], true, false);
  const nlohmann::json invalid = {{"error", "invalid_credentials"}, {"ok", false}};
  // The first unknown name also makes the stand-in hash once per run; not measured.
  EXPECT_EQ(portal_login("warm-up", "nobody", k_passwords[4]).first, invalid);
  // Alternated, each going first in turn, so that a change of the machine's load hits both alike. A round spoilt
  // by the machine's other work is taken again, at most twice; a real difference (no hashing for an unknown name,
  // or twice the hashing) shows in every round.
  int next_wrong = 0;
  double unknown = 0, wrong = 0;
  std::string samples;
  for (int round = 0; round < 3; ++round) {
    std::vector<double> unknown_ms, wrong_ms;
    for (int i = 0; i < 6; ++i) {
      for (int k = 0; k < 2; ++k) {
        const std::string n = std::to_string(round) + "-" + std::to_string(i);
        if ((i + k) % 2 == 0) {
          auto [u, u_ms] = portal_login("u-" + n, "nobody-" + n, k_passwords[4]);
          EXPECT_EQ(u, invalid);
          unknown_ms.push_back(u_ms);
        } else {
          // Four wrong passwords for ayse, the others for members that are never locked by them.
          const std::string who = next_wrong < 4 ? "ayse" : "other-" + std::to_string(next_wrong % 4);
          ++next_wrong;
          auto [w, w_ms] = portal_login("w-" + n, who, k_passwords[3]);
          EXPECT_EQ(w, invalid);
          wrong_ms.push_back(w_ms);
        }
      }
    }
    unknown = faster_half(unknown_ms);
    wrong = faster_half(wrong_ms);
    samples = "";
    for (std::size_t i = 0; i < unknown_ms.size(); ++i) {
      samples += std::to_string(unknown_ms[i]) + "/" + std::to_string(wrong_ms[i]) + " ";
    }
    if (std::abs(unknown - wrong) <= 0.25 * wrong) break;
  }
  EXPECT_NEAR(unknown, wrong, 0.25 * wrong) << "unknown/wrong ms: " << samples;

  // The fifth wrong password locks the name; the right one is then refused without a password check.
  EXPECT_EQ(portal_login("w-lock", "ayse", k_passwords[3]).first, invalid);
  // Taken three times, the fastest counts: one sample can meet a moment of the machine's other work, while a
  // locked name that still had its password checked would be slow every time.
  double locked_ms = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    auto [locked, ms] = portal_login("r-" + std::to_string(i), i == 0 ? "AYSE" : "ayse", k_passwords[0]);
    EXPECT_EQ(locked, invalid);
    locked_ms = std::min(locked_ms, ms);
  }
  EXPECT_LT(locked_ms, 0.5 * wrong) << "locked " << locked_ms << " ms, wrong " << wrong << " ms";
  // Another member is not affected.
  EXPECT_EQ(portal_login("ok-1", "bora", k_passwords[1]).first["ok"], true);
}

TEST_F(EventStreamServe, NineLoginsAtOnceGetEightAnswersAndAnOversizedRecordReconnects) {
  connect_and_stream();
  std::string records;
  for (int i = 1; i <= 9; ++i) {
    const std::string id = "held-" + std::to_string(i);
    fake.set_member_request(id, nlohmann::json{{"username", "nobody"}, {"password", k_passwords[4]}}.dump());
    fake.set_stall("/api/portal/member-requests/" + id, 30s);
    records += login_record(id);
  }
  fake.send_events(records);
  EXPECT_TRUE(log_has("WARN wifi: too many member logins at once, leaving held-9 to time out"));
  fake.release_stalls();
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(fake.wait_member_results("held-" + std::to_string(i), 1, 30s)) << i;
  std::size_t details = 0;
  for (const auto& e : fake.log()) {
    if (e.method == "GET" && e.path.rfind("/api/portal/member-requests/held-", 0) == 0) ++details;
  }
  EXPECT_EQ(details, 8u);
  EXPECT_TRUE(fake.log_of("/api/portal/member-requests/held-9").empty());

  // 65,537 bytes of a record that never ends.
  fake.send_events(std::string(65537, 'x'));
  EXPECT_TRUE(log_has("WARN wifi: SSE record too large, reconnecting"));
  settle_closed();
  EXPECT_EQ(stream_requests(), 1u);
  settle(2);
  EXPECT_TRUE(fake.wait_streams_opened(2, 20s));
  EXPECT_EQ(stream_requests(), 2u);
}

TEST_F(EventStreamServe, ARefusedStreamIsRetriedAtTwoFourEightSixteenThirtyThirtySeconds) {
  FakeGateway::Answer refused;
  refused.status = 503;
  refused.body = R"({"error":"busy"})";
  fake.set_answer("/api/events", refused);
  connect();
  for (int i = 0; i < 500 && stream_requests() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stream_requests(), 1u);
  settle(0);
  for (std::int64_t wait : {2, 4, 8, 16, 30, 30}) {
    const std::size_t n = stream_requests();
    settle(wait - 1);
    EXPECT_EQ(stream_requests(), n) << "too early, wait " << wait;
    settle(1);
    EXPECT_EQ(stream_requests(), n + 1) << "wait " << wait;
  }
}

TEST_F(EventStreamServe, TheServerTakingThePortalClosesTheStreamForGood) {
  connect_and_stream();
  ASSERT_EQ(app->hook("portal_owner", Json{{"owner", "server"}}).status, 200);
  settle_closed();
  EXPECT_EQ(stream_requests(), 1u);
  // What the gateway still sends is not read: no member login is answered.
  fake.set_member_request("late-1", nlohmann::json{{"username", "nobody"}, {"password", k_passwords[4]}}.dump());
  fake.send_events(login_record("late-1"));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(settle(1));
  EXPECT_EQ(stream_requests(), 1u);
  EXPECT_TRUE(fake.log_of("/api/portal/member-requests/late-1").empty());
}

}  // namespace
