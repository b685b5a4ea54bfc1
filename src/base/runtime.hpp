// The asynchronous runtime: one io_context thread for coroutines and timers, a blocking pool for SQLite, files
// and Argon2, a network pool for blocking libcurl calls; and the async locks that may be held across co_await.
#pragma once

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include <asio.hpp>

#include "base/result.hpp"

namespace rt {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  Runtime(unsigned blocking_threads = 4, unsigned network_threads = 4, unsigned hashing_threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }
  asio::thread_pool& network() { return network_; }
  // Argon2 only: a burst of sign-ins must not queue the database work of every other command behind it.
  asio::thread_pool& hashing() { return hashing_; }

  // Starts a task that nobody awaits. An exception escaping it is reported by `on_task_failure` (a crash
  // report) and the process goes on.
  void spawn(Task<void> task, std::string name);
  // Runs a task to its end from a thread outside the runtime and gives its result (tests, start-up).
  template <class T>
  T block_on(Task<T> task) {
    auto fut = asio::co_spawn(io_, std::move(task), asio::use_future);
    return fut.get();
  }

  // Set once at start-up; called with a description of the failure.
  static void set_failure_reporter(std::function<void(const std::string&)> fn);
  static void report_failure(const std::string& where, std::exception_ptr ep);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  asio::thread_pool network_;
  asio::thread_pool hashing_;
  std::thread io_thread_;
};

// The text of an exception_ptr, for reports.
std::string describe(std::exception_ptr ep);

// GCC 12 destroys twice a closure or a brace-built struct that is created inside a co_await expression and
// passed to a coroutine (the callee's copy and the caller's temporary both run the destructor). A closure that
// owns a std::string then frees it twice. So the work handed to a worker must be trivially destructible:
// capture by reference (it is awaited in the same statement) or capture plain values; and never build a struct
// with braces inside a co_await expression — name it first.
template <class F>
inline constexpr bool k_safe_work = std::is_trivially_destructible_v<std::decay_t<F>>;

// Runs fn on the pool and resumes the awaiting coroutine on its own executor. An exception thrown by fn is
// rethrown in the coroutine, so the caller's boundary (dispatcher, task loop) reports it.
template <class F>
auto run_on(asio::thread_pool& pool, F fn) -> Task<std::invoke_result_t<F&>> {
  static_assert(k_safe_work<F>, "capture by reference: an owning capture is freed twice by GCC 12 (see k_safe_work)");
  using R = std::invoke_result_t<F&>;
  auto ex = co_await asio::this_coro::executor;
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [&pool, ex](auto handler, F f) mutable {
          asio::post(pool, [ex, f = std::move(f), handler = std::move(handler)]() mutable {
            std::exception_ptr ep;
            try {
              f();
            } catch (...) {
              ep = std::current_exception();
            }
            asio::post(ex, [handler = std::move(handler), ep]() mutable { std::move(handler)(ep); });
          });
        },
        asio::use_awaitable, std::move(fn));
  } else {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [&pool, ex](auto handler, F f) mutable {
          asio::post(pool, [ex, f = std::move(f), handler = std::move(handler)]() mutable {
            std::exception_ptr ep;
            R r{};
            try {
              r = f();
            } catch (...) {
              ep = std::current_exception();
            }
            asio::post(ex, [handler = std::move(handler), ep, r = std::move(r)]() mutable {
              std::move(handler)(ep, std::move(r));
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  }
}

// A waiter queue shared by the async locks: each waiter is resumed on its own executor.
class Waiters {
 public:
  template <class Handler>
  void push(Handler&& h) {
    auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(h));
    q_.push_back([shared] {
      auto ex = asio::get_associated_executor(*shared);
      asio::post(ex, std::move(*shared));
    });
  }
  bool empty() const { return q_.empty(); }
  void wake_one() {
    auto f = std::move(q_.front());
    q_.pop_front();
    f();
  }
  void wake_all() {
    while (!q_.empty()) wake_one();
  }

 private:
  std::deque<std::function<void()>> q_;
};

// An async mutex. lock() gives a guard; a guard destroyed while an exception unwinds marks the mutex broken, and
// every later lock() still succeeds but `broken()` tells the holder to answer its "unavailable" error.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m), uncaught_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept : m_(o.m_), uncaught_(o.uncaught_) { o.m_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock(std::uncaught_exceptions() > uncaught_);
    }

   private:
    AsyncMutex* m_ = nullptr;
    int uncaught_ = 0;
  };

  Task<Guard> lock();
  bool try_lock_now();  // for tests
  bool broken() const { return broken_.load(); }
  void mark_broken() { broken_ = true; }

 private:
  friend class Guard;
  void unlock(bool failing);
  std::mutex m_;
  bool locked_ = false;
  Waiters waiters_;
  std::atomic<bool> broken_{false};
};

// An async reader-writer lock that favours writers: once a writer waits, new readers queue behind it.
class AsyncRwLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(AsyncRwLock* l, bool exclusive) : l_(l), exclusive_(exclusive), uncaught_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept : l_(o.l_), exclusive_(o.exclusive_), uncaught_(o.uncaught_) { o.l_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (l_) l_->unlock(exclusive_, std::uncaught_exceptions() > uncaught_);
    }

   private:
    AsyncRwLock* l_ = nullptr;
    bool exclusive_ = false;
    int uncaught_ = 0;
  };

  Task<Guard> lock_shared();
  Task<Guard> lock();
  bool broken() const { return broken_.load(); }
  void mark_broken() { broken_ = true; }

 private:
  void unlock(bool exclusive, bool failing);
  std::mutex m_;
  int readers_ = 0;
  bool writer_ = false;
  Waiters waiting_readers_;
  Waiters waiting_writers_;
  std::atomic<bool> broken_{false};
};

}  // namespace rt
