// The gateway installed on this machine: waiting for its health endpoint, and the first connection to it with
// the factory credentials, given only after the system confirms that the listener on the gateway port belongs to
// the gateway's service (`quorbitex-gateway.service`).
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "records/releases.hpp"
#include "releases/state.hpp"

struct AppState;

namespace releases {

inline constexpr std::string_view k_service_unit = "quorbitex-gateway.service";

// "127.0.0.1:<port>"
std::string local_address(std::uint16_t port);

// The service's main process id from the service manager's answer ("MainPID" value): trimmed decimal, not 0.
std::optional<std::uint32_t> parse_main_pid(std::string_view text);

// True when the service runs (main PID known and not 0), its process's uid can be read, at least one TCP
// listener on `port` exists, and every such listener (IPv4 and IPv6) belongs to that uid. Anything that cannot be
// read counts as false. Blocking: the service query runs with a 30 s time-out.
bool service_owns_port(const Peers& peers, const std::filesystem::path& proc_root, std::uint16_t port);

// Polls GET "/api/health" every 2 s (3 s per try) until a 2xx answer, or fails with "gateway_start_timeout" once
// a failed try ends at or after 120 s (program clock).
rt::Task<Status> wait_local(AppState& app);

// The first connection: `kept_existing` when a gateway is already current (nothing else is done); otherwise the
// service check, the certificate probe and the connect flow with "admin" and the factory password.
rt::Task<records::LocalConnectResult> connect_local(AppState& app, std::filesystem::path proc_root = "/proc");

}  // namespace releases
