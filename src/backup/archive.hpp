// The backup archive: a ".qxgm" zip holding "manifest.json" and "wifi.sqlite" (both Deflate level 6, dated
// 1980-01-01, in large-file form), its file name, the snapshot that becomes its database (copied from the live
// database, stripped of this machine's own keys, described), and the one rule by which every reader takes an
// archive's manifest.
// Everything here is blocking file and SQLite work for a blocking worker; nothing takes a lock of its own.
//
// Errors: making an archive fails with "backup.failed", reading one with "backup.unreadable"; the file or
// database error beneath is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/manifest.hpp"
#include "base/result.hpp"
#include "base/sql.hpp"
#include "wifi/business_day.hpp"

struct zip;

namespace backup {

// "lumivane-" + kind tag + "-" + the time in `zone` as YYYYMMDD-HHMMSS + ".qxgm"; the Unix seconds in place of
// the stamp when they have no local date.
std::string file_name(BackupKind kind, std::int64_t created_at, business_day::Zone zone);
// `base` itself when nothing of that name exists in `folder`, else the first free "-2", "-3", ... before ".qxgm".
std::string unique_name(const std::filesystem::path& folder, const std::string& base);

// The kv keys that describe this machine rather than the venue: twelve exact keys and every key beginning with
// "portal_server_seen:". Case-sensitive.
bool is_machine_local_key(std::string_view key);

// Every key of kv, in the order SQLite gives them.
Result<std::vector<std::string>> kv_keys(sql::Db& db);
// Deletes any file at `path`, then "VACUUM INTO" it. The caller holds the connection's lock.
Status vacuum_into(sql::Db& db, const std::filesystem::path& path);

// Removes the machine-local keys from a snapshot and vacuums it, so that their values survive nowhere in it.
Status strip_snapshot(const std::filesystem::path& snapshot);
// The manifest of a stripped snapshot.
Result<Manifest> describe_snapshot(const std::filesystem::path& snapshot, BackupKind kind,
                                   const std::string& app_version, std::int64_t created_at);
// Writes the archive at `archive` (created or truncated), both entries in large-file form (ZIP64 extra fields
// with their sizes in the local headers and the central directory), and flushes it to the disk; a failure removes
// the file. The database is compressed first into "<snapshot>.deflate", removed in every case.
Status write_zip(const std::filesystem::path& snapshot, const Manifest& manifest, const std::filesystem::path& archive);

// Lower-case hexadecimal SHA-256 of a whole file, read in pieces.
Result<std::string> archive_sha256(const std::filesystem::path& file);

// An archive open for reading.
class Archive {
 public:
  Archive() = default;
  ~Archive();
  Archive(Archive&& other) noexcept : z_(other.z_) { other.z_ = nullptr; }
  Archive& operator=(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ::zip* handle() const { return z_; }

 private:
  friend Result<Archive> open_archive(const std::filesystem::path& path);
  explicit Archive(::zip* z) : z_(z) {}
  ::zip* z_ = nullptr;
};

inline constexpr std::uint64_t k_manifest_limit = 65536;

Result<Archive> open_archive(const std::filesystem::path& path);
// "manifest.json" declared at no more than 64 KiB, read, parsed, with `format` 1.
Result<Manifest> read_manifest(Archive& archive);

// One archive as listed, or nothing when the file is not a readable archive.
std::optional<BackupEntry> read_entry(const std::filesystem::path& file, std::uint64_t bytes);
// Every readable ".qxgm" archive of a folder (extension case-sensitive), newest `created_at` first, equal times by
// name descending. A folder that cannot be read gives an empty list.
std::vector<BackupEntry> list_backups(const std::filesystem::path& folder);
// Keeps the newest archives of `kind` (besides `new_name`, which is never deleted): 13 daily, 9 manual, 2 of the
// others. Unreadable archives, other kinds and other files are never touched; failed deletions are ignored.
void prune(const std::filesystem::path& folder, BackupKind kind, const std::string& new_name);

// Removes a file and the companions SQLite may have left beside it; failures are ignored.
void remove_database_file(const std::filesystem::path& file);

}  // namespace backup
