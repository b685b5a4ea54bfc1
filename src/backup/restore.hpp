// Restoring an archive: the check that proves an archive intact and compatible before anything is touched, the one
// prepared restore that waits for the user's confirmation, the apply that replaces the live data whole (after a
// backup of it) while keeping this machine's own keys, and saving a copy of an archive elsewhere.
//
// Threads: the *_blocking functions and check_restore run on a blocking worker. The pending-restore mutex is held
// only to read, take or fill the slot. The apply holds the live database's lock for its whole body; its caller
// holds backup_lock and the sales lock exclusively.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup.hpp"
#include "backup/manifest.hpp"
#include "base/result.hpp"
#include "base/sql.hpp"

namespace backup {

inline constexpr std::int64_t k_highest_schema = 1;
inline constexpr std::uint64_t k_largest_database = std::uint64_t{1} << 30;

struct CheckedArchive {
  Manifest manifest;
  std::filesystem::path database_file;
};

// Examines the archive completely and extracts its database into `folder` (created here), proves it, and brings
// its schema up to date. "backup.unreadable", "backup.newer_schema", "backup.too_large", "backup.damaged" or
// "backup.failed"; on failure the caller removes `folder`. Every connection on the copy runs with trusted_schema
// off, so nothing of the archive's schema SQL runs with more than the rights of plain data.
// "backup.damaged" is kept for what the archive itself gets wrong: a stream that cannot be read or inflated, a
// size or checksum that does not match, a store that is not this program's (another text encoding, a text that
// is not UTF-8, a value of another type). A copy that cannot be written, a disk without room for it (has_room,
// asked before anything is extracted) or that fills while the copy is migrated is "backup.failed".
Result<CheckedArchive> check_restore(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                     const FreeSpace& free_space = platform::free_bytes);

// Whether every table, index, view and trigger of the copy is one that this program's schema and migrations make
// for `schema_version`, defined exactly as they define it (compared as normalised_sql); or the database error.
// At this program's level the copy's definitions are compared as stored. At an earlier level they are first made
// afresh in an empty in-memory database and carried through the migrations there, and what comes out is compared:
// a copy from before a column was added passes, one whose own definitions differ does not. The copy may lack
// objects (the migrations make them when the check brings it up to date).
Result<bool> schema_matches(sql::Db& db, std::int64_t schema_version);
// A definition's SQL as compared: comments and runs of blanks become one blank, which goes entirely beside a
// parenthesis, comma or semicolon; letters outside quotes are folded to lower case; quoted text and quoted names
// ('...', "...", `...`, [...]) stay as written.
std::string normalised_sql(std::string_view sql);
// The SQL function of sql::define_text_check that the statements of fit_statements call.
inline constexpr std::string_view k_text_check = "readable_text";
// One statement per table of this program's schema (the columns' declared types and NULL rules come from that
// schema, never from the copy) that gives a row when a value of the table is not of its column's type: a text or
// a real in an INTEGER column, a blob in a TEXT column, a NULL in a NOT NULL or key column, or a text that the
// store's readers refuse (not UTF-8). They run on a connection with k_text_check defined.
Result<std::vector<std::string>> fit_statements();
// Whether every value of the copy's tables fits its column, on a copy whose tables are this program's (checked
// and brought up to date); or the database error. Defines k_text_check on the connection; one pass over each
// table.
Result<bool> values_fit(sql::Db& db);
Result<std::int64_t> user_version(sql::Db& db);
Result<std::string> integrity_check(sql::Db& db);

// The counts of the live database, or nothing on any error. Blocking.
std::optional<Counts> live_counts(BackupState& state);

// Drops the prepared restore, if any, and deletes its folder. Never fails.
void cancel_restore(BackupState& state);

// The preparation: cancels an earlier one, checks the archive in a folder of its own, keeps it as the pending
// restore and describes it.
rt::Task<Result<RestorePreview>> prepare_restore(BackupState& state, const std::filesystem::path& archive);

// Takes the prepared restore of `id` out of its slot; "backup.not_found" leaves the slot as it was.
Result<PendingRestore> take_pending(BackupState& state, const std::string& id);

// The body of the apply: a before-restore backup of the live data, this machine's keys carried into the prepared
// copy, the copy rewritten with the live database's page size when its own differs, and the copy written into the
// live connection page by page. Once the copy is in, the cashier is signed out
// and the sign-in state re-read; a failure to switch back to WAL is only logged. Blocking.
Status restore_apply_blocking(BackupState& state, const std::filesystem::path& prepared);

// Copies an archive to `destination` through "." + name + ".part" beside it, flushed and renamed, so that a failed
// copy leaves an existing file there intact; choosing the archive itself copies nothing. Blocking.
Status save_copy_blocking(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace backup
