// Crash reports: the hook on every fatal path, the report file, retention, and the acknowledged-crash marker.
#include "diag/crash.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/runtime.hpp"
#include "diag/log.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace diag {

namespace {

constexpr std::size_t kKeptReports = 20;

// The folder of the installed hook; set once, never freed.
std::atomic<const std::filesystem::path*> g_crash_folder{nullptr};
// The same folder as a NUL-terminated path for the fatal-signal handler, which may not allocate.
char g_signal_folder[4096];
std::terminate_handler g_previous_terminate = nullptr;
// Set once a terminate is being reported: the abort that follows it must not write a second, poorer report over
// the first one (same second, same name).
std::atomic<bool> g_terminating{false};

// Text built in a fixed buffer, without allocating: the fatal-signal handler's only kind of string.
template <std::size_t N>
struct FixedText {
  char text[N];
  std::size_t len = 0;
  void add(std::string_view s) {
    for (char c : s) {
      if (len + 1 >= N) break;
      text[len++] = c;
    }
    text[len] = '\0';
  }
  // The decimal digits of v, at least `width` of them (zeros in front).
  void add_number(std::uint64_t v, int width = 1) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < width && n < 20) digits[n++] = '0';
    while (n > 0) add(std::string_view(&digits[--n], 1));
  }
  void add_signed(std::int64_t v) {
    if (v < 0) {
      add("-");
      add_number(static_cast<std::uint64_t>(-(v + 1)) + 1);
    } else {
      add_number(static_cast<std::uint64_t>(v));
    }
  }
  std::string_view view() const { return {text, len}; }
};

