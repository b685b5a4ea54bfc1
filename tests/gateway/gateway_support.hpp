// Fixtures for the gateway tests: a runtime, the fake gateway on 127.0.0.1, and helpers to run the client's
// coroutines from the test thread.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "fakes/fake_gateway.hpp"
#include "gateway/client.hpp"

namespace gateway_support {

// A port on 127.0.0.1 where nothing listens: one that a fake held a moment ago.
inline int closed_port() {
  fakes::FakeGateway probe;
  EXPECT_TRUE(probe.start());
  const int port = probe.port();
  probe.stop();
  return port;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.start()); }

  // A gateway pinned to the fake's certificate whose password source gives `password` (none: no stored password).
  std::shared_ptr<gateway::Gateway> make_gateway(std::optional<std::string> password = "gateway-secret",
                                                 std::optional<std::string> fingerprint = std::nullopt) {
    auto source = [password]() { return password; };
    return gateway::Gateway::make(runtime, fake.address(), "admin", fingerprint.value_or(fake.fingerprint()), source);
  }

  Result<gateway::Response> get(const std::shared_ptr<gateway::Gateway>& gw,
                                const std::string& path = "/api/auth/session") {
    return runtime.block_on(gateway::request(gw, "GET", path));
  }

  std::string error_of(const Result<gateway::Response>& r) { return r ? "<status " + std::to_string(r->status) + ">" : r.error().key; }

  rt::Runtime runtime{2, 4};
  fakes::FakeGateway fake;
};

}  // namespace gateway_support
