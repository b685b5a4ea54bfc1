// The portal sync's shared state and its wake-up signal.
#include "portal/state.hpp"

#include <algorithm>
#include <chrono>

#include "wifi/db.hpp"

namespace portal {

namespace {
// A sleeping waiter looks at the program's clock at least this often, so that a clock moved by a test without a
// nudge is still seen soon.
constexpr auto k_max_real_wait = std::chrono::milliseconds(250);
}  // namespace

std::uint64_t Signal::raise() {
  std::uint64_t n = 0;
  {
    std::lock_guard lock(m_);
    pending_ = true;
    // The numbers keep counting while pending_ stays a single flag: raises 4, 5 and 6 before the
    // waiter looks give one wake-up, and taken_ becomes 6.
    n = ++raised_;
  }
  nudge();
  return n;
}

void Signal::nudge() {
  // The cancel is posted so that it runs on the io context, like the waiter. A raise that lands
  // just after the waiter checked pending_ is not lost: its handler runs once the waiter is
  // suspended on the timer. With no timer set nobody sleeps, and the next pass sees the flag.
  asio::post(io_, [w = waker_] {
    std::lock_guard lock(w->m);
    if (w->timer != nullptr) w->timer->cancel();
  });
}

void Signal::close() {
  // Set before the nudge, so the waiter it wakes finds the flag. Nothing sets it back.
  closed_ = true;
  nudge();
}

rt::Task<bool> Signal::wait_until(clocks::MonoTime deadline, const OnIdle& on_idle) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Closing is checked first and so wins over a pending wake-up, which in turn wins over a
    // deadline already reached.
    if (closed_.load()) co_return false;
    {
      std::lock_guard lock(m_);
      if (pending_) {
        pending_ = false;
        taken_ = raised_;
        co_return true;
      }
    }
    // The offset first: it only grows, so a clock read after it includes at least that much shift.
    const std::int64_t offset = clocks::offset_secs();
    const auto now = clocks::mono_now();
    if (now >= deadline) co_return false;
    if (on_idle) {
      std::uint64_t taken = 0;
      {
        std::lock_guard lock(m_);
        // Copied out so that on_idle runs without m_ held and can take locks of its own.
        taken = taken_;
      }
      on_idle(offset, taken);
    }
    const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - now);
    // With 10 seconds left the waiter sleeps 250 ms and looks again; with 100 ms left it sleeps
    // just those. Every such pass reports idle again.
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(left, k_max_real_wait));
    {
      std::lock_guard lock(waker_->m);
      waker_->timer = &timer;
    }
    std::error_code ec;
    // A cancelled timer arrives as an error code instead of an exception. The code is ignored
    // because the loop checks every condition again anyway.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    {
      std::lock_guard lock(waker_->m);
      // The timer lives in this coroutine, so the pointer must be cleared before the function can
      // return; a late nudge would otherwise cancel a destroyed timer.
      waker_->timer = nullptr;
    }
  }
}

void PortalState::record_sync_result(std::optional<std::string> error) {
  std::lock_guard lock(status_m_);
  if (error) {
    status_.last_error = std::move(error);
  } else {
    status_.last_sync_at = db::now();
    status_.last_error.reset();
  }
}

PortalState::SyncStatus PortalState::sync_status() const {
  std::lock_guard lock(status_m_);
  return status_;
}

void PortalState::mark_change() {
  std::lock_guard lock(activity_m_);
  last_activity_ = clocks::mono_now();
}

std::uint64_t PortalState::secs_since_change() const {
  clocks::MonoTime since;
  {
    std::lock_guard lock(activity_m_);
    since = last_activity_;
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clocks::mono_now() - since).count();
  // Part seconds are cut off, so 94.9 gives 94. A negative span becomes 0, since the cast would
  // turn it into a huge count.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

void PortalState::report_idle(std::int64_t offset, std::uint64_t taken) {
  {
    // Both values change under one lock, so wait_idle cannot pair a new offset with an old wake-up
    // number.
    std::lock_guard lock(life_m_);
    idle_offset_ = offset;
    idle_taken_ = taken;
  }
  life_cv_.notify_all();
}

bool PortalState::wait_idle(std::int64_t offset, std::uint64_t wake, int within_ms) {
  std::unique_lock lock(life_m_);
  return life_cv_.wait_for(lock, std::chrono::milliseconds(within_ms), [&] {
    // Waiting for offset 60 and wake-up 3, a report of (60, 2) is not enough and (60, 3) is.
    // Before the first report idle_offset_ is empty, and only an ended task satisfies the wait.
    return ended_ || (idle_offset_ && *idle_offset_ >= offset && idle_taken_ >= wake);
  });
}

void PortalState::report_ended() {
  {
    std::lock_guard lock(life_m_);
    ended_ = true;
  }
  life_cv_.notify_all();
}

bool PortalState::wait_ended(int within_ms) {
  // A task never started will not report its end, so waiting would use up the whole time. False
  // means that a started task was still running when the time ran out.
  if (!started_) return true;
  std::unique_lock lock(life_m_);
  return life_cv_.wait_for(lock, std::chrono::milliseconds(within_ms), [&] { return ended_; });
}

bool GuestConfigCache::replace(std::optional<records::GuestConfig> next) {
  std::lock_guard lock(config_m_);
  // Compared before the move, under the same lock, so the answer refers to exactly the value being
  // replaced. Storing none over none gives false.
  const bool differs = config_ != next;
  config_ = std::move(next);
  return differs;
}

std::optional<records::GuestConfig> GuestConfigCache::snapshot() const {
  std::lock_guard lock(config_m_);
  return config_;
}

void GuestConfigCache::set_last_error(std::optional<std::string> error) {
  std::lock_guard lock(error_m_);
  last_error_ = std::move(error);
}

std::optional<std::string> GuestConfigCache::last_error() const {
  std::lock_guard lock(error_m_);
  return last_error_;
}

void TaskWatch::report_idle(std::int64_t offset, std::uint64_t taken) {
  {
    std::lock_guard lock(m_);
    idle_offset_ = offset;
    idle_taken_ = taken;
  }
  cv_.notify_all();
}

bool TaskWatch::wait_idle(std::int64_t offset, std::uint64_t wake, int within_ms) {
  std::unique_lock lock(m_);
  // The predicate is tested before sleeping as well, so a report made before this call still
  // counts.
  return cv_.wait_for(lock, std::chrono::milliseconds(within_ms), [&] {
    return ended_ || (idle_offset_ && *idle_offset_ >= offset && idle_taken_ >= wake);
  });
}

void TaskWatch::report_ended() {
  {
    std::lock_guard lock(m_);
    ended_ = true;
  }
  cv_.notify_all();
}

bool TaskWatch::wait_ended(int within_ms) {
  if (!started_) return true;
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(within_ms), [&] { return ended_; });
}

}  // namespace portal
