// The gateway's event stream task.
#include "portal/events_task.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "base/clock.hpp"
#include "diag/log.hpp"
#include "portal/member_login.hpp"
#include "portal/stream.hpp"
#include "wifi/db.hpp"

namespace portal_events {

namespace {

// A waiting task looks at the clock and its stop at least this often.
constexpr auto k_max_real_wait = std::chrono::milliseconds(250);
// The network thread stops reading while this much is queued and not yet taken by the task.
constexpr std::size_t k_max_queued = 1024 * 1024;

// What the network thread hands to the task: the status once the gateway has answered, the body's pieces as they
// arrive, and the end of the exchange. Shared by both sides; either may outlive the other.
class Feed {
 public:
  explicit Feed(asio::io_context& io) : io_(io) {}

  struct Taken {
    std::optional<std::uint16_t> status;  // a 2xx status, once the answer's headers are in
    std::vector<std::string> pieces;
    bool finished = false;
  };

  // Network thread.
  bool push(std::uint16_t status, std::string_view piece) {
    {
      std::unique_lock lock(m_);
      room_.wait(lock, [&] { return cancelled_ || queued_ < k_max_queued; });
      if (cancelled_) return false;
      if (!status_) {
        status_ = status;
        fresh_status_ = true;
      }
      if (!piece.empty()) {
        pieces_.emplace_back(piece);
        queued_ += piece.size();
      }
    }
    notify();
    return true;
  }
  void finish() {
    {
      std::lock_guard lock(m_);
      finished_ = true;
    }
    notify();
  }
  bool cancelled() const {
    std::lock_guard lock(m_);
    return cancelled_;
  }

  // Task side.
  void cancel() {
    {
      std::lock_guard lock(m_);
      cancelled_ = true;
      pieces_.clear();
      queued_ = 0;
    }
    room_.notify_all();
  }
  Taken take() {
    Taken t;
    {
      std::lock_guard lock(m_);
      t.status = status_;
      fresh_status_ = false;
      t.pieces.assign(std::make_move_iterator(pieces_.begin()), std::make_move_iterator(pieces_.end()));
      pieces_.clear();
      queued_ = 0;
      t.finished = finished_;
    }
    room_.notify_all();
    return t;
  }
  bool finished() const {
    std::lock_guard lock(m_);
    return finished_;
  }
  // Sleeps until the network thread hands something over, or a short real time has passed. Runs on the io thread,
  // where the notifications also run, so none is lost between the last look and the sleep.
  rt::Task<void> wait() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    {
      std::lock_guard lock(m_);
      if (!pieces_.empty() || finished_ || fresh_status_) co_return;
    }
    timer.expires_after(k_max_real_wait);
    {
      std::lock_guard lock(waker_->m);
      waker_->timer = &timer;
    }
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    {
      std::lock_guard lock(waker_->m);
      waker_->timer = nullptr;
    }
  }

 private:
  void notify() {
    asio::post(io_, [w = waker_] {
      std::lock_guard lock(w->m);
      if (w->timer != nullptr) w->timer->cancel();
    });
  }

  struct Waker {
    std::mutex m;
    asio::steady_timer* timer = nullptr;
  };

  asio::io_context& io_;
  mutable std::mutex m_;
  std::condition_variable room_;
  std::deque<std::string> pieces_;
  std::size_t queued_ = 0;
  std::optional<std::uint16_t> status_;
  bool fresh_status_ = false;  // the status arrived and the task has not taken it yet
  bool finished_ = false;
  bool cancelled_ = false;
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
};

// The exchange itself, as its own task: libcurl runs it on the network pool and hands every piece to the feed.
rt::Task<void> pump(std::shared_ptr<gateway::Gateway> gw, std::shared_ptr<Feed> feed) {
  Feed* f = feed.get();
  gateway::BodyStream stream;
  stream.on_piece = [f](std::uint16_t status, std::string_view piece) { return f->push(status, piece); };
  stream.stop = [f] { return f->cancelled(); };
  std::string path = "/api/events";
  try {
    auto answer = co_await gateway::request_stream(gw, std::move(path), std::move(stream));
    static_cast<void>(answer);  // refusals and broken streams only lead to the back-off
  } catch (...) {
    // A failure inside the exchange ends this stream like a broken connection.
  }
  f->finish();
}

bool owned(AppState& app) { return app.wifi_db->owner() == wifi::PortalOwner::app; }

// Sleeps `how_long` on the program's clock; a stop ends it at once.
rt::Task<void> sleep_for(EventsLife& life, std::chrono::seconds how_long) {
  const clocks::MonoTime deadline = clocks::mono_now() + how_long;
  EventsLife* l = &life;
  const portal::Signal::OnIdle on_idle = [l](std::int64_t offset, std::uint64_t) { l->report_idle(offset, false); };
  while (!life.wake.closed() && clocks::mono_now() < deadline) {
    static_cast<void>(co_await life.wake.wait_until(deadline, on_idle));
  }
}

// One connection, from the request to the end of the stream. Gives true when the gateway accepted it.
rt::Task<bool> stream_once(AppState& app, EventsLife& life, std::shared_ptr<gateway::Gateway> gw) {
  auto feed = std::make_shared<Feed>(app.runtime.io());
  app.runtime.spawn(pump(gw, feed), "portal events stream");
  RecordReader reader;  // the receive buffer, empty at each connection
  bool accepted = false;
  for (;;) {
    // The offset first: a clock read after it includes at least that much shift.
    const std::int64_t offset = clocks::offset_secs();
    Feed::Taken taken = feed->take();
    if (taken.status && !accepted) accepted = true;
    bool end = false;
    for (const std::string& piece : taken.pieces) {
      // A piece that arrives once this application no longer owns the portal closes the stream unread.
      if (!owned(app)) {
        end = true;
        break;
      }
      RecordReader::Taken records = reader.feed(piece);
      if (records.too_large) {
        diag::warn("wifi: SSE record too large, reconnecting");
        end = true;  // the records just taken out go with it
        break;
      }
      for (const std::string& record : records.records) handle_record(app, gw, record);
    }
    if (taken.finished) break;
    if (end || !owned(app) || life.wake.closed()) {
      feed->cancel();
      // libcurl looks at the cancel at least once a second, so the exchange is over soon. The wait is bounded
      // all the same (a sign-in still in flight); the exchange holds only what it shares with this task.
      for (int i = 0; i < 12 && !feed->finished(); ++i) co_await feed->wait();
      break;
    }
    if (accepted && taken.pieces.empty()) life.report_idle(offset, true);
    co_await feed->wait();
  }
  co_return accepted;
}

}  // namespace

