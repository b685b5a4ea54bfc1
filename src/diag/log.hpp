// The log: one line per event to standard error, a tail of the last 200 lines in memory, and the rotating file
// lumivane.log (5 MiB, five older files). Secret-looking values are masked before anything is written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"

namespace diag {

// Sets up the logger once per process: creates `log_dir`, opens the live file, installs the crash hook and
// writes the start line "<product> <version> started on <system> <arch>". Without a folder, or when it cannot be
// created, the run has no log file and no crash hook. A second call changes nothing.
void start_log(const std::optional<std::filesystem::path>& log_dir, std::string_view product, std::string_view version);

// Writes one line; never fails; any thread.
void log(std::string_view level, std::string_view message);
inline void info(std::string_view m) { log("INFO", m); }
inline void warn(std::string_view m) { log("WARN", m); }
inline void error(std::string_view m) { log("ERROR", m); }

// Masks the values of secret-looking keys with "***".
std::string redact(std::string_view text);
// The last 2000 lines of a text.
std::string tail_lines(std::string_view text);

// The log folder once start_log succeeded.
std::optional<std::filesystem::path> log_folder();
// A copy of the recent lines, oldest first (waits for the log lock).
std::vector<std::string> recent_lines();
// Tries the log lock without waiting; nothing when busy, broken or no logger.
std::optional<std::vector<std::string>> try_recent_lines();

// The last lines for crash reports, kept at log time in a fixed ring that a signal handler may read: the last
// k_kept_lines lines since start_log, each cut to k_kept_line_bytes - 1 bytes.
inline constexpr std::size_t k_kept_lines = 200;
inline constexpr std::size_t k_kept_line_bytes = 512;
// Calls fn with each kept line, oldest first. Async-signal-safe: no lock, no allocation; a line being logged at
// that moment by another thread may come out torn or be left out.
void for_each_kept_line(void (*fn)(std::string_view line, void* ctx), void* ctx);
// A copy of the kept lines; nothing when no logger was started.
std::optional<std::vector<std::string>> kept_lines();

// "<UTC time %Y-%m-%dT%H:%M:%SZ> <level> <masked message>": the form of every log line, without its line end.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view level, std::string_view message);

// For tests: a logger state over `folder` that is not published process-wide.
// The logger state is the live file, the recent lines and the file's size, behind the log lock. start_log
// publishes one for the process and never tears it down.
class Logger {
 public:
  static constexpr std::size_t max_recent = 200;
  static constexpr std::uint64_t rotate_at = 5'242'880;  // the live file never grows beyond this
  static constexpr int kept_files = 5;                   // lumivane.1.log (newest) .. lumivane.5.log

  // Opens (creating) folder/lumivane.log. A file that cannot be opened leaves the logger without one; lines then
  // reach only the recent lines until a rotation opens it again.
  explicit Logger(std::filesystem::path folder);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Appends a formatted line (no line end) under the log lock: recent lines, rotation, file. Never fails; after
  // the lock broke it does nothing.
  void write(std::string_view line);

  const std::filesystem::path& folder() const { return folder_; }
  // Waits for the lock; nothing once it broke.
  std::vector<std::string> recent_lines();
  // Never waits: nothing when the lock is busy (also when the calling thread holds it) or broken.
  std::optional<std::vector<std::string>> try_recent_lines();
  // The live file's size as the logger knows it, and whether a live file is open.
  std::uint64_t size();
  bool has_file();
  bool broken() const { return broken_.load(); }

  // Runs fn under the log lock. An exception escaping fn marks the lock broken (its holder died) and goes on.
  template <class F>
  void with_lock(F&& fn) {
    std::lock_guard lock(m_);
    owner_ = std::this_thread::get_id();
    try {
      fn();
    } catch (...) {
      broken_ = true;
      owner_ = std::thread::id();
      throw;
    }
    owner_ = std::thread::id();
  }

 private:
  void open_log_file();  // lock held
  void rotate();         // lock held

  std::mutex m_;
  std::atomic<std::thread::id> owner_{};
  std::atomic<bool> broken_{false};
  std::optional<platform::AppendFile> file_;
  std::filesystem::path folder_;
  std::deque<std::string> recent_;
  std::uint64_t size_ = 0;
};

}  // namespace diag