// RFC 3339 in UTC with "+00:00" and a fraction of 3, 6 or 9 digits (none when the second is whole), by arithmetic
// alone so that the fatal-signal handler can use it.
template <std::size_t N>
void add_rfc3339(FixedText<N>& out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(when);
  const auto nanos = duration_cast<nanoseconds>(when - secs).count();
  const auto day = floor<days>(secs);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(secs - day);
  const int y = static_cast<int>(date.year());
  if (y < 0) out.add("-");
  out.add_number(static_cast<std::uint64_t>(y < 0 ? -y : y), 4);
  out.add("-");
  out.add_number(static_cast<unsigned>(date.month()), 2);
  out.add("-");
  out.add_number(static_cast<unsigned>(date.day()), 2);
  out.add("T");
  out.add_number(static_cast<std::uint64_t>(time.hours().count()), 2);
  out.add(":");
  out.add_number(static_cast<std::uint64_t>(time.minutes().count()), 2);
  out.add(":");
  out.add_number(static_cast<std::uint64_t>(time.seconds().count()), 2);
  // The fewest of 3, 6 or 9 digits that hold the fraction exactly.
  if (nanos != 0) {
    out.add(".");
    if (nanos % 1'000'000 == 0) {
      out.add_number(static_cast<std::uint64_t>(nanos / 1'000'000), 3);
    } else if (nanos % 1'000 == 0) {
      out.add_number(static_cast<std::uint64_t>(nanos / 1'000), 6);
    } else {
      out.add_number(static_cast<std::uint64_t>(nanos), 9);
    }
  }
  out.add("+00:00");
}

constexpr std::string_view k_first_words = "Lumivane crashed at ";
constexpr std::string_view k_last_lines_heading = "Last log lines:\n";

void write_kept_line(std::string_view line, void* fd) {
  (void)platform::write_all(*static_cast<int*>(fd), line);
  (void)platform::write_all(*static_cast<int*>(fd), "\n");
}

// The report of a fatal signal, written from inside its handler: a descriptor opened on the path prepared at
// install, the stack straight from backtrace_symbols_fd, the kept log lines from their fixed ring. Nothing here
// allocates or locks, so a crash inside malloc still ends. Retention runs at the next start.
void report_fatal_signal(const char* description) {
  if (g_terminating.load()) return;  // the terminate hook has written this crash's report
  if (g_signal_folder[0] == '\0') return;
  const auto now = std::chrono::system_clock::now();
  FixedText<sizeof g_signal_folder + 64> path;
  path.add(g_signal_folder);
  path.add("/crash-");
  path.add_signed(std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count());
  path.add(".txt");
  int fd = platform::open_private_raw(path.text);
  if (fd < 0) return;
  FixedText<512> head;
  head.add(k_first_words);
  add_rfc3339(head, now);
  head.add("\n\n");
  head.add(description);
  head.add("\n\n");
  (void)platform::write_all(fd, head.view());
  platform::write_stack_trace(fd);  // one frame a line, each with its line end
  (void)platform::write_all(fd, "\n");
  (void)platform::write_all(fd, k_last_lines_heading);
  for_each_kept_line(&write_kept_line, &fd);
  platform::close_raw(fd);
}

void keep_newest_reports(const std::filesystem::path& folder) {
  auto reports = list_crash_reports(folder);
  for (std::size_t i = kKeptReports; i < reports.size(); ++i) {
    std::error_code ec;
    std::filesystem::remove(reports[i].path, ec);
  }
}

// An optional "+" or "-" followed by digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes "-" but not "+".
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::int64_t seen_stamp(const std::filesystem::path& folder) {
  std::ifstream in(folder / "crash-seen", std::ios::binary);
  if (!in) return 0;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return 0;
  std::string_view v(text);
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  return parse_i64(v).value_or(0);
}

std::string terminate_description() {
  std::ostringstream where;
  where << "terminate on thread " << std::this_thread::get_id() << ": ";
  if (auto ep = std::current_exception()) return where.str() + "uncaught exception " + rt::describe(ep);
  return where.str() + "terminate called without an active exception";
}

[[noreturn]] void on_terminate() {
  g_terminating = true;
  if (const auto* folder = g_crash_folder.load()) {
    try {
      write_crash_report(*folder, terminate_description());
    } catch (...) {
    }
  }
  // The previous handler prints the error and aborts.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::optional<std::int64_t> crash_stamp(std::string_view name) {
  constexpr std::string_view prefix = "crash-";
  constexpr std::string_view suffix = ".txt";
  if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
  return parse_i64(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  FixedText<64> text;
  add_rfc3339(text, when);
  return std::string(text.view());
}

std::string crash_report_text(std::chrono::system_clock::time_point when, std::string_view description,
                              std::string_view stack, const std::optional<std::vector<std::string>>& log_lines) {
  std::string text = std::string(k_first_words) + rfc3339_utc(when) + "\n\n";
  text += redact(description);
  text += "\n\n";
  text += stack;
  text += "\n\n";
  text += k_last_lines_heading;
  if (log_lines) {
    for (const auto& line : *log_lines) {
      text += line;
      text += '\n';
    }
  }
  return text;
}

std::filesystem::path write_crash_report(const std::filesystem::path& folder, std::string_view description,
                                         std::chrono::system_clock::time_point when, std::string_view stack,
                                         const std::optional<std::vector<std::string>>& log_lines) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
  auto path = folder / ("crash-" + std::to_string(static_cast<std::int64_t>(secs)) + ".txt");
  // A report that cannot be written is dropped; retention runs all the same.
  (void)platform::write_private_file(path, crash_report_text(when, description, stack, log_lines));
  keep_newest_reports(folder);
  return path;
}

void write_crash_report(const std::filesystem::path& folder, std::string_view description) {
  try {
    // The kept lines, not the logger's: this thread may be the one holding the log lock.
    auto lines = kept_lines();
    (void)write_crash_report(folder, description, std::chrono::system_clock::now(), platform::stack_trace(), lines);
  } catch (...) {
    // Out of memory while failing already: nothing more can be done here.
  }
}

void report_crash(std::string_view description) {
  if (const auto* folder = g_crash_folder.load()) write_crash_report(*folder, description);
}

void install_crash_hook(const std::filesystem::path& log_dir) {
  const std::filesystem::path* expected = nullptr;
  auto* folder = new std::filesystem::path(log_dir);  // lives until the process ends
  if (!g_crash_folder.compare_exchange_strong(expected, folder)) {
    delete folder;  // installed once per process
    return;
  }
  const std::string& native = folder->native();
  if (native.size() < sizeof g_signal_folder) std::memcpy(g_signal_folder, native.c_str(), native.size() + 1);
  // Reports written from a signal handler leave retention to this start.
  keep_newest_reports(*folder);
  g_previous_terminate = std::set_terminate(&on_terminate);
  platform::install_fatal_signal_handlers(&report_fatal_signal);
  // An exception escaping a command, task or worker: logged, reported, and the process goes on.
  rt::Runtime::set_failure_reporter([](const std::string& description) {
    error(description);
    report_crash(description);
  });
}

std::vector<CrashReport> list_crash_reports(const std::filesystem::path& folder) {
  std::vector<CrashReport> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (auto stamp = crash_stamp(path.filename().native())) out.push_back(CrashReport{*stamp, path});
  }
  std::stable_sort(out.begin(), out.end(), [](const CrashReport& a, const CrashReport& b) { return a.stamp > b.stamp; });
  return out;
}

bool crash_unseen(const std::filesystem::path& folder) {
  auto reports = list_crash_reports(folder);
  return !reports.empty() && reports.front().stamp > seen_stamp(folder);
}

Status mark_crash_seen(const std::filesystem::path& folder) {
  auto reports = list_crash_reports(folder);
  const std::int64_t newest = reports.empty() ? 0 : reports.front().stamp;
  if (!platform::write_private_file(folder / "crash-seen", std::to_string(newest))) return fail("diag.failed");
  return {};
}

}  // namespace diag
