// Installing with the system's permission prompt, and asking the system which program serves a port: programs
// started with an argument vector (never through a shell) and waited for with a time-out, a private copy of
// verified bytes for a program that runs as another user, and the kernel's process and socket tables.
// Every call blocks: run them on a blocking worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace platform {

// How a program that was waited for ended.
struct ProgramExit {
  enum class Kind { exited, timed_out };
  Kind kind = Kind::exited;
  int code = 0;     // the exit code; 128 + the signal's number for a program ended by a signal
  std::string out;  // standard output, when it was asked for
};

struct RunOptions {
  std::chrono::milliseconds timeout{0};
  bool capture_stdout = false;
  // At the time-out: end the program (SIGKILL) or leave it running (a thread of its own then reaps it).
  bool kill_on_timeout = true;
  std::size_t max_output = 64 * 1024;  // standard output beyond this is read and dropped
};

// Starts argv[0] (looked up on PATH unless it holds a "/") with standard input from /dev/null and standard error
// dropped, and waits until it ends or the time-out passes. The error is the system's text when it cannot start.
Result<ProgramExit> run_and_wait(const std::vector<std::string>& argv, const RunOptions& options);

// A copy of bytes in a fresh owner-only folder, for a program started as another user: the folder is made with
// mkdtemp (0700) inside `parent`, the file created anew (0600), written, flushed to the disk, read back through
// the same descriptor and hashed, then made read-only (0400). Nobody but this user can swap it between the check
// and the run. The folder and the file are removed when the copy is destroyed.
class PrivateCopy {
 public:
  // The error is the failing step's system text.
  static Result<PrivateCopy> make(const std::filesystem::path& parent, const std::string& file_name,
                                  std::string_view bytes);
  PrivateCopy(PrivateCopy&& other) noexcept;
  PrivateCopy& operator=(PrivateCopy&&) = delete;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  ~PrivateCopy();

  const std::filesystem::path& file() const { return file_; }
  // SHA-256 (lower-case hexadecimal) of the bytes read back from the file after it was flushed.
  const std::string& reread_sha256() const { return reread_sha256_; }

 private:
  PrivateCopy() = default;
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::string reread_sha256_;
};

// The effective uid of process `pid`, from `<proc_root>/<pid>/status`; none when it cannot be read.
std::optional<std::uint32_t> process_uid(const std::filesystem::path& proc_root, std::uint32_t pid);

// The owners (uids) of every listening TCP socket on `port`, IPv4 and IPv6, from `<proc_root>/net/tcp` and
// `<proc_root>/net/tcp6`; none when either table cannot be read or a row cannot be understood.
std::optional<std::vector<std::uint32_t>> tcp_listener_uids(const std::filesystem::path& proc_root, std::uint16_t port);

}  // namespace platform
