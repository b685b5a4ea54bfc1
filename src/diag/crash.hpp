// Crash reports: "crash-<unix seconds>.txt" in the log folder with the time, what failed, the stack and the last
// log lines; the 20 newest are kept. The "crash-seen" marker remembers what the user acknowledged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

class Dispatcher;

namespace diag {

struct CrashReport {
  std::int64_t stamp;
  std::filesystem::path path;
};

// Installs the crash hook for the process (terminate handler, fatal signals, and the runtime's failure
// reporter for exceptions that escape a command, task or worker) and keeps the 20 newest reports. Called by
// start_log. A fatal signal's report is written inside the handler with async-signal-safe calls only: the path
// is prepared here, the stack comes from backtrace_symbols_fd and the last lines from the log's fixed ring.
void install_crash_hook(const std::filesystem::path& log_dir);

// Writes a report for `description` into `folder` and keeps the 20 newest. Never throws.
void write_crash_report(const std::filesystem::path& folder, std::string_view description);
// Writes a report through the installed hook; does nothing when no hook is installed (no log this run).
void report_crash(std::string_view description);

// The parts of write_crash_report with the moment, the stack and the log lines given, for tests.
// Writes "crash-<seconds of when>.txt" (0600), replacing a report of the same second, then keeps the 20 newest.
// Answers the report's path (also when it could not be written).
std::filesystem::path write_crash_report(const std::filesystem::path& folder, std::string_view description,
                                         std::chrono::system_clock::time_point when, std::string_view stack,
                                         const std::optional<std::vector<std::string>>& log_lines);
// The report's text: the time line, the masked description, the stack and "Last log lines:" with the lines.
std::string crash_report_text(std::chrono::system_clock::time_point when, std::string_view description,
                              std::string_view stack, const std::optional<std::vector<std::string>>& log_lines);
// RFC 3339 in UTC with "+00:00" and a fraction of 3, 6 or 9 digits (none when the second is whole).
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
// The stamp of a file name when the name is that of a crash report: "crash-" + a signed 64-bit decimal + ".txt".
std::optional<std::int64_t> crash_stamp(std::string_view file_name);

// Crash reports in the folder, newest first; an unreadable folder gives none.
std::vector<CrashReport> list_crash_reports(const std::filesystem::path& folder);
// Whether a report newer than the acknowledged one exists.
bool crash_unseen(const std::filesystem::path& folder);
// Writes the newest stamp (or 0) to "crash-seen"; "diag.failed" when that fails.
Status mark_crash_seen(const std::filesystem::path& folder);

// diag_state, diag_crash_seen.
void register_commands(Dispatcher& d);

}  // namespace diag
