// A bounded wait for something another thread or process does: polls `done` every 10 ms until it holds or
// `limit` has passed. True when it held.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace testing_support
