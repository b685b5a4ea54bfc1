// The LAN scan: finds gateway services on the private IPv4 networks this computer is on. A TCP sweep of the
// candidate hosts (at most 128 connects at once, 600 ms each), then one unauthenticated HTTPS request to each
// host that accepted: a gateway answers "/api/auth/session" with 401 and "authentication_required".
// It reads nothing of the database and touches no gateway state: each call has its own client and pin state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "records/gateway.hpp"

class Dispatcher;

namespace scan {

inline constexpr std::size_t k_max_probes = 128;
inline constexpr int k_connect_timeout_ms = 600;
inline constexpr std::uint64_t k_check_timeout_secs = 4;

// One IPv4 address of a network adapter with its netmask, both as host-order numbers.
struct AdapterAddress {
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;
};

// The hosts to sweep for these adapters: private addresses only (10/8, 172.16/12, 192.168/16; never 127/8 or
// 169.254/16); prefixes shorter than 22 bits and /32 give the address's /24, others every host of the subnet but
// the network and broadcast addresses. Ascending, without duplicates.
std::vector<std::uint32_t> hosts_of_adapters(const std::vector<AdapterAddress>& adapters);

// The adapters' addresses from the system; empty when it cannot be read.
std::vector<AdapterAddress> adapter_addresses();

// hosts_of_adapters(adapter_addresses()); in test builds the list the `peers` hook gave instead, empty until then.
std::vector<std::uint32_t> candidate_hosts();

// "a.b.c.d" of a host-order address.
std::string dotted(std::uint32_t address);
// The host-order address of "a.b.c.d" (four decimal octets), or none.
std::optional<std::uint32_t> parse_dotted(std::string_view text);

// Whether a TCP connection to the address and port is established within 600 ms; closed at once, nothing sent.
rt::Task<bool> scan_probe_task(std::uint32_t address, std::uint16_t port);

// The sweep and the gateway check over `candidates` (ascending): the gateways found, in ascending address order.
rt::Task<std::vector<records::ScanHit>> scan_hosts(rt::Runtime& runtime, std::vector<std::uint32_t> candidates,
                                                   std::uint16_t port);

void register_scan_commands(Dispatcher& d);

// Test builds: the `peers` hook's "scan" key, a list of dotted addresses that replaces the adapters' hosts (null
// empties it again). Adds "scan" to `taken` when present.
Status apply_test_peers(const Json& body, std::vector<std::string>& taken);

}  // namespace scan
