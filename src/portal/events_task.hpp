// The gateway's event stream task: while this application owns the guest portal it keeps GET "/api/events" open
// through the pinned gateway client, reads the body piece by piece as libcurl hands it over (never gathered
// whole), and dispatches two notices: "portal_order" raises `online_sales_wake`, "portal_member_login" starts a
// member-login answer (at most 8 at once; the ninth is left to the gateway's time-out). Every other notice is
// ignored. A refused or ended stream is opened again after 2 s, doubling up to 30 s on the program's clock; a
// connection the gateway accepts puts the delay back to 2 s. The stream closes when the owner is no longer this
// application and is not opened again until it is.
//
// Log lines ("WARN"): "wifi: SSE record too large, reconnecting", "wifi: ignoring a member login with a malformed
// request id", "wifi: too many member logins at once, leaving <id> to time out". Nothing else is logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <asio.hpp>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "gateway/client.hpp"
#include "portal/state.hpp"

struct AppState;

namespace portal_events {

inline constexpr std::chrono::seconds k_first_backoff{2};
inline constexpr std::chrono::seconds k_max_backoff{30};

// The task's life: `wake` ends every wait at once when closed (stop), and the idle reports let tests move the
// program's clock and know when the task has caught up.
class EventsLife {
 public:
  explicit EventsLife(asio::io_context& io) : wake(io) {}
  EventsLife(const EventsLife&) = delete;
  EventsLife& operator=(const EventsLife&) = delete;

  portal::Signal wake;

  // The task waits with nothing to do (a sleep, or an open stream with nothing received) having seen the clock
  // offset `offset`.
  void report_idle(std::int64_t offset, bool streaming);
  // Whether the latest idle report came from an open stream (else from a sleep).
  bool streaming();
  // The number of idle reports so far.
  std::uint64_t idle_reports();
  // Waits (blocking, up to `within_ms` real milliseconds) until the task has gone idle again after report `after`
  // having seen an offset of at least `offset`, or has ended. false when that did not happen in time.
  bool wait_idle(std::uint64_t after, std::int64_t offset, int within_ms);
  void report_started();
  void report_ended();
  bool wait_ended(int within_ms);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::int64_t> idle_offset_;
  std::uint64_t idle_reports_ = 0;
  bool streaming_ = false;
  bool started_ = false;
  bool ended_ = false;
};

// The task itself; runs until `life->wake` is closed.
rt::Task<void> portal_events_task(AppState& app, std::shared_ptr<EventsLife> life);

// Handles one record of the stream: wakes the online sales loop, or starts a member-login answer through `gw`.
void handle_record(AppState& app, const std::shared_ptr<gateway::Gateway>& gw, std::string_view record);

// Starts the task (once; the portal state holds its life). Needs app.portal and app.wifi_db.
void spawn(AppState& app);
// Ends the task at its next wait and waits for it a little (a stream in flight is closed first).
void stop(AppState& app);
// Moves the program's clock by `secs` and waits until the task has caught up (the `events_settle` test hook).
Status settle(AppState& app, std::int64_t secs);

}  // namespace portal_events
