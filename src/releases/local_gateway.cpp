// The local gateway's start wait and first connection.
#include "releases/local_gateway.hpp"

#include <charconv>

#include "app/app_state.hpp"
#include "base/clock.hpp"
#include "gateway/client.hpp"
#include "gateway/commands.hpp"
#include "gateway/pin.hpp"
#include "platform/elevate.hpp"

namespace releases {

namespace {

// Waits for the gateway on the loopback address to come up and makes the first connection to it.
// wait_local polls the health endpoint; connect_local runs service_owns_port, then a certificate
// probe, then the connect flow, and a failure at one step ends it before the next. That order
// keeps the password unread until the listener's owner is confirmed and a certificate has been
// seen. Both coroutines work on their own copy of the peers taken at the start.
constexpr std::chrono::seconds k_wait_total{120};
// Counted from the end of a failed try: one that uses its full 3 s is followed by the next 5 s
// after it began.
constexpr std::chrono::seconds k_wait_between{2};
constexpr std::uint64_t k_health_timeout_secs = 3;
constexpr std::uint64_t k_probe_timeout_secs = 8;
constexpr std::chrono::seconds k_service_query_timeout{30};

// Needed because from_chars skips no white space and parse_main_pid demands that the whole text is
// consumed: "1234\n" has to become "1234".
std::string_view trim_blank(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string local_address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::optional<std::uint32_t> parse_main_pid(std::string_view text) {
  text = trim_blank(text);
  std::uint32_t pid = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // Refuses "12x" (text left over), "-1" (no sign is accepted for an unsigned type) and 4294967296
  // (out of range). systemd reports 0 when a unit has no main process.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

bool service_owns_port(const Peers& peers, const std::filesystem::path& proc_root, std::uint16_t port) {
  std::vector<std::string> argv = peers.service_query;
  argv.emplace_back("--property=MainPID");
  argv.emplace_back("--value");
  argv.emplace_back(k_service_unit);
  platform::RunOptions options;
  options.timeout = k_service_query_timeout;
  options.capture_stdout = true;
  auto run = platform::run_and_wait(argv, options);
  // A query that fails, times out or exits non-zero counts as not owned, so doubt never lets the
  // connection go on.
  if (!run || run->kind != platform::ProgramExit::Kind::exited || run->code != 0) return false;
  auto pid = parse_main_pid(run->out);
  if (!pid) return false;
  auto uid = platform::process_uid(proc_root, *pid);
  if (!uid) return false;
  auto listeners = platform::tcp_listener_uids(proc_root, port);
  // Without the empty test the loop below would have nothing to object to and a port nobody
  // listens on would pass.
  if (!listeners || listeners->empty()) return false;
  for (auto owner : *listeners) {
    // One foreign listener is enough to refuse. The comparison is by uid, not pid, so a listener
    // held by a child process under the service's account still counts as the service's.
    if (owner != *uid) return false;
  }
  return true;
}

rt::Task<Status> wait_local(AppState& app) {
  const Peers peers = app.releases->peers();
  auto client = gateway::build_client(pin::make_pin(std::nullopt), k_health_timeout_secs);
  const std::string url = gateway::base_url(local_address(peers.gateway_port)) + "/api/health";
  const auto deadline = clocks::mono_now() + k_wait_total;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Built anew in each round because the call below moves both strings away.
    std::string method = "GET";
    std::string target = url;
    auto answer = co_await gateway::fetch(app.runtime, client, std::move(method), std::move(target), std::nullopt,
                                          std::nullopt);
    if (answer && answer->status >= 200 && answer->status <= 299) co_return Status{};
    // Tested only after a failed try, so at least one try is made. One that starts at 119 s and
    // fails at 122 s ends the wait, while a success at 122 s still counts.
    if (clocks::mono_now() >= deadline) co_return fail("gateway_start_timeout");
    timer.expires_after(k_wait_between);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

rt::Task<records::LocalConnectResult> connect_local(AppState& app, std::filesystem::path proc_root) {
  records::LocalConnectResult result;
  if (auto current = co_await app.gateway_state->current()) {
    result.kept_existing = true;
    co_return result;
  }
  const Peers peers = app.releases->peers();
  const std::string address = local_address(peers.gateway_port);

  // The factory password goes only to the gateway's own service: the listener is checked before anything is sent.
  const Peers* p = &peers;
  const std::filesystem::path* root = &proc_root;
  // The pointers lead to `peers` and `proc_root` in this coroutine's frame, which stays alive
  // while the job is awaited.
  auto check = [p, root]() { return service_owns_port(*p, *root, p->gateway_port); };
  // Run on the blocking pool because the service query can take up to 30 s.
  const bool verified = co_await rt::run_on(app.runtime.blocking(), check);
  if (!verified) {
    result.error = "gateway_local_unverified";
    co_return result;
  }

  // The handshake alone tells which certificate the service presents; that one is pinned.
  auto pin_state = pin::make_pin(std::nullopt);
  auto probe = gateway::build_client(pin_state, k_probe_timeout_secs);
  std::string method = "GET";
  std::string url = gateway::base_url(address) + "/api/auth/session";
  // The answer is dropped on purpose: an error status serves as well, since only the certificate
  // noted in `pin_state` matters.
  static_cast<void>(co_await gateway::fetch(app.runtime, probe, std::move(method), std::move(url), std::nullopt,
                                            std::nullopt));
  auto seen = pin::last_seen(*pin_state);
  if (!seen) {
    result.error = "offline";
    co_return result;
  }

  std::string user = "admin";
  std::string password = app.ctx.gateway_factory_password;
  std::string addr = address;
  auto connected = co_await commands::connect_gateway(app, std::move(addr), std::move(*seen), std::move(user),
                                                      std::move(password));
  if (!connected) {
    result.error = connected.error().key;
    co_return result;
  }
  // Set before the session request below, so a failure there does not undo the connection and
  // merely leaves the password flag true.
  result.connected = true;

  // Whether the factory password is still in use: anything but an explicit false means it is.
  result.must_change_password = true;
  if (auto gw = co_await app.gateway_state->current()) {
    std::string get = "GET";
    std::string path = "/api/auth/session";
    auto answer = co_await gateway::request(std::move(gw), std::move(get), std::move(path));
    if (answer) {
      auto [status, body] = gateway::read_json(*answer);
      // The status is not consulted: an error body without the field simply keeps the default.
      static_cast<void>(status);
      if (body.is_object()) {
        auto it = body.find("must_change_password");
        // A missing field, null, 0 or the text "false" all leave the flag true.
        if (it != body.end() && it->is_boolean() && !it->get<bool>()) result.must_change_password = false;
      }
    }
  }
  co_return result;
}

}  // namespace releases
