/*
 * Runs coroutines on a real runtime: block_on waits for the outer one and hands back its result or
 * rethrows its exception. The lock tests spawn further coroutines beside it and record what they
 * do in objects owned by the test body. Those coroutines refer to locals of the outer one, so it
 * has to stay suspended until they are done with them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "base/runtime.hpp"

namespace {

using rt::Task;

TEST(RunOn, ResumesWithTheWorkersResultAndRethrowsItsException) {
  rt::Runtime runtime(2, 1);
  auto value = runtime.block_on([](rt::Runtime& r) -> Task<int> {
    co_return co_await rt::run_on(r.blocking(), [] { return 41 + 1; });
  }(runtime));
  EXPECT_EQ(value, 42);
  EXPECT_THROW(runtime.block_on([](rt::Runtime& r) -> Task<int> {
                 // The return type is spelled out because a body that just throws would be deduced
                 // as void, which cannot feed a Task<int>.
                 co_return co_await rt::run_on(r.blocking(), []() -> int { throw std::runtime_error("boom"); });
               }(runtime)),
               std::runtime_error);
}

TEST(AsyncRwLock, AWaitingWriterGoesBeforeLaterReaders) {
  rt::Runtime runtime(2, 1);
  rt::AsyncRwLock lock;
  std::vector<std::string> order;
  runtime.block_on([](rt::Runtime& r, rt::AsyncRwLock& l, std::vector<std::string>& out) -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    // Held by pointer so that reset() can release the shared lock in mid-coroutine.
    auto first = std::make_unique<rt::AsyncRwLock::Guard>(co_await l.lock_shared());
    asio::co_spawn(ex, [&]() -> Task<void> { auto g = co_await l.lock(); out.push_back("writer"); }, asio::detached);
    asio::steady_timer t(ex, std::chrono::milliseconds(5));
    co_await t.async_wait(asio::use_awaitable);
    asio::co_spawn(ex, [&]() -> Task<void> { auto g = co_await l.lock_shared(); out.push_back("reader"); }, asio::detached);
    co_await t.async_wait(asio::use_awaitable);
    // Noted before the release, so the entry comes first even if the writer resumes at once. A
    // reader let in past the waiting writer would stand ahead of it.
    out.push_back("first released");
    first.reset();
    asio::steady_timer t2(ex, std::chrono::milliseconds(20));
    co_await t2.async_wait(asio::use_awaitable);
    (void)r;
  }(runtime, lock, order));
  EXPECT_EQ(order, (std::vector<std::string>{"first released", "writer", "reader"}));
}

TEST(AsyncMutex, SerialisesHoldersAcrossSuspensionPoints) {
  rt::Runtime runtime(2, 1);
  rt::AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  runtime.block_on([](rt::AsyncMutex& m, std::atomic<int>& in, std::atomic<int>& max) -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i) {
      asio::co_spawn(ex, [&]() -> Task<void> {
        auto g = co_await m.lock();
        // The count stays raised across the timer wait below. A lock that let a second holder in
        // during that suspension would push the peak to 2.
        int now = ++in;
        if (now > max) max = now;
        asio::steady_timer t(ex, std::chrono::milliseconds(2));
        co_await t.async_wait(asio::use_awaitable);
        --in;
        ++done;
      }, asio::detached);
    }
    // `done` lives in this frame, so the frame must last until all five have counted themselves.
    while (done < 5) {
      asio::steady_timer t(ex, std::chrono::milliseconds(2));
      co_await t.async_wait(asio::use_awaitable);
    }
  }(mutex, inside, most));
  EXPECT_EQ(most.load(), 1);
}

TEST(AsyncMutex, AHolderThatThrowsLeavesItBroken) {
  rt::Runtime runtime(2, 1);
  rt::AsyncMutex mutex;
  EXPECT_THROW(runtime.block_on([](rt::AsyncMutex& m) -> Task<void> {
                 auto g = co_await m.lock();
                 throw std::runtime_error("holder failed");
               }(mutex)),
               std::runtime_error);
  EXPECT_TRUE(mutex.broken());
  EXPECT_TRUE(mutex.try_lock_now());  // released, but marked
}

}  // namespace
