// The fake gateway's access log, through the application's own gateway client: the browser run's steps rely on
// its paging, its decoded search parameters, its 404 mode and its download names, so they are pinned here.
#include <gtest/gtest.h>

#include "gateway_support.hpp"

namespace {

using gateway_support::ClientTest;

// 2026-03-10 12:00:00 UTC.
constexpr std::int64_t k_noon = 1'773'144'000;

// Fakes and client come from ClientTest; this fixture adds a gateway client that goes through the
// real request path, and a control call that fills the fake's access log directly. A test loads
// records or day files with control, then reads them back with get or json_of.
class AccessLogFakeTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    gw = make_gateway();
  }

  // A request that fails outright is recorded as a test failure, and an empty Response is returned
  // so that the caller can go on without touching a missing value.
  gateway::Response get(const std::string& path) {
    auto r = runtime.block_on(gateway::request(gw, "GET", path, std::nullopt));
    EXPECT_TRUE(r.has_value()) << path;
    return r ? *r : gateway::Response{};
  }
  std::pair<int, Json> json_of(const std::string& path) {
    auto [status, json] = gateway::read_json(get(path));
    return {status, json};
  }
  // ASSERT needs a function returning void, and on failure it leaves only this helper: the test
  // goes on, with its failure already recorded.
  void control(const Json& body) {
    httplib::Response res;
    ASSERT_TRUE(fake.admin().control("admin/access_log", "POST", body, res));
    ASSERT_EQ(res.status, 200) << res.body;
  }

  std::shared_ptr<gateway::Gateway> gw;
};

// 250 records a minute apart run from 12:00 to 16:09 UTC, since 249 steps of 60 s are 14,940 s.
// They all fall on 2026-03-10, so a search of that single day finds the full 250.
TEST_F(AccessLogFakeTest, SearchesPageByTheirOffsetAndReadTheirDecodedParameters) {
  Json generate = {{"count", 250}, {"start", k_noon}, {"step", 60}, {"events", Json::array({"DeviceUp", "DeviceDown"})}};
  control(Json{{"generate", generate}});
  auto [status, first] = json_of("/api/access-log?date_from=2026-03-10&date_to=2026-03-10&kind=Sessions&offset=0&limit=100");
  ASSERT_EQ(status, 200) << first.dump();
  EXPECT_EQ(first["total"], 250);
  EXPECT_EQ(first["items"].size(), 100u);
  EXPECT_EQ(first["items"][0]["timestamp"], k_noon);
  // Offset 200 of 250 leaves 50 records, so the last page is shorter than its limit of 100.
  auto last = json_of("/api/access-log?date_from=2026-03-10&date_to=2026-03-10&kind=Sessions&offset=200&limit=100").second;
  EXPECT_EQ(last["items"].size(), 50u);
  // Another day, another kind, an event, a text: each narrows the records.
  EXPECT_EQ(json_of("/api/access-log?date_from=2026-03-11&date_to=2026-03-12&kind=Sessions&offset=0&limit=100").second["total"], 0);
  // The generated device events count as Sessions, so the Connections kind finds none of them.
  EXPECT_EQ(json_of("/api/access-log?date_from=2026-03-10&date_to=2026-03-10&kind=Connections&offset=0&limit=100").second["total"], 0);
  EXPECT_EQ(json_of("/api/access-log?date_from=2026-03-10&date_to=2026-03-10&kind=All&event=DeviceUp&offset=0&limit=100").second["total"], 126);
  EXPECT_EQ(json_of("/api/access-log?date_from=2026-03-10&date_to=2026-03-10&kind=All&query=DEVICE-1&offset=0&limit=100").second["total"], 63);
  // An encoded "&" stays inside the search text instead of adding a parameter.
  auto odd = json_of("/api/access-log?date_from=2026-03-10&date_to=2026-03-10&kind=All&query=device-1%26limit%3D5&offset=0&limit=100").second;
  // The search text is "device-1&limit=5", which no record contains. Decoding before splitting the
  // query would instead search for "device-1" and find records.
  EXPECT_EQ(odd["total"], 0);
}

// The mode only covers the loaded data and does not erase it: once it is off, the day list loaded
// before it was turned on is answered again.
TEST_F(AccessLogFakeTest, TheUnsupportedModeAnswers404OnEveryPathUntilTurnedOff) {
  Json day = {{"facts", {{"line_count", 1}}}, {"file", "x"}};
  Json fixture = {{"days", Json::array({"2026-03-10"})}, {"day_files", {{"2026-03-10", day}}}};
  control(fixture);
  control(Json{{"unsupported", true}});
  for (const char* path : {"/api/access-log/days?limit=800", "/api/access-log/verify", "/api/access-log/public-key",
                           "/api/access-log?date_from=2026-03-10&date_to=2026-03-10&kind=All&offset=0&limit=100",
                           "/api/access-log/day/2026-03-10", "/api/access-log/day/2026-03-10/file"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(get(path).status, 404);
  }
  control(Json{{"unsupported", false}});
  EXPECT_EQ(json_of("/api/access-log/days?limit=800").second, Json::array({"2026-03-10"}));
}

// The fake hands the stored name over as it is, with its "../", so that the application meets a
// name it must not use as a path.
TEST_F(AccessLogFakeTest, DayFilesCarryTheirFactsAndAreNamedByContentDisposition) {
  Json sealed = {{"facts", {{"line_count", 10}, {"sealed_at", k_noon}, {"sealed_hash", "ab"}}},
                 {"file", "lines\n"},
                 {"file_name", "../logs/access-2026-03-09.log"},
                 {"seal", "SEAL"},
                 {"seal_name", "access-2026-03-09.seal"}};
  Json open = {{"facts", {{"line_count", 3}}}, {"file", "today\n"}};
  control(Json{{"day_files", {{"2026-03-09", sealed}, {"2026-03-10", open}}}});
  auto facts = json_of("/api/access-log/day/2026-03-09").second;
  // The fixture's facts hold no "exists"; the fake adds it for a day it has.
  EXPECT_EQ(facts["exists"], true);
  EXPECT_EQ(facts["line_count"], 10);
  auto file = get("/api/access-log/day/2026-03-09/file");
  EXPECT_EQ(file.body, "lines\n");
  EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename=\"../logs/access-2026-03-09.log\"");
  EXPECT_EQ(get("/api/access-log/day/2026-03-09/seal").body, "SEAL");
  // Today has no seal yet, and no name: the application proposes its own.
  EXPECT_EQ(get("/api/access-log/day/2026-03-10/seal").status, 404);
  EXPECT_FALSE(get("/api/access-log/day/2026-03-10/file").header("Content-Disposition").has_value());
}

}  // namespace
