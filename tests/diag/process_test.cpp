// Process facilities: the large-stack thread, stack traces, stop signals and the system's names.
#include <gtest/gtest.h>

#include <csignal>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"

// Outside the anonymous namespace and not inlined, so that a stack trace can name it.
[[gnu::noinline]] std::string lumivane_trace_probe() {
  std::string trace = platform::stack_trace();
  asm volatile("" ::: "memory");  // keep this frame from becoming a tail call
  return trace;
}

namespace {

TEST(LargeStackThread, RunsTheFunctionOnItsOwnThreadWithTheStackAsked) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  // 10 MiB of locals does not fit the usual 8 MiB default.
  const bool started = platform::run_on_thread_with_stack("big-stack", 16u << 20, [&] {
    ran_on = std::this_thread::get_id();
    volatile char big[10u << 20];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    EXPECT_EQ(big[0] + big[sizeof big - 1], 3);
  });
  EXPECT_TRUE(started);
  EXPECT_NE(ran_on, caller);
  EXPECT_NE(ran_on, std::thread::id());
}

TEST(LargeStackThread, AnExceptionOfTheFunctionReachesTheCaller) {
  EXPECT_THROW(platform::run_on_thread_with_stack("throws", 1u << 20, [] { throw std::runtime_error("no"); }),
               std::runtime_error);
  // A request below the system's minimum still runs.
  bool ran = false;
  EXPECT_TRUE(platform::run_on_thread_with_stack("tiny", 1, [&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(StackTrace, ListsTheCallersOneFrameALineWithReadableNames) {
  const std::string trace = lumivane_trace_probe();
  EXPECT_NE(trace.find('\n'), std::string::npos) << trace;
  EXPECT_NE(trace.find("lumivane_trace_probe"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("stack_trace"), std::string::npos) << "the trace starts at its caller:\n" << trace;
}

// The handlers are installed once per process, so what they receive outlives any one test run.
struct StopLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, std::thread::id>> got;

  std::optional<std::pair<int, std::thread::id>> wait_for_entry(std::size_t index) {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() > index; })) return std::nullopt;
    return got[index];
  }
};

StopLog& stop_log() {
  static auto* log = new StopLog;
  return *log;
}

TEST(StopSignals, RunTheCallbackOnItsOwnThreadOncePerSignal) {
  platform::install_stop_signal_handlers([](int sig) {
    std::lock_guard lock(stop_log().m);
    stop_log().got.emplace_back(sig, std::this_thread::get_id());
    stop_log().cv.notify_all();
  });
  std::size_t before;
  {
    std::lock_guard lock(stop_log().m);
    before = stop_log().got.size();
  }
  std::raise(SIGHUP);
  auto first = stop_log().wait_for_entry(before);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first, SIGHUP);
  EXPECT_NE(first->second, std::this_thread::get_id());
  std::raise(SIGTERM);
  auto second = stop_log().wait_for_entry(before + 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->first, SIGTERM);
}

TEST(SystemNames, AreLinuxTheMachineAndADescriptionWithTheKernelRelease) {
  EXPECT_EQ(platform::system_name(), "linux");
  const std::string arch = platform::system_arch();
  EXPECT_FALSE(arch.empty());
  EXPECT_EQ(arch.find(' '), std::string::npos);
  const std::string os = platform::os_description();
  EXPECT_NE(os.find(' '), std::string::npos) << os;
  EXPECT_EQ(os.find('"'), std::string::npos) << os;
}

}  // namespace
