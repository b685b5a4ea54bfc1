// The fake gateway's network setup and update paths, through the application's own gateway client: the setup
// and update screens' browser steps rely on each mode answering as pinned here.
#include <gtest/gtest.h>

#include "gateway_support.hpp"

namespace {

using gateway_support::ClientTest;

// Starts from a document with a LAN and no WAN, the state an automatic setup is meant to complete.
// Tests choose the fake's behaviour with control, then act as the screens do with call, and look
// at both the answers and the document in force.
class AdminLanTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    gw = make_gateway();
    fake.admin().set_current(Json{{"lan", {{"interface", "lan0"}, {"address", "10.0.0.1/24"}}}});
  }

  // Status 0 stands for a request that got no answer, with the client's error key as the body, so
  // a test can compare every outcome as one pair.
  std::pair<int, Json> call(const std::string& method, const std::string& path, std::optional<Json> body = std::nullopt) {
    auto r = runtime.block_on(gateway::request(gw, method, path, std::move(body)));
    if (!r) return {0, Json(r.error().key)};
    auto [status, json] = gateway::read_json(*r);
    return {status, json};
  }

  // Calls the fake's control handler directly, without a connection or a sign-in, so these
  // settings never mix with the client's own requests.
  Json control(const std::string& what, const Json& body) {
    httplib::Response res;
    EXPECT_TRUE(fake.admin().control(what, "POST", body, res)) << what;
    return Json::parse(res.body);
  }

  // Whether the document in force is the set-up one (the client's JSON keeps the order of the wire).
  bool set_up_in_force() {
    const auto current = call("GET", "/api/config").second["current"];
    // The WAN list is compared as text, so the order of its keys counts: "id" has to come before
    // "interface", as in k_set_up.
    return current["wans"].dump() == R"([{"id":"wan1","interface":"wan0"}])" && current["lan"]["address"] == "192.168.10.1/24";
  }

  std::shared_ptr<gateway::Gateway> gw;
};

const Json k_set_up = {{"wans", {{{"id", "wan1"}, {"interface", "wan0"}}}},
                       {"lan", {{"interface", "lan0"}, {"address", "192.168.10.1/24"}}}};

// The three modes stop at different points of the same path: "done" has the document in force at
// once, "awaiting" still needs a confirmation, and "pending" needs an apply and then a
// confirmation. Each ends with the same document in force.
TEST_F(AdminLanTest, EachModeOfTheAutomaticSetupAnswersAsTheScreenExpects) {
  control("admin/lan", {{"setup_document", k_set_up}, {"auto_mode", "done"}});
  auto [status, done] = call("POST", "/api/setup/auto");
  ASSERT_EQ(status, 200) << done.dump();
  EXPECT_EQ(done["status"]["state"], "running");
  EXPECT_EQ(done["status"]["has_pending"], false);
  EXPECT_EQ(done["detection"]["mode"], "router");
  EXPECT_TRUE(set_up_in_force());

  // Awaiting: applied, waiting for a confirmation of the answered revision.
  fake.admin().set_current(std::nullopt);
  // Only the mode is sent; the setup document given in the first control call stays set.
  control("admin/lan", {{"auto_mode", "awaiting"}});
  auto awaiting = call("POST", "/api/setup/auto").second;
  EXPECT_EQ(awaiting["status"]["state"], "awaiting_confirm");
  EXPECT_EQ(call("GET", "/api/status").second["state"], "awaiting_confirm");
  const auto revision = std::to_string(awaiting["status"]["revision"].get<int>());
  EXPECT_EQ(call("POST", "/api/confirm?revision=" + revision).first, 200);
  EXPECT_TRUE(set_up_in_force());

  // Pending: only written; the desk applies the answered revision, then confirms.
  fake.admin().set_current(std::nullopt);
  control("admin/lan", {{"auto_mode", "pending"}});
  auto pending = call("POST", "/api/setup/auto").second;
  // A document that is only written does not change the state, so "running" alone does not mean
  // the setup is finished: has_pending tells this mode from "done".
  EXPECT_EQ(pending["status"]["state"], "running");
  EXPECT_EQ(pending["status"]["has_pending"], true);
  EXPECT_EQ(call("GET", "/api/status").second["state"], "running");
  const auto written = std::to_string(pending["status"]["revision"].get<int>());
  auto [apply_status, applied] = call("POST", "/api/apply?revision=" + written);
  ASSERT_EQ(apply_status, 200) << applied.dump();
  // The confirmation names the revision that the apply answered, not the one the setup gave.
  EXPECT_EQ(call("POST", "/api/confirm?revision=" + std::to_string(applied["revision"].get<int>())).first, 200);
  EXPECT_TRUE(set_up_in_force());
}

