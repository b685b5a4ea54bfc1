// The shared state of the portal sync, in one place (AppState::portal): the sync status that `wifi_status` shows,
// the last time this application acted as portal owner, the portal lock that keeps a push and an online
// settlement apart, the online-sales wake-up, and the sync task's own life (its wake-up, stop and idle reports).
// The portal owner and `portal_dirty` are atomics of WifiDb, beside the connection, where the sales frame reads
// them (`WifiDb::owner`, `swap_owner`, `set_portal_dirty`, `take_portal_dirty`).
//
// Threads: every member may be used from any thread. The blocking mutexes are held only to copy or set values.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "records/online.hpp"

namespace portal_events {
class EventsLife;
}

namespace portal {

// A wake-up signal for one waiting task on the runtime's io thread. `raise` keeps at most one pending wake-up and
// never blocks (it gives the wake-up's number); `nudge` only makes the waiter look at the clock again; `close` ends
// every wait at once, for good.
class Signal {
 public:
  explicit Signal(asio::io_context& io) : io_(io) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  std::uint64_t raise();
  void nudge();
  void close();
  bool closed() const { return closed_.load(); }

  // Waits until the program's monotonic clock reaches `deadline`, a raised wake-up is taken, or the signal is
  // closed. true when a wake-up was taken. Runs on the io thread. `on_idle` (may be empty) is called each time the
  // waiter goes to sleep with nothing due, with the clock offset it saw and the number of the latest wake-up taken.
  using OnIdle = std::function<void(std::int64_t offset, std::uint64_t taken)>;
  rt::Task<bool> wait_until(clocks::MonoTime deadline, const OnIdle& on_idle = {});

 private:
  asio::io_context& io_;
  std::mutex m_;
  bool pending_ = false;
  std::uint64_t raised_ = 0;
  std::uint64_t taken_ = 0;
  // The waiter's timer while it sleeps. Shared with the posted nudges, so a nudge still queued when the signal
  // goes away touches only this, never the signal itself.
  struct Waker {
    std::mutex m;
    asio::steady_timer* timer = nullptr;
  };
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  std::atomic<bool> closed_{false};
};

// The cloud's guest-sales configuration as last fetched, and the online sales loop's last error: in memory only,
// empty at every start. Two blocking mutexes, never held together nor across an await.
class GuestConfigCache {
 public:
  // Stores `next` and gives whether it differs from what was cached (the account's fields or the payment domains
  // in their order).
  bool replace(std::optional<records::GuestConfig> next);
  std::optional<records::GuestConfig> snapshot() const;
  void set_last_error(std::optional<std::string> error);
  std::optional<std::string> last_error() const;

 private:
  mutable std::mutex config_m_;
  std::optional<records::GuestConfig> config_;
  mutable std::mutex error_m_;
  std::optional<std::string> last_error_;
};

// The life of a background task as tests see it: when it went to sleep with nothing due (the clock offset it saw
// and the latest wake-up it took) and whether it ended.
class TaskWatch {
 public:
  void report_started() { started_ = true; }
  void report_idle(std::int64_t offset, std::uint64_t taken);
  // Waits (blocking, up to `within_ms` real milliseconds) until the task sleeps having seen at least `offset` and
  // taken wake-up `wake`, or has ended.
  bool wait_idle(std::int64_t offset, std::uint64_t wake, int within_ms);
  void report_ended();
  bool wait_ended(int within_ms);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::int64_t> idle_offset_;
  std::uint64_t idle_taken_ = 0;
  std::atomic<bool> started_{false};
  bool ended_ = false;
};

class PortalState {
 public:
  explicit PortalState(asio::io_context& io)
      : online_sales_wake(io), sync_wake(io), last_activity_(clocks::mono_now()) {}
  PortalState(const PortalState&) = delete;
  PortalState& operator=(const PortalState&) = delete;

  // --- sync status (shown by wifi_status) ---
  struct SyncStatus {
    std::optional<std::int64_t> last_sync_at;  // Unix seconds of the latest successful push
    std::optional<std::string> last_error;     // the latest push's error, none after a success
  };
  // No error: last_sync_at = now (Unix seconds) and the error cleared. An error: last_sync_at kept, error set.
  void record_sync_result(std::optional<std::string> error);
  SyncStatus sync_status() const;

  // --- the last time this application acted as portal owner (a push, a pull or a take-over) ---
  void mark_change();
  std::uint64_t secs_since_change() const;

  // Held by a push from before the vouchers are read until the gateway's answer is read, and by the online
  // settlement; the settlement takes SalesLock shared first and the WifiDb lock after it.
  rt::AsyncMutex portal_lock;
  // Raised by the gateway's event stream when an order arrives; awaited by the online sales loop.
  Signal online_sales_wake;

  // --- the sync task's life ---
  Signal sync_wake;  // raised by the tick test hook (a cycle runs at once), closed by stop()
  // The task went to sleep with nothing due, having seen the clock offset `offset` and taken wake-up `taken`.
  void report_idle(std::int64_t offset, std::uint64_t taken);
  // Waits (blocking, up to `within_ms` real milliseconds) until the task has gone idle having seen a clock offset
  // of at least `offset` after taking wake-up `wake`. false when that did not happen in time.
  bool wait_idle(std::int64_t offset, std::uint64_t wake, int within_ms);
  void report_started() { started_ = true; }
  void report_ended();
  bool wait_ended(int within_ms);

  // The gateway event stream task's life (portal_events::spawn sets it).
  std::shared_ptr<portal_events::EventsLife> events;

 private:
  mutable std::mutex status_m_;
  SyncStatus status_;
  mutable std::mutex activity_m_;
  clocks::MonoTime last_activity_;

  std::mutex life_m_;
  std::condition_variable life_cv_;
  std::optional<std::int64_t> idle_offset_;
  std::uint64_t idle_taken_ = 0;
  std::atomic<bool> started_{false};
  bool ended_ = false;

 public:
  // --- online sales ---
  GuestConfigCache guest_config;
  TaskWatch online_watch;  // the online sales loop
};

}  // namespace portal
