// The LAN scan: the adapter rule as a table, and the sweep with the gateway check against loopback hosts.
#include <gtest/gtest.h>

#include <atomic>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "fakes/fake_gateway.hpp"
#include "gateway/scan.hpp"

namespace {

using fakes::FakeGateway;

std::uint32_t ip(const char* text) { return scan::parse_dotted(text).value(); }

// One row of the adapter table. The count, first and last host pin down the range without listing
// it; a row with count 0 leaves both ends null.
struct AdapterCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> adapters;  // address, netmask
  std::size_t count;
  const char* first;  // nullptr when none
  const char* last;
};

TEST(ScanCandidates, FollowTheAdapterRule) {
  const std::vector<AdapterCase> cases = {
      {"a /24 includes the adapter's own address", {{"192.168.1.37", "255.255.255.0"}}, 254, "192.168.1.1",
       "192.168.1.254"},
      {"a /16 sweeps only the address's /24", {{"10.0.5.9", "255.255.0.0"}}, 254, "10.0.5.1", "10.0.5.254"},
      {"a /22 sweeps the whole subnet", {{"172.20.1.2", "255.255.252.0"}}, 1022, "172.20.0.1", "172.20.3.254"},
      {"a /21 sweeps the /24", {{"172.20.1.2", "255.255.248.0"}}, 254, "172.20.1.1", "172.20.1.254"},
      {"a /30 gives its two hosts", {{"10.1.2.5", "255.255.255.252"}}, 2, "10.1.2.5", "10.1.2.6"},
      {"a /31 gives none", {{"10.1.2.5", "255.255.255.254"}}, 0, nullptr, nullptr},
      {"a /32 gives its /24", {{"192.168.7.7", "255.255.255.255"}}, 254, "192.168.7.1", "192.168.7.254"},
      {"loopback gives none", {{"127.0.0.1", "255.0.0.0"}}, 0, nullptr, nullptr},
      {"link-local gives none", {{"169.254.10.20", "255.255.0.0"}}, 0, nullptr, nullptr},
      {"172.32 is not private", {{"172.32.0.5", "255.255.255.0"}}, 0, nullptr, nullptr},
      {"172.15 is not private", {{"172.15.0.5", "255.255.255.0"}}, 0, nullptr, nullptr},
      {"a public address gives none", {{"8.8.4.4", "255.255.255.0"}}, 0, nullptr, nullptr},
      {"two adapters in one /24 give each host once",
       {{"192.168.1.37", "255.255.255.0"}, {"192.168.1.80", "255.255.255.0"}}, 254, "192.168.1.1", "192.168.1.254"},
      {"two networks are merged in ascending order",
       {{"192.168.1.37", "255.255.255.0"}, {"10.0.0.9", "255.255.255.252"}}, 256, "10.0.0.9", "192.168.1.254"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<scan::AdapterAddress> adapters;
    for (const auto& [a, m] : c.adapters) adapters.push_back({ip(a), ip(m)});
    auto hosts = scan::hosts_of_adapters(adapters);
    // A wrong count has to end the test here, since front() and back() below are undefined on an
    // empty vector.
    ASSERT_EQ(hosts.size(), c.count);
    EXPECT_TRUE(std::is_sorted(hosts.begin(), hosts.end()));
    // adjacent_find compares neighbours only, so it proves there are no duplicates anywhere only
    // because the list is sorted.
    EXPECT_EQ(std::adjacent_find(hosts.begin(), hosts.end()), hosts.end());
    if (c.first != nullptr) {
      EXPECT_EQ(scan::dotted(hosts.front()), c.first);
      EXPECT_EQ(scan::dotted(hosts.back()), c.last);
    }
  }
}

TEST(ScanCandidates, DottedAddressesReadOnlyFourOctets) {
  EXPECT_EQ(scan::parse_dotted("127.0.0.2"), 0x7f000002u);
  EXPECT_EQ(scan::dotted(0x7f000002u), "127.0.0.2");
  // The bad inputs cover empty text, a missing octet, one above 255, a trailing dot, a port
  // suffix, letters and an empty octet.
  for (const char* bad : {"", "127.0.0", "127.0.0.256", "127.0.0.1.", "127.0.0.1:80", "a.b.c.d", "1..2.3"}) {
    EXPECT_FALSE(scan::parse_dotted(bad)) << bad;
  }
}

// This test program stands in for the C library's adapter list: while `fake_adapter_on` is set, the machine has one
// adapter on a private network, 10.20.30.40/24, as many test machines have; otherwise the system's list is given.
std::atomic<bool> fake_adapter_on{false};

// A one-node adapter list whose entry points into the object's own members. A copy would still
// point at the source's addresses, so use it in place.
struct FakeAdapter {
  FakeAdapter() {
    address.sin_family = AF_INET;
    // Socket addresses are held in network byte order, while the scan code's integers are in host
    // order.
    address.sin_addr.s_addr = htonl(0x0a141e28u);  // 10.20.30.40
    netmask.sin_family = AF_INET;
    netmask.sin_addr.s_addr = htonl(0xffffff00u);
    entry.ifa_name = name;
    entry.ifa_addr = reinterpret_cast<sockaddr*>(&address);
    entry.ifa_netmask = reinterpret_cast<sockaddr*>(&netmask);
  }
  char name[5] = "eth9";
  sockaddr_in address{};
  sockaddr_in netmask{};
  // Value-initialised, so ifa_next is null and a walk of the list ends after this entry.
  ifaddrs entry{};
};

// The single instance lives until the program exits, and its fixed address is how freeifaddrs
// recognises the fake list.
FakeAdapter& fake_adapter() {
  static FakeAdapter a;
  return a;
}

}  // namespace

