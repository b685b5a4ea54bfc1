// Backups: the managed BackupState, making one archive of a kind into the backups folder, the overview, the
// second backup folder and the automatic daily backup.
//
// Threads and locks: functions named *_blocking, and those that take `WifiDb` through `with_lock`, run on a
// blocking worker. `backup_lock` keeps whole backups and restores apart: the caller of `run_backup` holds it.
// The live database's lock is held only for the copy ("VACUUM INTO") and single kv reads and writes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backup/manifest.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sql.hpp"
#include "platform/file.hpp"
#include "wifi/business_day.hpp"
#include "wifi/db.hpp"

struct AppState;

namespace backup {

// The four counts, read in that order; the first database error ends it. Reads only. The caller holds the
// connection's lock.
Result<Counts> read_counts(sql::Db& db);

// The bytes free on the disk holding an existing folder, or nothing when unknown (platform::free_bytes): replaced
// by tests.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// What stays free on a disk besides a backup's or a restore check's files, so that the live database beside them
// can still grow its journal and take the desk's sales.
inline constexpr std::uint64_t k_room_margin = std::uint64_t{32} << 20;

// Whether the disk that holds `folder` (or, while it does not exist, its nearest existing parent) has `needed`
// bytes free besides k_room_margin. When it has not, logs one line with both figures. A disk whose free space
// cannot be read counts as having room.
bool has_room(const FreeSpace& free_space, const std::filesystem::path& folder, std::uint64_t needed);

// The room a backup of a database of `database_bytes` takes in the backups folder at its peak: the snapshot, the
// compressed stream and the archive (each no larger than the snapshot plus Deflate's worst-case growth).
std::uint64_t backup_room(std::uint64_t database_bytes);
// The bytes of a snapshot of the live connection: its pages in use. The caller holds the connection's lock.
Result<std::uint64_t> snapshot_bytes(sql::Db& db);

// The clocks a backup reads: replaced by tests.
struct Clock {
  std::function<std::int64_t()> wall_secs = clocks::wall_now_secs;
  std::function<clocks::MonoTime()> mono = clocks::mono_now;
  std::function<business_day::Zone()> zone = business_day::local_zone;
};

// A checked archive waiting to be applied: restore-work/<id>/<uuid>.sqlite.
struct PendingRestore {
  std::string id;
  std::filesystem::path folder;
  std::filesystem::path database_file;
};

struct BackupState {
  BackupState(std::filesystem::path data_dir, std::string version, wifi::WifiDb& wifi, rt::Runtime& rt)
      : backups_dir(data_dir / "backups"),
        work_dir(data_dir / "restore-work"),
        app_version(std::move(version)),
        db(wifi),
        runtime(rt) {}

  const std::filesystem::path backups_dir;  // made by the first backup
  const std::filesystem::path work_dir;     // the restore's
  const std::string app_version;
  wifi::WifiDb& db;
  rt::Runtime& runtime;
  Clock clock;
  FreeSpace free_space = platform::free_bytes;

  rt::AsyncMutex backup_lock;

  std::mutex daily_m;
  std::optional<clocks::MonoTime> last_daily_check;
  std::optional<clocks::MonoTime> last_daily_failure;
  std::atomic<bool> auto_running{false};

  std::mutex second_m;
  std::optional<std::string> second_error;  // in memory only

  std::mutex pending_m;
  std::optional<PendingRestore> pending_restore;
};

// Creates the state for the application's data folder and removes what an earlier run may have left: the
// restore work folder, and snapshots and unfinished archives in the backups folder (they may hold the machine's
// secrets, which only the finished archive is stripped of). Fails without a data folder.
Result<std::shared_ptr<BackupState>> init(AppState& app);

// Copies the live database into a snapshot, turns it into an archive of `kind`, prunes, and for a daily backup
// copies it to the second folder. "backup.failed", or the database lock's own error. Blocking. Nothing is written
// unless the backups folder's disk has room for all of it (has_room); a snapshot the disk could not hold is
// removed before the live database's lock is released.
Result<BackupEntry> backup_now_blocking(BackupState& state, BackupKind kind);
// The same on a blocking worker; a worker that throws answers "backup.failed". The caller holds backup_lock.
rt::Task<Result<BackupEntry>> run_backup(BackupState& state, BackupKind kind);
// Turns a snapshot into an archive in backups_dir, prunes that folder and deletes the snapshot in every case.
Result<BackupEntry> write_archive(BackupState& state, const std::filesystem::path& snapshot, BackupKind kind);
// The path of the listed archive named exactly `name`, else "backup.not_found".
Result<std::filesystem::path> find_backup(const BackupState& state, const std::string& name);

// The backup screen's record; never fails. Blocking.
BackupOverview overview(BackupState& state);

// The second folder: the non-empty value of "backup_second_dir", or nothing (also on any error).
std::optional<std::filesystem::path> second_dir(BackupState& state);
// What the folder dialog answered: nothing (cancelled), a local path, or a URL.
struct FolderChoice {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> uri;
};
// Choosing: "backup.second_same", "backup.second_unwritable", "backup.failed" or the lock's error. Blocking.
Result<BackupOverview> set_second_dir(BackupState& state, const FolderChoice& choice);
// Clearing writes the empty text. Blocking.
Result<BackupOverview> clear_second_dir(BackupState& state);
// Copies an archive of the backups folder into the second folder through a ".part" file.
Status copy_to_second_dir(const std::filesystem::path& backups, const std::filesystem::path& second,
                          const std::string& name);
// Both paths resolve, and to the same folder.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// A "file:" URL with no host or "localhost" as a local path; nothing for anything else.
std::optional<std::filesystem::path> path_of_file_url(std::string_view uri);

// The daily backup. `maybe_daily` is the trigger the sync cycle calls once a second: it returns at once and
// starts `auto_backup_task` at most once a minute, not within 30 minutes of a failed daily backup, and never
// while one runs. Gives whether it started the task.
bool maybe_daily(AppState& app);
bool maybe_daily(const std::shared_ptr<BackupState>& state);
rt::Task<void> auto_backup_task(std::shared_ptr<BackupState> state);
// Today's business date ("YYYY-MM-DD") when it differs from "backup_last_daily", else nothing. Blocking.
std::optional<std::string> daily_due(BackupState& state);
// Stores "backup_last_daily"; errors are ignored. Blocking.
void mark_daily_done(BackupState& state, const std::string& date);

}  // namespace backup
