// Runtime threads, task spawning and the async locks.
#include "base/runtime.hpp"

#include <typeinfo>

namespace rt {

namespace {
std::mutex g_reporter_mutex;
std::function<void(const std::string&)> g_reporter;
}  // namespace

// The work guard keeps run() from returning while no task is pending. The I/O thread is started
// last, when the context and the pools it may use exist.
Runtime::Runtime(unsigned blocking_threads, unsigned network_threads, unsigned hashing_threads)
    : work_(asio::make_work_guard(io_)),
      blocking_(blocking_threads),
      network_(network_threads),
      hashing_(hashing_threads) {
  io_thread_ = std::thread([this] {
    // run() may be called again after a handler's exception without restarting the context, so the
    // loop resumes with the remaining handlers.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A handler threw outside any task boundary; report and keep the runtime alive.
        report_failure("runtime thread", std::current_exception());
      }
    }
  });
}

// Must not run on the I/O thread, which cannot join itself. After stop() pending handlers are no
// longer run; the pools still finish their queued work, and what they post back to `io_` stays
// unrun.
Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  blocking_.join();
  network_.join();
  hashing_.join();
}

void Runtime::spawn(Task<void> task, std::string name) {
  asio::co_spawn(io_, std::move(task), [name = std::move(name)](std::exception_ptr ep) {
    if (ep) report_failure("task " + name, ep);
  });
}

void Runtime::set_failure_reporter(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(g_reporter_mutex);
  g_reporter = std::move(fn);
}

void Runtime::report_failure(const std::string& where, std::exception_ptr ep) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(g_reporter_mutex);
    // Copied under the lock and called outside it, so a reporter may call set_failure_reporter or
    // report_failure without deadlock. With no reporter set, the failure is dropped.
    fn = g_reporter;
  }
  if (fn) fn("failure in " + where + ": " + describe(ep));
}

std::string describe(std::exception_ptr ep) {
  if (!ep) return "no exception";
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    // The type name is the compiler's own spelling; with GCC a std::runtime_error reads
    // "St13runtime_error".
    return std::string(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    return "unknown exception";
  }
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    // The scope ends before the co_await below, so the std::mutex is not held while the coroutine
    // is suspended.
    std::unique_lock lk(m_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        // Checking again and queueing happen under one lock. Otherwise an unlock() in between
        // would find no waiter, and this one could sleep on a free mutex.
        std::unique_lock lk(m_);
        if (!locked_) {
          // Released between the check above and now.
          locked_ = true;
          auto ex = asio::get_associated_executor(handler);
          // Posted, not called: the coroutine must not resume here while `m_` is held.
          asio::post(ex, std::move(handler));
          return;
        }
        waiters_.push(std::move(handler));
      },
      asio::use_awaitable);
  // Ownership was handed over by unlock(): locked_ stays true.
  co_return Guard(this);
}

bool AsyncMutex::try_lock_now() {
  std::unique_lock lk(m_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void AsyncMutex::unlock(bool failing) {
  // Set before the lock passes on, so the next holder already sees broken().
  if (failing) broken_ = true;
  std::unique_lock lk(m_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  waiters_.wake_one();  // hands the lock over; locked_ stays true
}

Task<AsyncRwLock::Guard> AsyncRwLock::lock_shared() {
  {
    std::unique_lock lk(m_);
    // A waiting writer holds back new readers. A task that already has a shared guard must
    // therefore not ask for another: the writer waits for the first guard, and the second request
    // waits for the writer.
    if (!writer_ && waiting_writers_.empty()) {
      ++readers_;
      co_return Guard(this, false);
    }
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock lk(m_);
        if (!writer_ && waiting_writers_.empty()) {
          ++readers_;
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        waiting_readers_.push(std::move(handler));
      },
      asio::use_awaitable);
  co_return Guard(this, false);  // readers_ was raised by the waker
}

Task<AsyncRwLock::Guard> AsyncRwLock::lock() {
  {
    std::unique_lock lk(m_);
    if (!writer_ && readers_ == 0) {
      writer_ = true;
      co_return Guard(this, true);
    }
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock lk(m_);
        if (!writer_ && readers_ == 0) {
          writer_ = true;
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        waiting_writers_.push(std::move(handler));
      },
      asio::use_awaitable);
  co_return Guard(this, true);  // writer_ was set by the waker
}

void AsyncRwLock::unlock(bool exclusive, bool failing) {
  if (failing) broken_ = true;
  std::unique_lock lk(m_);
  if (exclusive) {
    writer_ = false;
  } else {
    --readers_;
  }
  // The last holder to leave does the waking. With two readers inside, a writer and two more
  // readers queued, the first unlock returns here, the second admits the writer, and the writer's
  // unlock admits both readers.
  if (writer_ || readers_ > 0) return;
  if (!waiting_writers_.empty()) {
    writer_ = true;
    waiting_writers_.wake_one();
    return;
  }
  while (!waiting_readers_.empty()) {
    // Counted before the reader actually resumes, so a writer arriving in between finds the lock
    // taken.
    ++readers_;
    waiting_readers_.wake_one();
  }
}

}  // namespace rt