// Defined outside the unnamed namespace because it needs external linkage and the plain C name for
// calls in this program to resolve to it instead of the C library's function.
extern "C" int getifaddrs(ifaddrs** out) noexcept {
  if (fake_adapter_on) {
    *out = &fake_adapter().entry;
    return 0;
  }
  using Real = int (*)(ifaddrs**);
  // RTLD_NEXT searches the objects after this one; looking the name up in the default order could
  // find this very function and recurse. The static keeps the result, so the lookup happens once.
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getifaddrs"));
  return real(out);
}

// The decision rests on the pointer and not on the flag, so a list is released correctly even if
// the flag changed after it was fetched. The fake entry has static storage and must not reach the
// real function, which would free it.
extern "C" void freeifaddrs(ifaddrs* list) noexcept {
  if (list == &fake_adapter().entry) return;
  using Real = void (*)(ifaddrs*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "freeifaddrs"));
  real(list);
}

namespace {

// In a test build no sweep may leave the loopback network: the candidates are the `peers` hook's list and nothing
// before it, even on a machine with a private network, and a list taken back leaves none.
TEST(ScanCandidates, ATestBuildSweepsNoAdapterOnlyTheHooksList) {
  fake_adapter_on = true;
  // Shows that the adapter rule would yield 254 hosts here, so the empty candidate list below
  // comes from the test build and not from a machine without networks.
  ASSERT_EQ(scan::hosts_of_adapters(scan::adapter_addresses()).size(), 254u);  // the machine's own network
  EXPECT_EQ(scan::candidate_hosts(), std::vector<std::uint32_t>{});
  std::vector<std::string> taken;
  // The hosts are handed over in descending order and expected back ascending.
  ASSERT_TRUE(scan::apply_test_peers(Json{{"scan", {"127.0.0.7", "127.0.0.3"}}}, taken));
  EXPECT_EQ(scan::candidate_hosts(), (std::vector<std::uint32_t>{ip("127.0.0.3"), ip("127.0.0.7")}));
  // A null value withdraws the list. The key is still reported as taken, which is why "scan"
  // appears twice at the end.
  ASSERT_TRUE(scan::apply_test_peers(Json{{"scan", nullptr}}, taken));
  EXPECT_EQ(scan::candidate_hosts(), std::vector<std::uint32_t>{});
  EXPECT_EQ(taken, (std::vector<std::string>{"scan", "scan"}));
  fake_adapter_on = false;
}

// Two gateways and a plain HTTPS server on one port of three loopback addresses; every other candidate refuses.
class ScanSweep : public ::testing::Test {
 protected:
  // The first gateway settles the port and the other two servers reuse it on their own loopback
  // addresses, because a sweep tries one port on every candidate. It must therefore start first.
  void SetUp() override {
    FakeGateway::Options far;
    far.host = "127.0.0.20";
    gateway_far = std::make_unique<FakeGateway>(far);
    ASSERT_TRUE(gateway_far->start());
    port = gateway_far->port();
    FakeGateway::Options near;
    near.host = "127.0.0.7";
    gateway_near = std::make_unique<FakeGateway>(near);
    ASSERT_TRUE(gateway_near->start(port));
    FakeGateway::Options plain;
    plain.host = "127.0.0.3";
    // This server accepts connections but lacks the gateway API, so only the gateway check, not
    // the port probe, can keep it out of the results.
    plain.gateway_api = false;
    plain_tls = std::make_unique<FakeGateway>(plain);
    ASSERT_TRUE(plain_tls->start(port));
  }

