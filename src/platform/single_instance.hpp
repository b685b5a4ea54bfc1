// One running instance per user: a lock file and a Unix socket. A second start asks the first to show its
// window and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

class SingleInstance {
 public:
  // Takes the lock in `dir`. When another instance holds it, tells that instance to show itself and gives
  // nullptr. `on_show` runs on a listener thread each time a later start knocks.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& dir, std::function<void()> on_show);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // True when acquire() found the lock busy and the knock was sent (or tried).
  static bool last_was_second() { return second_; }

 private:
  SingleInstance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void()> on_show_;
  std::unique_ptr<std::thread> thread_;
  static inline bool second_ = false;
};

}  // namespace platform
