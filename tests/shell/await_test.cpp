// Awaiting the host's callbacks: an answer arrives on the awaiting coroutine, and a dropped callback ends the
// wait with "channel closed" instead of never.
#include <gtest/gtest.h>

#include <thread>

#include "shell/host_await.hpp"

namespace {

TEST(AwaitCallback, TheAnswerFromAnotherThreadResumesTheCommand) {
  rt::Runtime runtime(1, 1);
  auto answer = runtime.block_on([]() -> rt::Task<Status> {
    auto start = [](platform::StatusDone done) {
      // The detached thread owns the callback, so it stays valid after `start` has returned. The
      // answer may come before or after the coroutine begins to wait, and both must work.
      std::thread([done = std::move(done)] { done(fail("printer on fire")); }).detach();
    };
    Status s = co_await shell::await_callback<Status>(start);
    co_return s;
  }());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().key, "printer on fire");
}

TEST(AwaitCallback, ACallbackDroppedWithoutAnAnswerGivesChannelClosed) {
  rt::Runtime runtime(1, 1);
  auto answer = runtime.block_on([]() -> rt::Task<Status> {
    // `done` is destroyed unanswered when `start` returns, and that alone must end the wait.
    auto start = [](platform::StatusDone done) { (void)done; };
    Status s = co_await shell::await_callback<Status>(start);
    co_return s;
  }());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().key, "channel closed");
}

TEST(AwaitCallback, OnlyTheFirstAnswerCounts) {
  rt::Runtime runtime(1, 1);
  auto answer = runtime.block_on([]() -> rt::Task<Status> {
    auto start = [](platform::StatusDone done) {
      // Both answers are given before `start` returns. The success has to stand; if the second
      // replaced it, the result would be the error `late`.
      done(Status{});
      done(fail("late"));
    };
    Status s = co_await shell::await_callback<Status>(start);
    co_return s;
  }());
  EXPECT_TRUE(answer);
}

}  // namespace