  // Declared before the servers, so it is destroyed after them.
  rt::Runtime runtime{2, 2};
  std::unique_ptr<FakeGateway> gateway_far, gateway_near, plain_tls;
  int port = 0;
};

TEST_F(ScanSweep, ListsOnlyGatewaysInAddressOrderWithTheirFingerprints) {
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t last = 2; last <= 40; ++last) candidates.push_back(0x7f000000u | last);
  auto hits = runtime.block_on(scan::scan_hosts(runtime, candidates, static_cast<std::uint16_t>(port)));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].address, "127.0.0.7:" + std::to_string(port));
  EXPECT_EQ(hits[0].fingerprint, gateway_near->fingerprint());
  EXPECT_EQ(hits[1].address, "127.0.0.20:" + std::to_string(port));
  EXPECT_EQ(hits[1].fingerprint, gateway_far->fingerprint());
  // The check is one unauthenticated request: nobody signed in.
  EXPECT_EQ(gateway_near->logins(), 0);
  EXPECT_EQ(gateway_near->log_of("/api/auth/session").size(), 1u);
  EXPECT_TRUE(gateway_near->log_of("/api/auth/session")[0].authorization.empty());
}

// Each gateway gets one half of the expected reply wrong: the near one sends status 401 with
// another error, the far one the authentication_required error with status 200. Neither half is
// enough to be listed.
TEST_F(ScanSweep, AGatewayAnsweringOtherwiseIsNotListed) {
  const std::vector<std::uint32_t> candidates = {ip("127.0.0.3"), ip("127.0.0.7"), ip("127.0.0.20")};
  gateway_near->set_answer("/api/auth/session", {401, R"({"error":"unauthorized"})"});
  gateway_far->set_answer("/api/auth/session", {200, R"({"error":"authentication_required"})"});
  auto hits = runtime.block_on(scan::scan_hosts(runtime, candidates, static_cast<std::uint16_t>(port)));
  EXPECT_TRUE(hits.empty());
}

TEST_F(ScanSweep, ProbesTellOpenFromClosed) {
  EXPECT_TRUE(runtime.block_on(scan::scan_probe_task(ip("127.0.0.7"), static_cast<std::uint16_t>(port))));
  EXPECT_FALSE(runtime.block_on(scan::scan_probe_task(ip("127.0.0.8"), static_cast<std::uint16_t>(port))));
  // An empty candidate list must still let the sweep finish, with no hits.
  auto none = runtime.block_on(scan::scan_hosts(runtime, {}, static_cast<std::uint16_t>(port)));
  EXPECT_TRUE(none.empty());
}

}  // namespace
