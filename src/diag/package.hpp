// The diagnostics package: one zip the user saves for support, with "summary.json" (the application, the machine,
// the database's counts and what the front end adds), the log files under "app-logs/", the ten newest crash
// reports under "crashes/" and, when the front end gives it, the tail of the gateway service's log as
// "gateway-service.log". Every text is masked with diag::redact before it is packed.
//
// The archive is built in memory and saved through platform::save_file: a failure at any point leaves a file that
// was already at the chosen path exactly as it was, and never a partial archive.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"

class Dispatcher;

namespace diag {

// The summary's fields in order: app, app_version, os, os_family, arch, os_version, created_at, counts, interface.
struct DiagSummary {
  std::string app;
  std::string app_version;
  std::string os;         // "linux"
  std::string os_family;  // "unix"
  std::string arch;       // uname's machine, e.g. "x86_64"
  std::optional<std::string> os_version;
  std::string created_at;  // RFC 3339 in UTC
  Json counts;             // backup::Counts as JSON, or null
  Json interface;          // as the front end sent it

  Json to_json() const;
};

// The running system: "linux", "unix", the architecture and the os-release name with the kernel release.
DiagSummary describe_system(std::string app, std::string app_version, Json counts, Json interface,
                            std::chrono::system_clock::time_point now);

// The system's name and version ("Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64"); nothing when unknown.
std::optional<std::string> os_version();

// The zip's bytes: entries in order, Deflate at the default level, every entry dated 1980-01-01 00:00:00.
// "diag.failed" when the archive cannot be made.
Result<std::string> package_bytes(const DiagSummary& summary, const std::filesystem::path& log_dir,
                                  const std::optional<std::string>& gateway_log);

// Builds the archive and saves it at `target` (mode 0600, for it holds the logs). "diag.failed" on any failure;
// the target is then untouched.
Status build_package(const std::filesystem::path& target, const DiagSummary& summary,
                     const std::filesystem::path& log_dir, const std::optional<std::string>& gateway_log);

// "lumivane-diagnostics-YYYYMMDD-HHMM.zip" in local time.
std::string default_package_name(std::chrono::system_clock::time_point now);

// diag_save_package: asynchronous, signed-in cashier.
void register_package_commands(Dispatcher& d);

}  // namespace diag
