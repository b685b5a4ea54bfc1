// What the application needs from the screen side: events to the front end, the main thread, and quitting.
// The GTK window and the headless `--serve` host implement it; tests use a recorder.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace platform {

class Host {
 public:
  virtual ~Host() = default;
  // Sends a named event with its JSON payload to the front end. Any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Runs fn on the main (event-loop) thread. Any thread.
  virtual void post_main(std::function<void()> fn) = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void quit(int code) = 0;
};

// A host without a screen for tests: records events, runs main-thread work inline.
class RecordingHost : public Host {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(m_);
    events_.emplace_back(std::string(event), payload);
  }
  void post_main(std::function<void()> fn) override { fn(); }
  void quit(int code) override { quit_code_ = code; }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(m_);
    return events_;
  }
  int quit_code() const { return quit_code_; }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<std::string, Json>> events_;
  int quit_code_ = -1;
};

}  // namespace platform
