// The fake gateway's administration API, through the application's own gateway client: the screens' tests rely on
// these rules, so they are pinned here.
#include <gtest/gtest.h>

#include "gateway_support.hpp"

namespace {

using gateway_support::ClientTest;

class AdminApiTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    gw = make_gateway();
    fake.set_config(Json{{"lan", {{"address", "10.0.0.1/24"}}}});
  }

  // The status and JSON body of one request; status 0 and the error key when nothing whole came back.
  std::pair<int, Json> call(const std::string& method, const std::string& path, std::optional<Json> body = std::nullopt) {
    // The client signs in by itself when it has no session, so no test here has to log in first.
    auto r = runtime.block_on(gateway::request(gw, method, path, std::move(body)));
    if (!r) return {0, Json(r.error().key)};
    auto [status, json] = gateway::read_json(*r);
    return {status, json};
  }

  // The whole answer: "current" is the document in force, "revision" the number the next write
  // must name, and "pending" is there only while an applied change waits for its confirmation.
  Json config() { return call("GET", "/api/config").second; }

  // Writes `document` on the latest revision and applies it; gives the apply's answer.
  std::pair<int, Json> write_and_apply(const Json& document) {
    // Each write raises the revision, so it is read afresh here and the apply names the one the
    // write answered, not the one it was sent with. The helper can therefore be called after any
    // earlier change.
    const auto revision = config()["revision"].get<std::int64_t>();
    auto [put_status, put] = call("PUT", "/api/config?revision=" + std::to_string(revision), document);
    EXPECT_EQ(put_status, 200) << put.dump();
    return call("POST", "/api/apply?revision=" + std::to_string(put["revision"].get<std::int64_t>()));
  }

  std::shared_ptr<gateway::Gateway> gw;
};

const Json k_new = {{"lan", {{"address", "10.9.9.1/24"}}}};

