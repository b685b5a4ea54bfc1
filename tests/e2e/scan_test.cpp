// The LAN scan through --serve: an injected candidate list of loopback hosts holding a gateway and a plain HTTPS
// server, nobody signed in.
#include <gtest/gtest.h>

#include "fakes/fake_gateway.hpp"
#include "support/process.hpp"

namespace {

using fakes::FakeGateway;
using testing_support::ServedApp;
using testing_support::TempDir;

TEST(LanScan, FindsOnlyTheGatewayWithoutASignedInCashier) {
  FakeGateway::Options gateway_options;
  gateway_options.host = "127.0.0.33";
  FakeGateway gateway(gateway_options);
  ASSERT_TRUE(gateway.start());
  FakeGateway::Options plain_options;
  plain_options.host = "127.0.0.12";
  // Without the gateway API this fake stands for the plain HTTPS server, which the scan must leave
  // out of its result.
  plain_options.gateway_api = false;
  FakeGateway plain(plain_options);
  // Both servers share one port on different loopback addresses, because the scan takes a single
  // port; on another port the plain server would never be put to the test.
  ASSERT_TRUE(plain.start(gateway.port()));

  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok()) << app.line();
  Json list = Json::array();
  for (int last = 2; last <= 40; ++last) list.push_back("127.0.0." + std::to_string(last));
  auto set = app.hook("peers", {{"scan", list}});
  ASSERT_EQ(set.status, 200) << json::dump(set.body);

  auto found = app.call("scan_lan", {{"port", gateway.port()}});
  ASSERT_EQ(found.status, 200) << json::dump(found.body);
  Json expected = Json::array();
  expected.push_back({{"address", "127.0.0.33:" + std::to_string(gateway.port())}, {"fingerprint", gateway.fingerprint()}});
  EXPECT_EQ(found.body, expected);
  // The gateway has to be recognised, and its fingerprint read, without a login attempt.
  EXPECT_EQ(gateway.logins(), 0);

  // Nothing listens on the port elsewhere: an empty list.
  auto none = app.call("scan_lan", {{"port", gateway.port() + 1 == 65536 ? 1 : gateway.port() + 1}});
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.body, Json::array());

  // In turn: above 65535, a string holding digits, negative, fractional and null. The refusal must
  // name both the argument and the command.
  for (const Json& bad : {Json(70000), Json("8443"), Json(-1), Json(8443.5), Json(nullptr)}) {
    auto refused = app.call("scan_lan", {{"port", bad}});
    EXPECT_NE(refused.status, 200) << json::dump(bad);
    ASSERT_TRUE(refused.body.is_string()) << json::dump(refused.body);
    EXPECT_NE(refused.body.get<std::string>().find("invalid args `port` for command `scan_lan`"), std::string::npos)
        << refused.body.get<std::string>();
  }
  auto missing = app.call("scan_lan", Json::object());
  EXPECT_NE(missing.status, 200);
}

}  // namespace
