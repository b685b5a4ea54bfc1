// The log: masking, line format, the logger state with its rotation, and the process-wide instance.
#include "diag/log.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "diag/crash.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace diag {

namespace {

// The process-wide logger: published once by start_log and kept until the process ends.
std::atomic<Logger*> g_logger{nullptr};

// The kept lines: a ring of fixed slots, filled at log time. A slot's length is zero while it is being written,
// so a reader (the fatal-signal handler) skips it rather than read half a line.
struct KeptLine {
  std::atomic<std::size_t> len{0};
  char text[k_kept_line_bytes];
};
KeptLine g_kept[k_kept_lines];
std::atomic<std::uint64_t> g_kept_next{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the ring is read in a signal handler");

void keep_line(std::string_view line) {
  KeptLine& slot = g_kept[g_kept_next.fetch_add(1) % k_kept_lines];
  slot.len.store(0, std::memory_order_release);
  const std::size_t n = std::min(line.size(), k_kept_line_bytes - 1);
  std::memcpy(slot.text, line.data(), n);
  slot.len.store(n, std::memory_order_release);
}

bool is_key_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::size_t find_first(std::string_view text, std::size_t from, std::string_view stops) {
  auto at = text.find_first_of(stops, from);
  return at == std::string_view::npos ? text.size() : at;
}

}  // namespace

// ---- masking ---------------------------------------------------------------------------------------------------

std::string redact(std::string_view text) {
  static constexpr std::array<std::string_view, 9> keys = {"password", "passwd",  "token",   "secret", "authorization",
                                                           "bearer",   "cookie", "api_key", "apikey"};
  const std::size_t n = text.size();
  // Only A-Z change, so positions in the copy are positions in the text.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<bool> mask(n, false);
  bool any = false;

  for (std::string_view key : keys) {
    std::size_t pos = 0;
    while (pos < n) {
      const std::size_t occ = lower.find(key, pos);
      if (occ == std::string::npos) break;
      std::size_t k = occ + key.size();
      // "tokens", "password_hash" and the like count as the key.
      while (k < n && is_key_char(static_cast<unsigned char>(lower[k]))) ++k;
      char quote = 0;
      bool separator = false;
      while (k < n) {
        const char c = lower[k];
        if (c == ' ') {
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == ':' || c == '=') {
          separator = true;
        } else {
          break;
        }
        ++k;
      }
      // A header value that begins with the word Bearer needs no separator.
      if (separator || key == "bearer") {
        std::size_t end;
        if (key == "authorization" || key == "cookie") {
          end = find_first(text, k, "\n\r");  // the whole rest of the line, scheme word included
        } else if (quote != 0) {
          const char stops[] = {quote, '\n', '\r', '\0'};
          end = find_first(text, k, stops);
        } else {
          end = find_first(text, k, "\n\r \"&',;]}");
        }
        for (std::size_t i = k; i < end; ++i) mask[i] = true;
        if (end > k) any = true;
      }
      pos = std::max(occ + key.size(), k);
    }
  }

  if (!any) return std::string(text);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    if (!mask[i]) {
      out += text[i++];
      continue;
    }
    out += "***";
    while (i < n && mask[i]) ++i;
  }
  return out;
}

std::string tail_lines(std::string_view text) {
  constexpr std::size_t keep = 2000;
  // Walk back over line feeds: the piece after the keep-th line feed from the end starts the answer.
  std::size_t seen = 0;
  for (std::size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == '\n' && ++seen == keep) return std::string(text.substr(i));
  }
  return std::string(text);
}

// ---- line format -----------------------------------------------------------------------------------------------

std::string format_line(std::chrono::system_clock::time_point when, std::string_view level, std::string_view message) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(when);
  const auto day = floor<days>(secs);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(secs - day);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  std::string line(stamp);
  line += ' ';
  line += level;
  line += ' ';
  line += redact(message);
  return line;
}

// ---- the logger state ------------------------------------------------------------------------------------------

Logger::Logger(std::filesystem::path folder) : folder_(std::move(folder)) { open_log_file(); }

void Logger::open_log_file() {
  file_.reset();
  file_ = platform::AppendFile::open(folder_ / "lumivane.log");
  size_ = 0;
  if (file_) size_ = file_->size().value_or(0);
}

