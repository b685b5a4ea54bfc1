// Installing the application's update: the before-update backup, the download with its progress events, the
// signature test over the whole package before any of it is written, the elevated install of a private copy,
// and the start of the installed program in place of this one. Error keys: "update.busy",
// "update.nothing_to_install", "update.backup_failed", "update.install_failed".
#pragma once

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "records/releases.hpp"

struct AppState;
class Dispatcher;

namespace releases {

inline constexpr std::uint64_t k_update_request_timeout_secs = 600;
inline constexpr std::chrono::seconds k_update_time_limit{630};
inline constexpr std::uint64_t k_update_package_limit = 512ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds k_progress_interval{250};

// The progress events of one download: a chunk is reported when it reaches the announced length, when nothing was
// reported yet, or when the interval has passed since the last report. Not thread-safe (one download's thread).
class ProgressReporter {
 public:
  ProgressReporter(std::function<void(const records::DownloadProgress&)> send,
                   std::function<clocks::MonoTime()> now = clocks::mono_now)
      : send_(std::move(send)), now_(std::move(now)) {}

  void chunk(std::uint64_t length, std::optional<std::uint64_t> total);

 private:
  std::function<void(const records::DownloadProgress&)> send_;
  std::function<clocks::MonoTime()> now_;
  std::uint64_t downloaded_ = 0;
  std::optional<clocks::MonoTime> last_;
};

// "lumivane_<safe version>_amd64.deb"
std::string package_file_name(std::string_view version);

// What one install needs of the pending update and the peers.
struct PackageJob {
  std::string version;
  std::string url;
  std::string signature_b64;  // the whole signature file's text, Base64
  std::string update_pubkey;  // the whole public-key file, Base64
  std::optional<std::string> ca_pem;
  std::vector<std::string> elevate;
  std::filesystem::path private_parent;  // the fresh private folder is made in it
};

// Downloads the package, sending its progress. The failure text is for the log ("timed out" when the deadline of
// the program clock passed). Blocking: the network pool.
Result<std::string> download_package_blocking(const PackageJob& job, ProgressReporter& progress,
                                              clocks::MonoTime deadline);

// Tests the signature over the whole bytes before any of them is written, writes them to a fresh private folder
// and runs the package manager on that file through the elevation runner, for what is left until the deadline;
// the copy is removed afterwards. Success for exit code 0. Blocking: the blocking pool.
Status install_package_blocking(const PackageJob& job, std::string_view bytes, clocks::MonoTime deadline);

void register_install_command(Dispatcher& d);

}  // namespace releases
