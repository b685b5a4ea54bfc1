// Making backups, the overview, the second folder and the daily backup.
#include "backup/backup.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include <date/date.h>

#include "app/app_state.hpp"
#include "backup/archive.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "diag/log.hpp"
#include "platform/durable.hpp"
#include "wifi/settings.hpp"

namespace backup {

namespace fs = std::filesystem;

namespace {

// Two kv entries carry the state that outlives a run. The first holds the second folder's path,
// with the empty text meaning none. The second holds the business date of the last daily backup
// that succeeded.
constexpr std::string_view k_second_dir_key = "backup_second_dir";
constexpr std::string_view k_last_daily_key = "backup_last_daily";
// Both spans are measured on the monotonic clock, so setting the wall clock neither shortens nor
// stretches them.
constexpr auto k_daily_gate = std::chrono::seconds(60);
constexpr auto k_daily_hold_off = std::chrono::seconds(1800);

// A statement that gives no row or NULL counts as 0; only a database error is passed on.
Result<std::int64_t> count(sql::Db& db, std::string_view statement) {
  auto v = sql::query_i64(db, statement);
  if (!v) return v.error();
  return v->value_or(0);
}

// substr clamps to the length of `s`, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Deletes the snapshot (and its companions) when the backup that made it ends, however it ends.
struct SnapshotGuard {
  fs::path path;
  ~SnapshotGuard() { remove_database_file(path); }
};

// Snapshots (with their compressed ".deflate" copies) and unfinished archives of a run that ended midway; the zip
// library that wrote archives before named its temporary files after the ".part" file with a random suffix.
void remove_leftovers(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const bool snapshot = starts_with(name, ".snapshot-") && name.find(".sqlite") != std::string::npos;
    const bool part = starts_with(name, ".") && name.find(".qxgm.part") != std::string::npos;
    if (!snapshot && !part) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

// The selection begins with the backups folder, compared component by component as written.
bool inside_as_written(const fs::path& selection, const fs::path& backups) {
  auto s = selection.begin();
  for (auto b = backups.begin(); b != backups.end(); ++b, ++s) {
    if (b->empty()) continue;  // a trailing separator
    if (s == selection.end() || *s != *b) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%F" gives YYYY-MM-DD, the same text that is stored under the last-daily key and compared with
// it.
std::string date_text(business_day::Date d) { return date::format("%F", date::sys_days(d)); }

}  // namespace

Result<Counts> read_counts(sql::Db& db) {
  Counts c;
  auto members = count(db, "SELECT COUNT(*) FROM members");
  if (!members) return members.error();
  c.members = *members;
  auto vouchers = count(db, "SELECT COUNT(*) FROM tickets");
  if (!vouchers) return vouchers.error();
  c.vouchers = *vouchers;
  auto rows = count(db, "SELECT COUNT(*) FROM wifi_ledger");
  if (!rows) return rows.error();
  c.ledger_rows = *rows;
  // Sales add and every other kind subtracts: a sale of 500 and another row of 200 give 300.
  // COALESCE turns the NULL that SUM gives for an empty ledger into 0.
  auto total = count(db,
                     "SELECT COALESCE(SUM(CASE WHEN kind = 'sale' THEN amount_minor ELSE -amount_minor END), 0) "
                     "FROM wifi_ledger");
  if (!total) return total.error();
  c.ledger_total_minor = *total;
  return c;
}

bool has_room(const FreeSpace& free_space, const fs::path& folder, std::uint64_t needed) {
  // The folder may not exist yet (the first backup makes it): its disk is that of the nearest parent that does.
  fs::path existing = folder;
  std::error_code ec;
  while (!existing.empty() && !fs::exists(existing, ec)) {
    // The root is its own parent, so without this test the climb would never end when even the
    // root cannot be confirmed to exist.
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  const auto available = free_space(existing);
  if (!available) return true;
  constexpr std::uint64_t k_most = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping: a sum that overflowed would come out small and pass the
  // comparison below.
  const std::uint64_t wanted = needed > k_most - k_room_margin ? k_most : needed + k_room_margin;
  if (*available >= wanted) return true;
  diag::warn("backup: not enough free disk space: " + std::to_string(wanted) + " bytes needed (" +
             std::to_string(needed) + " and " + std::to_string(k_room_margin) + " kept free for the database), " +
             std::to_string(*available) + " bytes free");
  return false;
}

std::uint64_t backup_room(std::uint64_t database_bytes) {
  // Deflate's worst case over 1 MiB blocks: a thousandth more, a few bytes per block; and the manifest and the
  // zip records, well under 64 KiB each. The strip's VACUUM, which may write a copy of the snapshot into the
  // temporary folder, takes no more than the two files after it.
  const std::uint64_t packed = database_bytes + database_bytes / 1000 + ((database_bytes >> 20) + 1) * 256;
  const std::uint64_t archive = packed + (std::uint64_t{128} << 10);
  return database_bytes + packed + archive;
}

// VACUUM INTO does not copy free pages, so they are subtracted: 1000 pages with 200 free at 4096
// bytes give 800 * 4096 = 3276800. Negative figures are clamped to 0 before the casts, which would
// otherwise turn them into huge unsigned values.
Result<std::uint64_t> snapshot_bytes(sql::Db& db) {
  auto pages = sql::query_i64(db, "PRAGMA page_count");
  if (!pages) return pages.error();
  auto unused = sql::query_i64(db, "PRAGMA freelist_count");
  if (!unused) return unused.error();
  auto size = sql::query_i64(db, "PRAGMA page_size");
  if (!size) return size.error();
  const std::int64_t used = std::max<std::int64_t>(pages->value_or(0) - unused->value_or(0), 0);
  return static_cast<std::uint64_t>(used) * static_cast<std::uint64_t>(std::max<std::int64_t>(size->value_or(0), 0));
}

Result<std::shared_ptr<BackupState>> init(AppState& app) {
  if (!app.paths.data_dir) return fail("the data folder cannot be determined (HOME and XDG_DATA_HOME are unset)");
  if (!app.wifi_db) return fail("database unavailable");
  // The state keeps references to the database and the runtime, not copies, so both must outlive
  // it.
  auto state = std::make_shared<BackupState>(*app.paths.data_dir, app.ctx.version, *app.wifi_db, app.runtime);
  std::error_code ec;
  // Clearing is best effort: an error here or in the next call does not stop the state from being
  // created.
  fs::remove_all(state->work_dir, ec);
  remove_leftovers(state->backups_dir);
  return state;
}

Result<BackupEntry> write_archive(BackupState& state, const fs::path& snapshot, BackupKind kind) {
  // Declared before the first step that can fail, so that every return below, early or not,
  // deletes the snapshot.
  SnapshotGuard guard{snapshot};
  if (!strip_snapshot(snapshot)) return fail("backup.failed");
  auto manifest = describe_snapshot(snapshot, kind, state.app_version, state.clock.wall_secs());
  if (!manifest) return fail("backup.failed");
  std::error_code ec;
  fs::create_directories(state.backups_dir, ec);
  if (ec) return fail("backup.failed");
  // The stamp in the name comes from the manifest's own time, not from a second reading of the
  // clock, so the two agree.
  const std::string name = unique_name(state.backups_dir, file_name(kind, manifest->created_at, state.clock.zone()));
  // The archive is built under a hidden name ending in ".part", which the listing skips because of
  // its extension. The rename stays within one folder, so the final name appears only once the
  // archive is complete.
  const fs::path part = state.backups_dir / ("." + name + ".part");
  const fs::path target = state.backups_dir / name;
  bool written = static_cast<bool>(write_zip(snapshot, *manifest, part));
  if (written) {
    fs::rename(part, target, ec);
    written = !ec;
  }
  if (!written) {
    fs::remove(part, ec);
    return fail("backup.failed");
  }
  platform::sync_folder(state.backups_dir);
  // Old archives go only after the new one stands under its final name; a failed backup therefore
  // costs none of them.
  prune(state.backups_dir, kind, name);
  const auto bytes = fs::file_size(target, ec);
  if (ec) return fail("backup.failed");
  BackupEntry entry;
  entry.name = name;
  entry.bytes = bytes;
  entry.manifest = std::move(*manifest);
  return entry;
}

// Runs in three steps: measure the database, copy it into a snapshot, then build the archive. The
// live database's lock is held for the first two only, so the slow compression does not hold up
// other users of the database. The caller must hold `backup_lock`.
Result<BackupEntry> backup_now_blocking(BackupState& state, BackupKind kind) {
  // Nothing is written unless the disk has room for all of it: a backup must never take the room the desk's
  // own writes need.
  auto measure = [](sql::Db& db) -> Result<std::uint64_t> {
    auto bytes = snapshot_bytes(db);
    if (!bytes) return fail("backup.failed");
    return bytes;
  };
  // The lock is released between measuring and copying, so the size is an estimate that the
  // database may outgrow before the copy starts.
  auto bytes = state.db.with_lock<Result<std::uint64_t>>(measure);
  if (!bytes) return bytes.error();
  if (!has_room(state.free_space, state.backups_dir, backup_room(*bytes))) return fail("backup.failed");
  std::error_code ec;
  fs::create_directories(state.backups_dir, ec);
  if (ec) return fail("backup.failed");
  const fs::path snapshot = state.backups_dir / (".snapshot-" + uuid::v4() + ".sqlite");
  // A copy that failed (a disk that filled after all) is removed before the lock goes, so that the sales waiting
  // for it find the room it took free again.
  auto copy = [&snapshot](sql::Db& db) -> Status {
    auto copied = vacuum_into(db, snapshot);
    if (!copied) remove_database_file(snapshot);
    return copied;
  };
  auto copied = state.db.with_lock<Status>(copy);
  if (!copied) {
    remove_database_file(snapshot);
    return copied.error();
  }
  // From here the snapshot belongs to write_archive, which deletes it whatever the outcome.
  auto entry = write_archive(state, snapshot, kind);
  if (!entry) return entry.error();

  if (kind == BackupKind::daily) {
    // Trouble with the second folder never fails the backup, since the archive already exists in
    // the first. It is kept in `second_error`, which the overview shows until a later copy
    // succeeds or the folder is chosen again or cleared.
    if (auto second = second_dir(state)) {
      // The second folder may share the store's disk: the copy goes only where it leaves the margin free.
      auto copied_there = has_room(state.free_space, *second, entry->bytes)
                              ? copy_to_second_dir(state.backups_dir, *second, entry->name)
                              : Status{fail("backup.second_unwritable")};
      if (copied_there) prune(*second, BackupKind::daily, entry->name);
      // Taken only after the copy has ended, so an overview does not wait on `second_m` while a
      // slow disk is written.
      std::lock_guard lock(state.second_m);
      if (copied_there) {
        state.second_error.reset();
      } else {
        state.second_error = copied_there.error().key;
      }
    }
  }
  return entry;
}

rt::Task<Result<BackupEntry>> run_backup(BackupState& state, BackupKind kind) {
  BackupState* s = &state;
  Result<BackupEntry> out = fail("backup.failed");
  try {
    out = co_await rt::run_on(s->runtime.blocking(), [s, kind]() { return backup_now_blocking(*s, kind); });
  } catch (...) {
    out = fail("backup.failed");
  }
  co_return out;
}

// The name is compared with the listing and never joined into a path from outside, so a text such
// as "../x" finds nothing. An archive whose manifest cannot be read is not found either.
Result<fs::path> find_backup(const BackupState& state, const std::string& name) {
  for (const auto& e : list_backups(state.backups_dir)) {
    if (e.name == name) return state.backups_dir / e.name;
  }
  return fail("backup.not_found");
}

BackupOverview overview(BackupState& state) {
  BackupOverview o;
  o.backups = list_backups(state.backups_dir);
  // second_dir takes and releases the database lock before `second_m` is locked below, so the two
  // are never nested here.
  if (auto second = second_dir(state)) o.second_dir = utf8::lossy(second->string());
  std::lock_guard lock(state.second_m);
  o.second_error = state.second_error;
  return o;
}

std::optional<fs::path> second_dir(BackupState& state) {
  auto read = [](sql::Db& db) { return db::kv_get(db, k_second_dir_key); };
  auto value = state.db.with_lock<Result<std::optional<std::string>>>(read);
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return fs::path(**value);
}

std::optional<fs::path> path_of_file_url(std::string_view uri) {
  auto u = url::parse(uri);
  if (!u || u->scheme != "file" || u->opaque_path) return std::nullopt;
  if (u->host && !u->host->empty() && *u->host != "localhost") return std::nullopt;
  const std::string encoded = u->pathname();
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path.push_back(encoded[i]);
      continue;
    }
    // Both digits must lie within the text: "%4" at the end gives -1 and the whole URL is refused.
    // "%20" gives 2 * 16 + 0 = 32, a space.
    const int hi = i + 2 < encoded.size() ? hex_digit(encoded[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit(encoded[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    // An escaped separator or NUL does not name a local file.
    if (c == '/' || c == '\0') return std::nullopt;
    path.push_back(c);
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  return fs::path(path);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const auto ca = fs::canonical(a, ea);
  const auto cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

Result<BackupOverview> set_second_dir(BackupState& state, const FolderChoice& choice) {
  // A path takes precedence over a URL. When neither yields a folder, as after a cancelled dialog
  // or for a URL that is not a local file, the setting stays as it was and the current overview is
  // returned.
  std::optional<fs::path> selection = choice.path;
  if (!selection && choice.uri) selection = path_of_file_url(*choice.uri);
  if (!selection) return overview(state);
  // Both tests are needed. The first resolves symbolic links but fails while either folder does
  // not exist; the second compares text alone and also refuses folders below the backups folder.
  if (same_folder(*selection, state.backups_dir) || inside_as_written(*selection, state.backups_dir)) {
    return fail("backup.second_same");
  }
  {
    // Creating a real file shows whether the folder can be written to. The random name keeps it
    // from truncating a file already there. A folder that does not exist fails at fopen, since
    // nothing here creates it.
    const fs::path probe = *selection / (".lumivane-" + uuid::v4() + ".tmp");
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (f == nullptr) return fail("backup.second_unwritable");
    // The result is kept until the probe has been removed, so that a failed close leaves no file
    // behind.
    const bool closed = std::fclose(f) == 0;
    std::error_code ec;
    fs::remove(probe, ec);
    if (!closed) return fail("backup.second_unwritable");
  }
  const std::string text = selection->string();
  auto store = [&text](sql::Db& db) -> Status {
    if (!db::kv_set(db, k_second_dir_key, text)) return fail("backup.failed");
    return {};
  };
  if (auto stored = state.db.with_lock<Status>(store); !stored) return stored.error();
  {
    // An error remembered from the previous folder says nothing about the new one.
    std::lock_guard lock(state.second_m);
    state.second_error.reset();
  }
  return overview(state);
}

Result<BackupOverview> clear_second_dir(BackupState& state) {
  auto store = [](sql::Db& db) -> Status {
    if (!db::kv_set(db, k_second_dir_key, "")) return fail("backup.failed");
    return {};
  };
  if (auto stored = state.db.with_lock<Status>(store); !stored) return stored.error();
  {
    std::lock_guard lock(state.second_m);
    state.second_error.reset();
  }
  return overview(state);
}

// Each step runs only while `ec` is clear, so the first failure skips the rest and leads to the
// one cleanup below.
Status copy_to_second_dir(const fs::path& backups, const fs::path& second, const std::string& name) {
  std::error_code ec;
  fs::create_directories(second, ec);
  if (ec) return fail("backup.second_unwritable");
  // Nothing needs copying when both paths lead to the same folder, for example through a symbolic
  // link, and this counts as success.
  if (same_folder(backups, second)) return {};
  const fs::path part = second / ("." + name + ".part");
  fs::copy_file(backups / name, part, fs::copy_options::overwrite_existing, ec);
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // a half-written copy.
  if (!ec && !platform::sync_file(part)) ec = std::make_error_code(std::errc::io_error);
  if (!ec) fs::rename(part, second / name, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail("backup.second_unwritable");
  }
  platform::sync_folder(second);
  return {};
}

std::optional<std::string> daily_due(BackupState& state) {
  BackupState* s = &state;
  auto decide = [s](sql::Db& db) -> Result<std::optional<std::string>> {
    const auto settings = db::load_settings(db);
    const std::string today =
        date_text(business_day::today(s->clock.wall_secs(), settings.business_day_start_hour, s->clock.zone()));
    auto stored = db::kv_get(db, k_last_daily_key);
    // Tests for a different date, not an earlier one, so a clock set back to a previous day also
    // makes a backup due. An unreadable stored date counts as due as well.
    if (stored && *stored && **stored == today) return std::optional<std::string>{};
    return std::optional<std::string>(today);
  };
  auto due = state.db.with_lock<Result<std::optional<std::string>>>(decide);
  // When the database lock cannot be had, nothing is due for now; a later trigger asks again.
  if (!due) return std::nullopt;
  return *due;
}

void mark_daily_done(BackupState& state, const std::string& date) {
  auto store = [&date](sql::Db& db) -> Status {
    if (auto r = db::kv_set(db, k_last_daily_key, date); !r) return r.error();
    return {};
  };
  static_cast<void>(state.db.with_lock<Status>(store));
}

rt::Task<void> auto_backup_task(std::shared_ptr<BackupState> state) {
  // The raw pointer stays valid across every suspension because the `state` parameter, held in the
  // coroutine's frame, owns a share.
  BackupState* s = state.get();
  try {
    std::optional<std::string> due;
    try {
      due = co_await rt::run_on(s->runtime.blocking(), [s]() { return daily_due(*s); });
    } catch (...) {
      due.reset();
    }
    if (due) {
      // Held to the end of this block, so the date is also stored before another backup or a
      // restore can begin. Waiting here may take as long as the one under way.
      auto guard = co_await s->backup_lock.lock();
      Result<BackupEntry> made = co_await run_backup(*s, BackupKind::daily);
      {
        // Locked in a scope of its own so that the thread's mutex is never held across a co_await.
        std::lock_guard lock(s->daily_m);
        if (made) {
          s->last_daily_failure.reset();
        } else {
          s->last_daily_failure = s->clock.mono();
        }
      }
      if (made) {
        const std::string* date = &*due;
        try {
          // Stores the date decided before the backup began, not the date now: a backup that runs
          // over into the next business day leaves that day still due.
          co_await rt::run_on(s->runtime.blocking(), [s, date]() { mark_daily_done(*s, *date); });
        } catch (...) {
        }
      } else {
        // Without this line a full disk would mean no backups and no trace of why.
        diag::warn("backup: the daily backup failed: " + made.error().key);
      }
    }
  } catch (...) {
    // The flag must be cleared on this way out too, or maybe_daily would refuse to start a task
    // for the rest of the run.
    s->auto_running = false;
    throw;
  }
  s->auto_running = false;
}

bool maybe_daily(const std::shared_ptr<BackupState>& state) {
  if (!state) return false;
  {
    std::lock_guard lock(state->daily_m);
    const auto now = state->clock.mono();
    if (state->last_daily_check &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *state->last_daily_check) < k_daily_gate) {
      return false;
    }
    // Stamped before the remaining tests, so a call refused by the hold-off or by a running task
    // also uses up its minute.
    state->last_daily_check = now;
    if (state->last_daily_failure &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *state->last_daily_failure) < k_daily_hold_off) {
      return false;
    }
  }
  // exchange tests and sets in one step, so only one of several simultaneous callers starts the
  // task. The task clears the flag when it ends.
  if (state->auto_running.exchange(true)) return false;
  state->runtime.spawn(auto_backup_task(state), "daily backup");
  return true;
}

bool maybe_daily(AppState& app) { return maybe_daily(app.backup_state); }

}  // namespace backup