void Logger::rotate() {
  std::error_code ec;
  file_.reset();
  auto numbered = [this](int i) { return folder_ / ("lumivane." + std::to_string(i) + ".log"); };
  // Each step may fail (a file is missing, or held elsewhere); the sequence still runs to its end.
  std::filesystem::remove(numbered(kept_files), ec);
  for (int i = kept_files - 1; i >= 1; --i) std::filesystem::rename(numbered(i), numbered(i + 1), ec);
  std::filesystem::rename(folder_ / "lumivane.log", numbered(1), ec);
  open_log_file();
}

void Logger::write(std::string_view line) {
  if (broken_) return;
  try {
    with_lock([&] {
      if (recent_.size() >= max_recent) recent_.pop_front();
      recent_.emplace_back(line);
      // Writing the line and its line end would take the file beyond rotate_at.
      if (size_ + line.size() >= rotate_at) rotate();
      if (file_) {
        std::string bytes;
        bytes.reserve(line.size() + 1);
        bytes.append(line);
        bytes += '\n';
        if (file_->write_all(bytes)) size_ += bytes.size();
      }
    });
  } catch (...) {
    // with_lock marked the lock broken; the log goes on on standard error only.
  }
}

std::vector<std::string> Logger::recent_lines() {
  std::vector<std::string> out;
  if (broken_) return out;
  try {
    with_lock([&] { out.assign(recent_.begin(), recent_.end()); });
  } catch (...) {
    out.clear();
  }
  return out;
}

std::optional<std::vector<std::string>> Logger::try_recent_lines() {
  // A thread that fails while holding the lock must not wait for itself; try_lock on a mutex the caller owns is
  // not allowed, so that case is answered here.
  if (broken_ || owner_.load() == std::this_thread::get_id()) return std::nullopt;
  std::unique_lock lock(m_, std::try_to_lock);
  if (!lock.owns_lock() || broken_) return std::nullopt;
  try {
    return std::vector<std::string>(recent_.begin(), recent_.end());
  } catch (...) {
    return std::nullopt;
  }
}

std::uint64_t Logger::size() {
  std::lock_guard lock(m_);
  return size_;
}

bool Logger::has_file() {
  std::lock_guard lock(m_);
  return file_.has_value();
}

// ---- the process-wide log --------------------------------------------------------------------------------------

void start_log(const std::optional<std::filesystem::path>& log_dir, std::string_view product, std::string_view version) {
  if (!log_dir || g_logger.load() != nullptr) return;
  if (!platform::make_private_dir(*log_dir)) return;
  auto* logger = new Logger(*log_dir);  // never torn down
  Logger* expected = nullptr;
  if (!g_logger.compare_exchange_strong(expected, logger)) {
    delete logger;  // another start_log won
    return;
  }
  install_crash_hook(*log_dir);
  std::string line(product);
  line += ' ';
  line += version;
  line += " started on ";
  line += platform::system_name();
  line += ' ';
  line += platform::system_arch();
  info(line);
}

void log(std::string_view level, std::string_view message) {
  try {
    std::string line = format_line(std::chrono::system_clock::now(), level, message);
    line += '\n';
    // Before the lock, so that a stuck holder never silences standard error; a missing console is no failure.
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
    line.pop_back();
    if (Logger* logger = g_logger.load()) {
      keep_line(line);
      logger->write(line);
    }
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller goes on.
  }
}

std::optional<std::filesystem::path> log_folder() {
  if (Logger* logger = g_logger.load()) return logger->folder();
  return std::nullopt;
}

std::vector<std::string> recent_lines() {
  if (Logger* logger = g_logger.load()) return logger->recent_lines();
  return {};
}

std::optional<std::vector<std::string>> try_recent_lines() {
  if (Logger* logger = g_logger.load()) return logger->try_recent_lines();
  return std::nullopt;
}

void for_each_kept_line(void (*fn)(std::string_view line, void* ctx), void* ctx) {
  const std::uint64_t end = g_kept_next.load(std::memory_order_acquire);
  const std::uint64_t begin = end > k_kept_lines ? end - k_kept_lines : 0;
  for (std::uint64_t i = begin; i < end; ++i) {
    const KeptLine& slot = g_kept[i % k_kept_lines];
    const std::size_t n = slot.len.load(std::memory_order_acquire);
    if (n > 0) fn(std::string_view(slot.text, n), ctx);
  }
}

std::optional<std::vector<std::string>> kept_lines() {
  if (g_logger.load() == nullptr) return std::nullopt;
  std::vector<std::string> out;
  auto add = [](std::string_view line, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->emplace_back(line); };
  for_each_kept_line(add, &out);
  return out;
}

}  // namespace diag