TEST_F(AdminLanTest, TheFailingModesOfTheAutomaticSetupChangeNothing) {
  // The whole answer is kept, revision included, so even a write that was undone afterwards would
  // show as a difference.
  const auto before = call("GET", "/api/config").second;
  struct Case {
    const char* mode;
    int status;
    Json rolled_back;
  };
  // The answer says how far the gateway got: no_adapter has no rolled_back member, which the null
  // default below stands for, while degraded says false and failed says true. A missing member is
  // thus told apart from false.
  for (const auto& c : {Case{"no_adapter", 422, nullptr}, Case{"degraded", 500, false}, Case{"failed", 500, true}}) {
    control("admin/lan", {{"setup_document", k_set_up}, {"auto_mode", c.mode}});
    auto [status, body] = call("POST", "/api/setup/auto");
    EXPECT_EQ(status, c.status) << c.mode;
    EXPECT_EQ(body.value("rolled_back", Json(nullptr)), c.rolled_back) << c.mode;
  }
  EXPECT_EQ(call("GET", "/api/config").second, before);
}

// Refused requests come first, on a gateway with no update: an unknown mode is 422, while
// approving or applying without an update in the right state is 409.
TEST_F(AdminLanTest, UpdatesKeepTheirModeApproveOnlyAWaitingUpdateAndApplyOnlyAPendingOne) {
  EXPECT_EQ(call("GET", "/api/update").second["state"], "idle");
  EXPECT_EQ(call("POST", "/api/update/mode", Json{{"mode", "manual"}}).first, 422);
  EXPECT_EQ(call("POST", "/api/update/mode", Json{{"mode", "server_approved"}}).first, 200);
  EXPECT_EQ(call("GET", "/api/update").second["mode"], "server_approved");
  EXPECT_EQ(call("POST", "/api/update/approve").first, 409);
  EXPECT_EQ(call("POST", "/api/update/apply").first, 409);

  // Puts an update in the waiting state by hand, because a check in this fake does not have to
  // find one.
  control("admin/update", {{"state", "awaiting_approval"}, {"pending", {{"version", "2.5.0"}}}});
  EXPECT_EQ(call("POST", "/api/update/approve").first, 200);
  EXPECT_EQ(call("GET", "/api/update").second["state"], "ready");
  EXPECT_EQ(call("POST", "/api/update/apply").first, 200);
  // The gateway takes its time: the state it reports stays "ready".
  EXPECT_EQ(call("GET", "/api/update").second["state"], "ready");
  fake.admin().advance(90'000);
  EXPECT_EQ(call("POST", "/api/update/check").first, 200);
  // The clock was moved by 90,000 ms, so the check is stamped 90 s after the fake's starting time.
  // The exact value holds because nothing else in this test moves the clock.
  EXPECT_EQ(call("GET", "/api/update").second["last_check_at"], 1767225600 + 90);

  httplib::Response res;
  ASSERT_TRUE(fake.admin().control("admin/update", "GET", Json::object(), res));
  const auto counts = Json::parse(res.body);
  // Only accepted requests are counted: the approve and apply refused with 409 and the mode
  // refused with 422 leave no trace here.
  EXPECT_EQ(counts["applies"], 1);
  EXPECT_EQ(counts["approves"], 1);
  EXPECT_EQ(counts["checks"], 1);
  EXPECT_EQ(counts["modes"], Json::array({"server_approved"}));
}

}  // namespace
