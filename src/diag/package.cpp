// The diagnostics package: the summary, the zip in memory with libzip, the save, and its command.
#include "diag/package.hpp"

#include <array>
#include <ctime>
#include <deque>
#include <fstream>
#include <sstream>

#include <zip.h>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "backup/backup.hpp"
#include "diag/crash.hpp"
#include "diag/log.hpp"
#include "shell/host_await.hpp"
#include "platform/process.hpp"
#include "platform/save_file.hpp"
#include "base/utf8.hpp"

namespace diag {

namespace {

// Applied to the newest-first list before any report is read, so a report that is then skipped as
// unreadable is not made up for by an older one.
constexpr std::size_t k_max_crash_reports = 10;

// The whole file when it exists and is UTF-8 text; nothing otherwise.
std::optional<std::string> read_text_file(const std::filesystem::path& p) {
  // Binary mode and the UTF-8 check go together: the text is packed as it is on disk, or not at
  // all. One invalid byte leaves the whole file out. An empty file sets only the string stream's
  // failbit, which is not looked at, so it is not taken for a read error.
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(ss).str();
  if (!utf8::valid(text)) return std::nullopt;
  return text;
}

std::string entry_file_name(const std::filesystem::path& p, const char* fallback) {
  auto name = p.filename().string();
  if (name.empty() || !utf8::valid(name)) return fallback;
  return name;
}

// An archive being written to memory. The texts must outlive zip_close, so the archive keeps them.
class MemoryZip {
 public:
  // A failed step leaves archive_ null, which ok() reports; add() and finish() may be called only
  // after ok() gave true.
  MemoryZip() {
    zip_error_init(&error_);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error_);
    if (source_ == nullptr) return;
    zip_source_keep(source_);  // the archive's close would free it; its bytes are read afterwards
    archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error_);
  }
  // Discarding the archive drops its changes without writing and may still touch the sources made
  // over texts_. That is fine here, because members are destroyed only after this body has run.
  ~MemoryZip() {
    if (archive_ != nullptr) zip_discard(archive_);
    if (source_ != nullptr) zip_source_free(source_);
    zip_error_fini(&error_);
  }
  MemoryZip(const MemoryZip&) = delete;
  MemoryZip& operator=(const MemoryZip&) = delete;

  bool ok() const { return archive_ != nullptr; }

  bool add(const std::string& name, std::string text) {
    texts_.push_back(std::move(text));
    const std::string& data = texts_.back();
    // The last argument, 0, tells libzip not to free the buffer. It keeps only the pointer and
    // reads the bytes during zip_close.
    zip_source_t* s = zip_source_buffer(archive_, data.data(), data.size(), 0);
    if (s == nullptr) return false;
    // Without ZIP_FL_OVERWRITE, a name that is already in the archive makes this fail. The archive
    // takes over the source only on success, so the failure branch has to free it.
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(s);
      return false;
    }
    // The index is not negative here, so the cast keeps its value. Level 0 in the compression call
    // below means libzip's default level, not "stored".
    const auto i = static_cast<zip_uint64_t>(index);
    // 1980-01-01 00:00:00, the format's earliest date: the DOS date word is (0 << 9) | (1 << 5) | 1.
    return zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, 0) == 0 && zip_file_set_dostime(archive_, i, 0, 0x21, 0) == 0;
  }

  // Writes the central directory and gives the archive's bytes.
  std::optional<std::string> finish() {
    // The entries are compressed here, out of texts_. A successful close frees the archive, so the
    // pointer must be cleared or the destructor would discard it a second time. After a failed
    // close the archive still exists and is left to the destructor.
    if (zip_close(archive_) != 0) return std::nullopt;
    archive_ = nullptr;
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip marks in `valid` which fields it filled in; without the size bit, st.size means
    // nothing and must not size the buffer.
    if (zip_source_stat(source_, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return std::nullopt;
    if (zip_source_open(source_) != 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    // One read has to deliver the whole archive. A short count is treated like an error, so a cut
    // zip is not handed on.
    const zip_int64_t n = zip_source_read(source_, bytes.data(), st.size);
    zip_source_close(source_);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::nullopt;
    return bytes;
  }

 private:
  zip_error_t error_;
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
  // A deque, because push_back leaves the existing elements where they are. A vector would move
  // the strings when it grows, and libzip's pointers into them would dangle.
  std::deque<std::string> texts_;
};

}  // namespace

Json DiagSummary::to_json() const {
  Json j = Json::object();
  j["app"] = app;
  j["app_version"] = app_version;
  j["os"] = os;
  j["os_family"] = os_family;
  j["arch"] = arch;
  // An unknown version is written as null, so the key is present in each summary.
  j["os_version"] = os_version ? Json(*os_version) : Json(nullptr);
  j["created_at"] = created_at;
  j["counts"] = counts;
  j["interface"] = interface;
  return j;
}

std::optional<std::string> os_version() {
  // Spaces, tabs and line feeds are taken off both ends, so a description made of nothing else
  // counts as unknown. The lossy conversion comes last, because the text goes into JSON, which
  // must be UTF-8.
  auto text = platform::os_description();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) text.erase(0, 1);
  if (text.empty()) return std::nullopt;
  return utf8::lossy(text);
}

// The moment is passed in, not read here, so a caller can fix created_at.
DiagSummary describe_system(std::string app, std::string app_version, Json counts, Json interface,
                            std::chrono::system_clock::time_point now) {
  DiagSummary s;
  s.app = std::move(app);
  s.app_version = std::move(app_version);
  s.os = platform::system_name();
  s.os_family = "unix";
  s.arch = platform::system_arch();
  s.os_version = os_version();
  s.created_at = rfc3339_utc(now);
  s.counts = std::move(counts);
  s.interface = std::move(interface);
  return s;
}