// Applying does not replace "current": until the confirmation, the old document stays there and
// the new one is shown under "pending".
TEST_F(AdminApiTest, AWrittenChangeIsPendingUntilConfirmedAndTheStatusCountsItsSecondsDown) {
  auto [status, applied] = write_and_apply(k_new);
  ASSERT_EQ(status, 200) << applied.dump();
  EXPECT_EQ(applied["confirm_seconds_remaining"], 60);
  auto doc = config();
  EXPECT_EQ(doc["current"]["lan"]["address"], "10.0.0.1/24");
  EXPECT_EQ(doc["pending"], k_new);

  // 15,500 ms of the 60 s window pass, which leaves a half second to show which way the count is
  // rounded.
  fake.admin().advance(15'500);
  auto gateway_status = call("GET", "/api/status").second;
  EXPECT_EQ(gateway_status["state"], "awaiting_confirm");
  EXPECT_EQ(gateway_status["confirm_seconds_remaining"], 45);  // 44.5 s left, rounded up

  // A confirmation naming another revision changes nothing; the right one puts the change in force.
  EXPECT_EQ(call("POST", "/api/confirm?revision=999").first, 409);
  EXPECT_EQ(call("POST", "/api/confirm?revision=" + std::to_string(applied["revision"].get<int>())).first, 200);
  doc = config();
  EXPECT_EQ(doc["current"], k_new);
  EXPECT_FALSE(doc.contains("pending"));
  EXPECT_EQ(call("GET", "/api/status").second["state"], "running");
}

// The two steps stand on either side of the deadline: at 59,999 ms the change is still pending, at
// 60,000 ms exactly it is gone. No request triggers the rollback; the passing of time is enough.
TEST_F(AdminApiTest, AChangeNotConfirmedBeforeItsDeadlineIsRolledBackByTheGatewayAlone) {
  ASSERT_EQ(write_and_apply(k_new).first, 200);
  const auto revision_after_apply = config()["revision"].get<int>();
  fake.admin().advance(59'999);
  EXPECT_EQ(config()["pending"], k_new);
  fake.admin().advance(1);
  auto doc = config();
  EXPECT_FALSE(doc.contains("pending"));
  EXPECT_EQ(doc["current"]["lan"]["address"], "10.0.0.1/24");
  EXPECT_GT(doc["revision"].get<int>(), revision_after_apply);  // a writer holding the old revision must re-read
  EXPECT_EQ(fake.admin().state()["rollbacks"], 1);
  EXPECT_EQ(call("POST", "/api/confirm").first, 409);  // nothing left to confirm
}

// The first write moves the revision on by one, so a second write or an apply that still names the
// old number is refused with 409.
TEST_F(AdminApiTest, RevisionsRefuseStaleWritersAndRollbackAndDiscardSettleAChange) {
  const auto revision = config()["revision"].get<int>();
  ASSERT_EQ(call("PUT", "/api/config?revision=" + std::to_string(revision), k_new).first, 200);
  auto stale = call("PUT", "/api/config?revision=" + std::to_string(revision), k_new);
  EXPECT_EQ(stale.first, 409);
  EXPECT_EQ(stale.second["error"], "revision_mismatch");
  EXPECT_EQ(call("POST", "/api/apply?revision=" + std::to_string(revision)).first, 409);
  EXPECT_EQ(call("PUT", "/api/config", k_new).first, 409);  // no revision at all

  // Discard drops the written document: applying it afterwards has nothing to apply.
  EXPECT_EQ(call("POST", "/api/config/discard").first, 200);
  // The number is the one the write gave, so the refusal is not about a stale revision: 422 says
  // that no written document is left, where a wrong revision gets 409.
  EXPECT_EQ(call("POST", "/api/apply?revision=" + std::to_string(revision + 1)).first, 422);

  ASSERT_EQ(write_and_apply(k_new).first, 200);
  EXPECT_EQ(call("POST", "/api/rollback").first, 200);
  auto doc = config();
  EXPECT_FALSE(doc.contains("pending"));
  EXPECT_EQ(doc["current"]["lan"]["address"], "10.0.0.1/24");
  // The first rollback settled the change, so a second one finds nothing pending and is refused.
  EXPECT_EQ(call("POST", "/api/rollback").first, 409);
}

// The fake does not judge documents itself: an "invalid" member makes the apply fail and its value
// becomes the answer's body. The write is still accepted with 200, as write_and_apply checks, and
// only the apply is refused.
TEST_F(AdminApiTest, ARefusedDocumentAnswers422WithItsProblemsAndStaysUnapplied) {
  const Json problems = Json::array({{{"message", "The address range lies outside the network."}}});
  Json bad = k_new;
  bad["invalid"] = problems;
  auto [status, body] = write_and_apply(bad);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(body, problems);
  EXPECT_FALSE(config().contains("pending"));
  EXPECT_EQ(fake.admin().state()["written"], bad);  // left for the client to discard
}

// A loaded pending change starts its confirmation window at loading: with confirm_seconds 30 and
// the clock not moved, 30 s remain. It can be confirmed under the loaded revision, 40, without any
// write or apply.
TEST_F(AdminApiTest, FixturesSetTheDocumentAPendingChangeAndTheStatus) {
  fake.admin().load(Json::parse(R"({"current": {"dns": ["1.1.1.1"]}, "pending": {"dns": ["9.9.9.9"]}, "revision": 40,
                                    "confirm_seconds": 30, "status": {"hostname": "venue-gw", "setup_needed": true},
                                    "must_change_password": true})"));
  auto doc = config();
  EXPECT_EQ(doc["revision"], 40);
  EXPECT_EQ(doc["pending"]["dns"][0], "9.9.9.9");
  auto status = call("GET", "/api/status").second;
  EXPECT_EQ(status["hostname"], "venue-gw");
  EXPECT_EQ(status["setup_needed"], true);
  EXPECT_EQ(status["confirm_seconds_remaining"], 30);
  EXPECT_EQ(call("GET", "/api/auth/session").second["must_change_password"], true);
  EXPECT_EQ(call("POST", "/api/confirm?revision=40").first, 200);
  EXPECT_EQ(config()["current"]["dns"][0], "9.9.9.9");
}

TEST_F(AdminApiTest, InjectedFailuresGiveNoAnswerOnceOrAfterTheNextApply) {
  // The failure is tied to one path and one request, so the sign-in made on the way still succeeds
  // and the second status request is answered.
  fake.admin().set_no_answer("/api/status", 1);
  EXPECT_EQ(call("GET", "/api/status"), (std::pair<int, Json>{0, Json("offline")}));
  EXPECT_EQ(call("GET", "/api/status").first, 200);

  // The gateway goes away only once the apply has been answered, which is how a change that cuts
  // off its own connection looks to the client.
  fake.admin().stop_after_apply(true);
  auto [status, applied] = write_and_apply(k_new);
  EXPECT_EQ(status, 200);  // the apply itself is answered
  EXPECT_EQ(call("POST", "/api/confirm").first, 0);
  EXPECT_EQ(call("GET", "/api/config").first, 0);
  // The gateway still keeps time: once the deadline passes the old document is back.
  fake.admin().advance(60'000);
  fake.admin().set_down(false);
  EXPECT_EQ(config()["current"]["lan"]["address"], "10.0.0.1/24");
  // Every request was logged, answered or not.
  EXPECT_EQ(fake.log_of("/api/confirm").size(), 1u);
}

// The restart is answered before the gateway goes away. It is back after exactly 5,000 ms: still
// away at 4,999, answering one millisecond later.
TEST_F(AdminApiTest, ARestartIsAnsweredThenTheGatewayIsAwayForItsDownTime) {
  auto [status, body] = call("POST", "/api/service/restart");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, (Json{{"restarting", true}}));
  EXPECT_EQ(call("GET", "/api/status").first, 0);
  fake.admin().advance(4'999);
  EXPECT_EQ(call("GET", "/api/status").first, 0);
  fake.admin().advance(1);
  EXPECT_EQ(call("GET", "/api/status").first, 200);

  // A stopped service stays away until the test starts it again.
  EXPECT_EQ(call("POST", "/api/service/stop").second, (Json{{"stopping", true}}));
  // An hour passes, far beyond the 5 s of a restart, so a stop cannot be mistaken for a slow
  // restart.
  fake.admin().advance(3'600'000);
  EXPECT_EQ(call("GET", "/api/status").first, 0);
  fake.admin().set_down(false);
  EXPECT_EQ(call("GET", "/api/status").first, 200);
}

// Each refused body has one thing wrong and the rest in order, so the error names the rule that
// was broken. A username of blanks counts as missing. The refusals must leave the credentials
// alone, since the last request still gives "gateway-secret" as the current password.
TEST_F(AdminApiTest, ChangingCredentialsChecksTheCurrentPasswordAndTheNewOnes) {
  struct Case {
    Json body;
    int status;
    Json error;
  };
  const std::vector<Case> cases = {
      {{{"current_password", "wrong"}, {"new_username", "desk"}, {"new_password", "long enough"}}, 403, "wrong_password"},
      {{{"current_password", "gateway-secret"}, {"new_username", "  "}, {"new_password", "long enough"}}, 422,
       "username_required"},
      {{{"current_password", "gateway-secret"}, {"new_username", "desk"}, {"new_password", "short"}}, 422,
       "password_too_short"},
      {{{"current_password", "gateway-secret"}, {"new_username", "desk"}, {"new_password", fake.admin().factory_password()}}, 422,
       "password_is_the_published_default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto [status, body] = call("POST", "/api/auth/change-credentials", c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body["error"], c.error);
  }
  // The answer carries the limit, so a screen can name it without a number of its own: "short" has
  // 5 characters, below the 8 required.
  EXPECT_EQ(call("POST", "/api/auth/change-credentials", Json{{"current_password", "gateway-secret"}, {"new_username", "desk"}, {"new_password", "short"}}).second["minimum_length"], 8);

  auto [status, body] = call("POST", "/api/auth/change-credentials",
                             Json{{"current_password", "gateway-secret"}, {"new_username", "desk"}, {"new_password", "our own pass"}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["username"], "desk");
  EXPECT_TRUE(body["session"].is_string());
  // The fake's own credentials are read as well, so that a 200 without a real change would be
  // noticed.
  EXPECT_EQ(fake.credentials(), (std::pair<std::string, std::string>{"desk", "our own pass"}));
}

}  // namespace
