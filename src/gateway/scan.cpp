// The LAN scan over Asio (the sweep's connects) and the gateway client (the HTTPS check).
#include "gateway/scan.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "app/app_state.hpp"
#include "gateway/client.hpp"
#include "gateway/pin.hpp"

namespace scan {

namespace {

// Test builds only: the candidate list the `peers` hook gave.
std::mutex g_test_m;
std::vector<std::uint32_t> g_test_candidates;

bool is_private(std::uint32_t a) {
  const std::uint32_t first = a >> 24;
  const std::uint32_t second = (a >> 16) & 0xff;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

// The shared state of one sweep; the workers and the sweep all run on one strand of the io thread.
struct Sweep {
  std::vector<std::uint32_t> candidates;
  std::uint16_t port = 0;
  std::size_t next = 0;
  std::size_t running = 0;
  std::vector<std::uint32_t> open;
  std::unique_ptr<asio::steady_timer> all_done;
};

// Takes the next candidate while there is one: at most k_max_probes of these run, so at most that many connects.
rt::Task<void> sweep_worker(std::shared_ptr<Sweep> s) {
  while (s->next < s->candidates.size()) {
    const std::uint32_t address = s->candidates[s->next++];
    bool open = false;
    try {
      open = co_await scan_probe_task(address, s->port);
    } catch (...) {
      open = false;  // a probe that ends abnormally counts as not open
    }
    if (open) s->open.push_back(address);
  }
  if (--s->running == 0) s->all_done->cancel();
}

}  // namespace

std::vector<std::uint32_t> hosts_of_adapters(const std::vector<AdapterAddress>& adapters) {
  std::vector<std::uint32_t> hosts;
  for (const auto& a : adapters) {
    if ((a.address >> 24) == 127) continue;
    if ((a.address >> 16) == ((169u << 8) | 254u)) continue;
    if (!is_private(a.address)) continue;
    if (a.netmask == 0xffffffffu || a.netmask < 0xfffffc00u) {
      // Every prefix shorter than 22 bits, and a single host, sweep the address's /24.
      const std::uint32_t base = a.address & 0xffffff00u;
      for (std::uint32_t last = 1; last <= 254; ++last) hosts.push_back(base | last);
      continue;
    }
    const std::uint32_t network = a.address & a.netmask;
    const std::uint64_t size = std::uint64_t{~a.netmask} + 1;  // 2^(32 - prefix)
    for (std::uint64_t i = 1; i + 1 < size; ++i) hosts.push_back(network + static_cast<std::uint32_t>(i));
  }
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

std::vector<AdapterAddress> adapter_addresses() {
  std::vector<AdapterAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    AdapterAddress a;
    a.address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    a.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
    out.push_back(a);
  }
  freeifaddrs(list);
  return out;
}

std::vector<std::uint32_t> candidate_hosts() {
#ifdef LUMIVANE_TEST_HOOKS
  // A test build never sweeps the machine's own networks (the welcome wizard scans as soon as it opens): only the
  // loopback hosts a test names, none before it names them.
  std::lock_guard lock(g_test_m);
  return g_test_candidates;
#else
  return hosts_of_adapters(adapter_addresses());
#endif
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." + std::to_string((a >> 8) & 0xff) +
         "." + std::to_string(a & 0xff);
}

std::optional<std::uint32_t> parse_dotted(std::string_view text) {
  std::uint32_t out = 0;
  int octets = 0;
  std::size_t i = 0;
  while (octets < 4) {
    std::uint32_t v = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || v > 255) return std::nullopt;
    out = (out << 8) | v;
    ++octets;
    if (octets < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

rt::Task<bool> scan_probe_task(std::uint32_t address, std::uint16_t port) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  asio::steady_timer timer(ex);
  timer.expires_after(std::chrono::milliseconds(k_connect_timeout_ms));
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(address), port);
  std::error_code connect_error;
  std::error_code timer_error;
  // Whichever ends first cancels the other; a refused connect ends at once.
  auto first = co_await (socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, connect_error)) ||
                         timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_error)));
  const bool open = first.index() == 0 && !connect_error;
  std::error_code ignored;
  socket.close(ignored);
  co_return open;
}

rt::Task<std::vector<records::ScanHit>> scan_hosts(rt::Runtime& runtime, std::vector<std::uint32_t> candidates,
                                                   std::uint16_t port) {
  std::vector<records::ScanHit> hits;
  if (candidates.empty()) co_return hits;
  auto ex = co_await asio::this_coro::executor;
  auto sweep = std::make_shared<Sweep>();
  sweep->candidates = std::move(candidates);
  sweep->port = port;
  sweep->all_done = std::make_unique<asio::steady_timer>(ex);
  sweep->all_done->expires_at(asio::steady_timer::time_point::max());
  const std::size_t workers = std::min(k_max_probes, sweep->candidates.size());
  sweep->running = workers;
  for (std::size_t i = 0; i < workers; ++i) asio::co_spawn(ex, sweep_worker(sweep), asio::detached);
  std::error_code waited;
  co_await sweep->all_done->async_wait(asio::redirect_error(asio::use_awaitable, waited));
  std::vector<std::uint32_t> open = std::move(sweep->open);
  std::sort(open.begin(), open.end());

  // One client over a fresh pin state with nothing pinned: it accepts any certificate and records each one seen.
  auto seen = pin::make_pin(std::nullopt);
  auto client = gateway::build_client(seen, k_check_timeout_secs);
  for (std::uint32_t address : open) {
    const std::string address_text = dotted(address) + ":" + std::to_string(port);
    const std::string url = gateway::base_url(address_text) + "/api/auth/session";
    auto answer = co_await gateway::fetch(runtime, client, "GET", url, std::nullopt, std::nullopt);
    if (!answer || answer->status != 401) continue;
    if (answer->body.find("authentication_required") == std::string::npos) continue;
    records::ScanHit hit;
    hit.address = address_text;
    hit.fingerprint = pin::last_seen(*seen).value_or("");
    hits.push_back(std::move(hit));
  }
  co_return hits;
}

namespace {

rt::Task<Reply> scan_lan(AppState& app, const Args& args) {
  const Json* value = args.find("port");
  if (value == nullptr) co_return args.missing("port");
  auto port = json::read_u32(*value);
  if (!port) co_return args.invalid("port", port.error().key);
  if (*port > 65535) co_return args.invalid("port", "invalid value: " + json::describe(*value) + ", expected u16");
  // No guard: the scan is used before anybody can sign in to a gateway, and reads nothing of the database.
  auto hits = co_await scan_hosts(app.runtime, candidate_hosts(), static_cast<std::uint16_t>(*port));
  Json reply = Json::array();
  for (const auto& h : hits) reply.push_back(h.to_json());
  co_return reply;
}

}  // namespace

void register_scan_commands(Dispatcher& d) { d.add_async("scan_lan", scan_lan); }

Status apply_test_peers(const Json& body, std::vector<std::string>& taken) {
  if (!body.is_object() || !body.contains("scan")) return {};
  const Json& list = body["scan"];
  std::vector<std::uint32_t> next;
  if (!list.is_null()) {
    if (!list.is_array()) return fail("peers: `scan` must be a list of IPv4 addresses");
    for (const auto& item : list) {
      auto text = json::read_text(item);
      if (!text) return text.error();
      auto address = parse_dotted(*text);
      if (!address) return fail("peers: `scan` holds an address that is not IPv4: " + *text);
      next.push_back(*address);
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
  }
  {
    std::lock_guard lock(g_test_m);
    g_test_candidates = std::move(next);
  }
  taken.push_back("scan");
  return {};
}

}  // namespace scan