// Packs the summary, the logs from live to oldest, the crash reports from newest to oldest, then
// the gateway text. A file that cannot be read is skipped, but a text that cannot be added fails
// the whole package.
Result<std::string> package_bytes(const DiagSummary& summary, const std::filesystem::path& log_dir,
                                  const std::optional<std::string>& gateway_log) {
  MemoryZip zip;
  if (!zip.ok()) return fail("diag.failed");
  // Masking runs on the finished JSON text, where redact can see the key next to its value:
  // "token": "abc" becomes "token": "***", with the quotes kept.
  if (!zip.add("summary.json", redact(json::dump_pretty(summary.to_json())))) return fail("diag.failed");

  // 0 is the live file, 1 to 5 are the rotated ones. The upper bound has to follow
  // Logger::kept_files.
  for (int i = 0; i <= 5; ++i) {
    const auto file = log_dir / (i == 0 ? std::string("lumivane.log") : "lumivane." + std::to_string(i) + ".log");
    auto text = read_text_file(file);
    if (!text) continue;
    if (!zip.add("app-logs/" + entry_file_name(file, "log.txt"), redact(*text))) return fail("diag.failed");
  }

  auto reports = list_crash_reports(log_dir);
  if (reports.size() > k_max_crash_reports) reports.resize(k_max_crash_reports);
  for (const auto& report : reports) {
    auto text = read_text_file(report.path);
    if (!text) continue;
    if (!zip.add("crashes/" + entry_file_name(report.path, "crash.txt"), redact(*text))) return fail("diag.failed");
  }

  // The cut falls between lines, and redact looks for a value only on its key's own line, so
  // cutting first does not part a key from its value.
  if (gateway_log && !zip.add("gateway-service.log", redact(tail_lines(*gateway_log)))) return fail("diag.failed");

  auto bytes = zip.finish();
  if (!bytes) return fail("diag.failed");
  return std::move(*bytes);
}

// Nothing touches the target until the complete archive is in memory. The cause of a failed save
// goes to the log; the caller gets the one key "diag.failed".
Status build_package(const std::filesystem::path& target, const DiagSummary& summary,
                     const std::filesystem::path& log_dir, const std::optional<std::string>& gateway_log) {
  auto bytes = package_bytes(summary, log_dir, gateway_log);
  if (!bytes) return bytes.error();
  if (auto ok = platform::save_file(target, *bytes, 0600u); !ok) {
    warn("the diagnostics package could not be saved: " + ok.error().key);
    return fail("diag.failed");
  }
  return {};
}

std::string default_package_name(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  // When strftime gives 0 the buffer's content is undefined, so it is emptied. With a four-digit
  // year the stamp takes 13 characters and its terminator, well within 32.
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local) == 0) stamp[0] = '\0';
  return std::string("lumivane-diagnostics-") + stamp + ".zip";
}

namespace {

rt::Task<Reply> diag_save_package(AppState& app, const Args& args) {
  // This pointer leads into args and is read again after the dialog and the count query, so args
  // must outlive the whole task.
  const Json* interface = args.find("interface");
  if (interface == nullptr) co_return args.missing("interface");
  // Two layers: the outer result fails when the argument is unusable, and the optional inside is
  // empty when the front end sent no log.
  auto gateway_log = args.opt_text("gatewayLog");
  if (!gateway_log) co_return gateway_log.error();
  // Checked before the dialog opens, so nobody is asked for a file name only to be refused
  // afterwards.
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (!app.paths.log_dir) co_return fail("diag.failed");
  const std::filesystem::path log_dir = *app.paths.log_dir;

  platform::FileDialog request;
  request.kind = platform::FileDialog::Kind::save;
  request.suggested_name = default_package_name(std::chrono::system_clock::now());
  request.filters.push_back(platform::FileFilter{"Zip", {"zip"}});
  auto answer = co_await shell::ask_file(app, request);
  if (!answer) co_return fail("diag.failed");
  if (!answer->path) co_return Json(nullptr);  // cancelled, or not a local file
  const std::filesystem::path target = *answer->path;
  // Only the reply uses this converted form; saving uses the path's own bytes, which need not be
  // UTF-8.
  const std::string shown = utf8::lossy(target.string());

  // The counts are worth having but not worth failing for: a broken lock or a read error leaves them null.
  Json counts(nullptr);
  if (app.wifi_db) {
    try {
      auto c = co_await app.wifi_db->run([](sql::Db& db) { return backup::read_counts(db); });
      if (c) counts = c->to_json();
    } catch (...) {
    }
  }

  DiagSummary summary = describe_system(app.ctx.product_name, app.ctx.version, std::move(counts), *interface,
                                        std::chrono::system_clock::now());
  const std::optional<std::string>& gateway_text = *gateway_log;
  Status built = fail("diag.failed");
  try {
    // Reading, compressing and saving all block, so they run on a blocking worker. The closure
    // refers to this frame's locals, which stay alive while the task waits here.
    built = co_await rt::run_on(app.runtime.blocking(),
                                [&]() -> Status { return build_package(target, summary, log_dir, gateway_text); });
  } catch (...) {
    built = fail("diag.failed");
  }
  if (!built) co_return built.error();
  info("diagnostics package saved");
  co_return Json(shown);
}

}  // namespace

void register_package_commands(Dispatcher& d) { d.add_async("diag_save_package", diag_save_package); }

}  // namespace diag
