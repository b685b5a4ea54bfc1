// The records of a backup: why it was made, the counts and the manifest that describe its database, and the
// three replies that carry a manifest to the front end. The manifest is written pretty as an archive's
// "manifest.json" and read back only from there; the replies are compact, with the manifest's members inline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace backup {

// Why a backup was made. The JSON words use underscores; the archive's file name carries the kind with hyphens.
enum class BackupKind : std::uint8_t { daily = 0, manual = 1, before_restore = 2, before_update = 3 };

std::string_view kind_word(BackupKind k);
// "daily", "manual", "before-restore", "before-update".
std::string_view kind_file_tag(BackupKind k);
// The kind whose JSON word is exactly `word`, or nothing.
std::optional<BackupKind> kind_from_word(std::string_view word);

// Guest members, vouchers in every state, ledger rows, and the net ledger total in minor units (sales added,
// every other row kind subtracted).
struct Counts {
  std::int64_t members = 0;
  std::int64_t vouchers = 0;
  std::int64_t ledger_rows = 0;
  std::int64_t ledger_total_minor = 0;

  Json to_json() const;
  // Object or array form (exactly four elements); every field required.
  static Result<Counts> from_json(const Json& v);
  bool operator==(const Counts&) const = default;
};

struct Manifest {
  std::uint32_t format = 1;
  std::string app_version;
  std::int64_t schema_version = 0;
  BackupKind kind = BackupKind::manual;
  std::int64_t created_at = 0;
  std::uint64_t database_bytes = 0;
  std::string database_sha256;
  Counts counts;
  std::string currency_symbol;    // absent on reading: empty
  std::uint8_t fraction_digits = 0;  // absent on reading: 0

  Json to_json() const;
  // The content of manifest.json: two spaces per level, one member per line, no line break at the end.
  std::string to_pretty() const;
  // Object or array form (8 to 10 elements); unknown members are skipped. The complaint names the field.
  static Result<Manifest> from_json(const Json& v);
  // manifest.json's text by the strict reader (a repeated member is refused).
  static Result<Manifest> from_text(std::string_view text);
  bool operator==(const Manifest&) const = default;
};

// One archive as listed: its file name and size, then the manifest's members inline.
struct BackupEntry {
  std::string name;
  std::uint64_t bytes = 0;
  Manifest manifest;

  Json to_json() const;
};

// A checked archive waiting to be applied: the pending restore's id, whether applying it replaces data, then
// the manifest's members inline.
struct RestorePreview {
  std::string id;
  bool replaces_data = true;
  Manifest manifest;

  Json to_json() const;
};

// The backup screen's reply.
struct BackupOverview {
  std::vector<BackupEntry> backups;
  std::optional<std::string> second_dir;
  std::optional<std::string> second_error;

  Json to_json() const;
};

}  // namespace backup