void EventsLife::report_idle(std::int64_t offset, bool streaming) {
  {
    std::lock_guard lock(m_);
    idle_offset_ = offset;
    streaming_ = streaming;
    ++idle_reports_;
  }
  cv_.notify_all();
}

bool EventsLife::streaming() {
  std::lock_guard lock(m_);
  return streaming_;
}

std::uint64_t EventsLife::idle_reports() {
  std::lock_guard lock(m_);
  return idle_reports_;
}

bool EventsLife::wait_idle(std::uint64_t after, std::int64_t offset, int within_ms) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(within_ms), [&] {
    return ended_ || (idle_reports_ > after && idle_offset_ && *idle_offset_ >= offset);
  });
}

void EventsLife::report_started() {
  std::lock_guard lock(m_);
  started_ = true;
}

void EventsLife::report_ended() {
  {
    std::lock_guard lock(m_);
    ended_ = true;
  }
  cv_.notify_all();
}

bool EventsLife::wait_ended(int within_ms) {
  std::unique_lock lock(m_);
  if (!started_) return true;
  return cv_.wait_for(lock, std::chrono::milliseconds(within_ms), [&] { return ended_; });
}

void handle_record(AppState& app, const std::shared_ptr<gateway::Gateway>& gw, std::string_view record) {
  const std::optional<std::string> name = event_name(record);
  if (!name) return;
  if (*name == "portal_order") {
    static_cast<void>(app.portal->online_sales_wake.raise());
    return;
  }
  if (*name != "portal_member_login") return;
  const std::optional<std::string> data = event_data(record);
  if (!data) return;
  std::optional<std::string> id = member_login_request_id(*data);
  if (!id) return;  // not JSON, or no text "request_id": dropped without a word
  if (!valid_request_id(*id)) {
    diag::warn("wifi: ignoring a member login with a malformed request id");
    return;
  }
  std::optional<LoginSlots::Permit> permit = member_login_slots().try_acquire();
  if (!permit) {
    diag::warn("wifi: too many member logins at once, leaving " + *id + " to time out");
    return;
  }
  app.runtime.spawn(member_login_task(std::move(*id), std::move(*permit), gw, *app.wifi_db), "member login");
}

rt::Task<void> portal_events_task(AppState& app, std::shared_ptr<EventsLife> life) {
  std::chrono::seconds backoff = k_first_backoff;
  const std::chrono::seconds idle_pause{1};
  while (!life->wake.closed()) {
    if (!owned(app) || !app.gateway_state) {
      co_await sleep_for(*life, idle_pause);
      continue;
    }
    std::shared_ptr<gateway::Gateway> gw = co_await app.gateway_state->current();
    if (!gw) {
      co_await sleep_for(*life, idle_pause);
      continue;
    }
    const bool accepted = co_await stream_once(app, *life, std::move(gw));
    if (accepted) backoff = k_first_backoff;
    if (life->wake.closed()) break;
    co_await sleep_for(*life, backoff);
    backoff = std::min(backoff * 2, k_max_backoff);
  }
  life->report_ended();
}

void spawn(AppState& app) {
  if (!app.portal || !app.wifi_db || app.portal->events) return;
  auto life = std::make_shared<EventsLife>(app.runtime.io());
  app.portal->events = life;
  life->report_started();
  app.runtime.spawn(portal_events_task(app, life), "portal events");
}

void stop(AppState& app) {
  if (!app.portal || !app.portal->events) return;
  app.portal->events->wake.close();
  static_cast<void>(app.portal->events->wait_ended(5000));
}

Status settle(AppState& app, std::int64_t secs) {
  if (!app.portal || !app.portal->events) return fail("the event stream is not running");
  EventsLife& life = *app.portal->events;
  const std::uint64_t after = life.idle_reports();
  clocks::shift(secs);
  const std::int64_t offset = clocks::offset_secs();
  life.wake.nudge();
  if (!life.wait_idle(after, offset, 20000)) return fail("the event stream did not settle");
  return Status{};
}

}  // namespace portal_events
