// The restore check, the pending restore, the apply and saving a copy.
#include "backup/restore.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <zip.h>

#include "access/access.hpp"
#include "backup/archive.hpp"
#include "base/uuid.hpp"
#include "diag/log.hpp"
#include "platform/durable.hpp"

namespace backup {

namespace fs = std::filesystem;

namespace {

Error damaged() { return fail("backup.damaged"); }
// A write to the copy that failed for want of room is "backup.failed"; any other failure, the copy's own.
Error written_or_damaged(const Error& e) { return (e.code & 0xff) == SQLITE_FULL ? fail("backup.failed") : damaged(); }
Error unreadable_backup() { return fail("backup.unreadable"); }

// Copies the entry's decompressed bytes into `out`, at most `limit` of them, and flushes them; the number copied.
// An entry that cannot be inflated (corrupt data, a wrong CRC) is "backup.damaged"; a file that cannot be written
// (a full disk) is "backup.failed", since the archive may well be sound.
Result<std::uint64_t> extract(zip_t* z, zip_uint64_t index, std::FILE* out, std::uint64_t limit) {
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (f == nullptr) return damaged();
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  std::optional<Error> error;
  while (total < limit) {
    const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buf.size(), limit - total));
    const zip_int64_t n = zip_fread(f, buf.data(), want);
    if (n < 0) {
      error = damaged();
      break;
    }
    if (n == 0) break;
    if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
      error = fail("backup.failed");
      break;
    }
    total += static_cast<std::uint64_t>(n);
  }
  zip_fclose(f);
  if (!error && std::fflush(out) != 0) error = fail("backup.failed");
  if (error) return *error;
  return total;
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

namespace {

// One row of sqlite_master: what kind of object, its name, the table it belongs to, and its SQL as stored and as
// compared (normalised_sql); none for SQLite's automatic indexes.
struct Definition {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> stored;
  std::optional<std::string> sql;
};
using Definitions = std::vector<Definition>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Characters that are tokens of their own: a blank beside one of them never separates anything.
bool stands_alone(char c) { return c == '(' || c == ')' || c == ',' || c == ';'; }

Result<Definitions> read_definitions(sql::Db& db) {
  auto st = db.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
  if (!st) return st.error();
  Definitions out;
  for (;;) {
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    Definition d{st->text(0), st->text(1), st->text(2), st->opt_text(3), std::nullopt};
    if (auto ok = st->row_status(); !ok) return ok.error();
    if (d.stored) d.sql = normalised_sql(*d.stored);
    out.push_back(std::move(d));
  }
  return out;
}

bool is_sqlite_own(const std::string& name) { return name.rfind("sqlite_", 0) == 0; }

// An empty in-memory database with what this program's schema script and migrations make.
Result<sql::Db> reference_store() {
  auto reference = sql::Db::open_memory();
  if (!reference) return reference.error();
  if (auto ok = db::init_schema(*reference); !ok) return ok.error();
  return reference;
}

// The reference store's definitions, with the statistics tables that SQLite itself adds when it is asked to
// analyse a database.
Result<Definitions> reference_definitions() {
  auto reference = reference_store();
  if (!reference) return reference.error();
  if (auto ok = reference->exec("ANALYZE;"); !ok) return ok.error();
  return read_definitions(*reference);
}

// What the start-up migrations make of the tables and indexes of a copy from an earlier schema level: they are
// made afresh in an empty in-memory database (nothing but their definitions, no rows), and the schema script
// and the migrations are run over them. A definition that cannot be made there, or is not stored there as it is
// in the copy, gives none.
Result<std::optional<Definitions>> migrated_definitions(const Definitions& copy) {
  // Views and triggers are nothing the migrations could have made.
  for (const auto& d : copy) {
    if (d.type != "table" && d.type != "index") return std::optional<Definitions>();
  }
  auto scratch = sql::Db::open_memory();
  if (!scratch) return scratch.error();
  Definitions made;
  for (const char* type : {"table", "index"}) {
    for (const auto& d : copy) {
      if (d.type != type || is_sqlite_own(d.name) || !d.sql) continue;
      const bool plain = d.type == "table" ? d.sql->rfind("create table ", 0) == 0
                                           : d.sql->rfind("create index ", 0) == 0 ||
                                                 d.sql->rfind("create unique index ", 0) == 0;
      if (!plain) return std::optional<Definitions>();
      auto st = scratch->prepare(*d.stored);
      if (!st || !st->run()) return std::optional<Definitions>();
      made.push_back(d);
    }
  }
  auto stored = read_definitions(*scratch);
  if (!stored) return stored.error();
  for (const auto& d : made) {
    const bool same = std::any_of(stored->begin(), stored->end(), [&d](const Definition& s) {
      return s.type == d.type && s.name == d.name && s.table == d.table && s.sql == d.sql;
    });
    if (!same) return std::optional<Definitions>();
  }
  if (!db::init_schema(*scratch)) return std::optional<Definitions>();
  auto migrated = read_definitions(*scratch);
  if (!migrated) return migrated.error();
  // SQLite's own tables (statistics) are not made by a definition here: they are compared as the copy holds them.
  for (const auto& d : copy) {
    if (is_sqlite_own(d.name) && d.sql) migrated->push_back(d);
  }
  return std::optional<Definitions>(std::move(*migrated));
}

// A name of this program's own schema as an SQL identifier, in double quotes.
std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

// The storage classes that a column of a declared type holds as this program writes and reads it: integers only
// in INTEGER columns (a real or a text there is not read as a number), texts only in TEXT columns. Nothing for a
// declared type the check does not know.
std::optional<std::string> storage_classes(const std::string& declared) {
  const std::string type = normalised_sql(declared);
  if (type == "integer") return "'integer'";
  if (type == "text") return "'text'";
  if (type == "real") return "'real','integer'";
  if (type == "blob") return "'blob'";
  return std::nullopt;
}

// SQLite's planner statistics; the program never gathers them.
constexpr std::array<const char*, 2> k_statistics_drops = {"DROP TABLE IF EXISTS sqlite_stat1",
                                                           "DROP TABLE IF EXISTS sqlite_stat4"};

}  // namespace

Result<std::vector<std::string>> fit_statements() {
  auto reference = reference_store();
  if (!reference) return reference.error();
  auto definitions = read_definitions(*reference);
  if (!definitions) return definitions.error();
  std::vector<std::string> out;
  for (const auto& definition : *definitions) {
    if (definition.type != "table" || is_sqlite_own(definition.name)) continue;
    const std::string& table = definition.name;
    auto st = reference->prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1) ORDER BY cid");
    if (!st) return st.error();
    st->bind(1, table);
    std::string misfit;
    std::string texts;
    for (;;) {
      auto row = st->step();
      if (!row) return row.error();
      if (!*row) break;
      const std::string column = st->text(0);
      const std::string declared = st->text(1);
      auto classes = storage_classes(declared);
      if (!classes) return fail("the column " + table + "." + column + " has a type the restore check does not know");
      // A key column is never NULL as this program writes it, though SQLite lets a TEXT key be.
      const bool nullable = st->i64(2) == 0 && st->i64(3) == 0;
      if (!misfit.empty()) misfit += " OR ";
      misfit += "typeof(" + quoted_name(column) + ") NOT IN (" + *classes + (nullable ? ",'null'" : "") + ")";
      if (normalised_sql(declared) == "text") texts += (texts.empty() ? "" : ", ") + quoted_name(column);
    }
    if (auto ok = st->row_status(); !ok) return ok.error();
    // Texts the store's readers would refuse, in the same pass: one call per row over all of them.
    if (!texts.empty()) misfit += " OR NOT " + std::string(k_text_check) + "(" + texts + ")";
    if (misfit.empty()) continue;
    out.push_back("SELECT 1 FROM " + quoted_name(table) + " WHERE " + misfit + " LIMIT 1");
  }
  return out;
}

Result<bool> values_fit(sql::Db& db) {
  if (auto defined = sql::define_text_check(db, std::string(k_text_check)); !defined) return defined.error();
  auto statements = fit_statements();
  if (!statements) return statements.error();
  for (const auto& statement : *statements) {
    auto st = db.prepare(statement);
    if (!st) return st.error();
    auto row = st->step();
    if (!row) return row.error();
    if (*row) return false;
  }
  return true;
}

std::string normalised_sql(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool gap = false;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (is_blank(c)) {
      gap = true;
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const auto end = sql.find('\n', i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 1;
      gap = true;
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
      gap = true;
      continue;
    }
    if (gap && !out.empty() && !stands_alone(out.back()) && !stands_alone(c)) out.push_back(' ');
    gap = false;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // Quoted text and quoted names stay as written; a doubled quote inside is part of them.
      const char close = c == '[' ? ']' : c;
      std::size_t j = i + 1;
      while (j < sql.size()) {
        if (sql[j] != close) {
          ++j;
        } else if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
          j += 2;
        } else {
          ++j;
          break;
        }
      }
      out.append(sql.substr(i, j - i));
      i = j;
      continue;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    ++i;
  }
  return out;
}

Result<bool> schema_matches(sql::Db& db, std::int64_t schema_version) {
  auto reference = reference_definitions();
  if (!reference) return reference.error();
  auto copy = read_definitions(db);
  if (!copy) return copy.error();
  const Definitions* compared = &*copy;
  std::optional<Definitions> migrated;
  if (schema_version < k_highest_schema) {
    auto made = migrated_definitions(*copy);
    if (!made) return made.error();
    if (!*made) return false;
    migrated = std::move(**made);
    compared = &*migrated;
  }
  // Every object must be one of the reference's, defined the same way; the reference's objects that are missing
  // are made by the migrations when the check brings the copy up to date.
  for (const auto& d : *compared) {
    const bool known = std::any_of(reference->begin(), reference->end(), [&d](const Definition& r) {
      return r.type == d.type && r.name == d.name && r.table == d.table && r.sql == d.sql;
    });
    if (!known) return false;
  }
  return true;
}

Result<std::int64_t> user_version(sql::Db& db) {
  auto v = sql::query_i64(db, "PRAGMA user_version");
  if (!v) return v.error();
  return v->value_or(0);
}

Result<std::string> integrity_check(sql::Db& db) {
  auto v = sql::query_text(db, "PRAGMA integrity_check");
  if (!v) return v.error();
  return v->value_or("");
}

Result<CheckedArchive> check_restore(const fs::path& archive_path, const fs::path& folder,
                                     const FreeSpace& free_space) {
  auto archive = open_archive(archive_path);
  if (!archive) return unreadable_backup();
  zip_t* z = archive->handle();
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0) return unreadable_backup();
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) return unreadable_backup();
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  if (names != std::vector<std::string>{"manifest.json", "wifi.sqlite"}) return unreadable_backup();
  auto manifest = read_manifest(*archive);
  if (!manifest) return unreadable_backup();
  if (manifest->schema_version > k_highest_schema) return fail("backup.newer_schema");
  if (manifest->database_bytes > k_largest_database) return fail("backup.too_large");

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("backup.failed");
  const fs::path extracted = folder / (uuid::v4() + ".sqlite");
  const zip_int64_t index = zip_name_locate(z, "wifi.sqlite", ZIP_FL_ENC_RAW);
  if (index < 0) return unreadable_backup();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
      st.size != manifest->database_bytes) {
    return damaged();
  }
  // The copy must fit beside the live database with room to spare; it is never more than its declared size.
  if (!has_room(free_space, folder, manifest->database_bytes)) return fail("backup.failed");
  std::FILE* out = std::fopen(extracted.c_str(), "wb");
  if (out == nullptr) return fail("backup.failed");
  // One byte past the declared size tells an entry that inflates to more, without writing the rest of it.
  auto copied = extract(z, static_cast<zip_uint64_t>(index), out, manifest->database_bytes + 1);
  const bool closed = std::fclose(out) == 0;
  if (!copied) return copied.error();
  if (!closed) return fail("backup.failed");
  if (*copied != manifest->database_bytes) return damaged();

  auto sha = archive_sha256(extracted);
  if (!sha) return fail("backup.failed");
  if (*sha != manifest->database_sha256) return damaged();

  {
    // sql::Db sets trusted_schema off on every connection it opens; said again here, where it matters most.
    auto copy = sql::Db::open_read_only(extracted);
    if (!copy) return damaged();
    if (!copy->exec("PRAGMA trusted_schema=OFF;")) return damaged();
    // This program writes UTF-8 only; a store in another text encoding cannot be attached to or copied into the
    // live one, and its texts would reach the readers converted.
    auto encoding = sql::query_text(*copy, "PRAGMA encoding");
    if (!encoding || *encoding != "UTF-8") return damaged();
    auto matches = schema_matches(*copy, manifest->schema_version);
    if (!matches || !*matches) return damaged();
    auto integrity = integrity_check(*copy);
    if (!integrity || *integrity != "ok") return damaged();
    auto version = user_version(*copy);
    if (!version || *version != manifest->schema_version) return damaged();
    auto counts = read_counts(*copy);
    if (!counts || !(*counts == manifest->counts)) return damaged();
  }
  {
    auto copy = sql::Db::open(extracted);
    if (!copy) return damaged();
    if (!copy->exec("PRAGMA trusted_schema=OFF;")) return damaged();
    // A disk that fills while the copy is migrated says nothing about the archive.
    if (auto migrated = db::init_schema(*copy); !migrated) return written_or_damaged(migrated.error());
    // Statistics only ever come from outside, and would steer how every query of the store is planned: the
    // copy goes on without them, as a fresh store has none.
    for (const char* drop : k_statistics_drops) {
      if (auto dropped = copy->exec(drop); !dropped) return written_or_damaged(dropped.error());
    }
    // Now that the copy has this program's tables, column for column: every value must be of its column's type.
    auto fit = values_fit(*copy);
    if (!fit || !*fit) return damaged();
  }
  CheckedArchive out_record;
  out_record.manifest = std::move(*manifest);
  out_record.database_file = extracted;
  return out_record;
}

std::optional<Counts> live_counts(BackupState& state) {
  auto read = [](sql::Db& db) { return read_counts(db); };
  auto counts = state.db.with_lock<Result<Counts>>(read);
  if (!counts) return std::nullopt;
  return *counts;
}

void cancel_restore(BackupState& state) {
  std::optional<PendingRestore> taken;
  {
    std::lock_guard lock(state.pending_m);
    taken = std::exchange(state.pending_restore, std::nullopt);
  }
  if (taken) remove_folder(taken->folder);
}

rt::Task<Result<RestorePreview>> prepare_restore(BackupState& state, const fs::path& archive) {
  BackupState* s = &state;
  cancel_restore(*s);
  const std::string id = uuid::v4();
  const fs::path folder = s->work_dir / id;
  const fs::path* folder_p = &folder;
  const fs::path* archive_p = &archive;
  Result<CheckedArchive> checked = fail("backup.failed");
  try {
    checked = co_await rt::run_on(s->runtime.blocking(), [s, archive_p, folder_p]() {
      return check_restore(*archive_p, *folder_p, s->free_space);
    });
  } catch (...) {
    co_return fail("backup.failed");  // the folder goes at the next start
  }
  if (!checked) {
    remove_folder(folder);
    co_return checked.error();
  }
  std::optional<PendingRestore> replaced;
  {
    std::lock_guard lock(s->pending_m);
    replaced = std::exchange(s->pending_restore, PendingRestore{id, folder, checked->database_file});
  }
  if (replaced) remove_folder(replaced->folder);

  RestorePreview preview;
  preview.id = id;
  preview.manifest = checked->manifest;
  preview.replaces_data = true;
  try {
    auto counts = co_await rt::run_on(s->runtime.blocking(), [s]() { return live_counts(*s); });
    if (counts) preview.replaces_data = counts->members + counts->vouchers + counts->ledger_rows > 0;
  } catch (...) {
    preview.replaces_data = true;
  }
  co_return preview;
}

Result<PendingRestore> take_pending(BackupState& state, const std::string& id) {
  std::lock_guard lock(state.pending_m);
  if (!state.pending_restore || state.pending_restore->id != id) return fail("backup.not_found");
  PendingRestore taken = std::move(*state.pending_restore);
  state.pending_restore.reset();
  return taken;
}

namespace {

// The prepared copy, with this machine's keys of the live database in place of the archive's.
Status carry_machine_keys(const fs::path& prepared, const std::vector<std::pair<std::string, std::string>>& live) {
  auto db = sql::Db::open(prepared);
  if (!db) return fail("backup.failed");
  auto tx = sql::Tx::begin(*db);
  if (!tx) return fail("backup.failed");
  auto keys = kv_keys(*db);
  if (!keys) return fail("backup.failed");
  for (const auto& key : *keys) {
    if (is_machine_local_key(key) && !db::kv_delete(*db, key)) return fail("backup.failed");
  }
  for (const auto& [key, value] : live) {
    if (!is_machine_local_key(key)) continue;
    auto st = db->prepare("INSERT OR REPLACE INTO kv (key, value) VALUES (?1, ?2)");
    if (!st) return fail("backup.failed");
    st->bind(1, key).bind(2, value);
    if (!st->run()) return fail("backup.failed");
  }
  if (!tx->commit()) return fail("backup.failed");
  return {};
}

// SQLite's online backup from the prepared file into the live connection's main database, 100 pages a step; a
// busy answer waits 100 ms, the third one gives up. A failure leaves the live content as it was.
Status copy_into_live(sql::Db& live, const fs::path& prepared) {
  auto source = sql::Db::open(prepared);
  if (!source) return fail("backup.failed");
  sqlite3_backup* b = sqlite3_backup_init(live.handle(), "main", source->handle(), "main");
  if (b == nullptr) return fail("backup.failed");
  int busy = 0;
  int rc = SQLITE_OK;
  for (;;) {
    rc = sqlite3_backup_step(b, 100);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_OK) continue;
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busy < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    break;
  }
  const int finished = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE || finished != SQLITE_OK) return fail("backup.failed");
  return {};
}

// SQLite's online backup cannot change the page size of a database in WAL mode, as the live one is: a prepared
// copy with pages of another size (any size from 512 bytes to 64 KiB passes the check) is first rewritten with
// the live database's page size.
Status match_page_size(sql::Db& live, const fs::path& prepared) {
  auto wanted = sql::query_i64(live, "PRAGMA page_size");
  if (!wanted || !*wanted) return fail("backup.failed");
  auto copy = sql::Db::open(prepared);
  if (!copy) return fail("backup.failed");
  auto size = sql::query_i64(*copy, "PRAGMA page_size");
  if (!size || !*size) return fail("backup.failed");
  if (**size == **wanted) return {};
  if (!copy->exec("PRAGMA journal_mode=DELETE; PRAGMA page_size=" + std::to_string(**wanted) + "; VACUUM;")) {
    return fail("backup.failed");
  }
  auto now = sql::query_i64(*copy, "PRAGMA page_size");
  if (!now || !*now || **now != **wanted) return fail("backup.failed");
  return {};
}

Result<std::vector<std::pair<std::string, std::string>>> all_kv(sql::Db& db) {
  auto st = db.prepare("SELECT key, value FROM kv");
  if (!st) return st.error();
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    out.emplace_back(st->text(0), st->text(1));
  }
  return out;
}

}  // namespace

Status restore_apply_blocking(BackupState& state, const fs::path& prepared) {
  BackupState* s = &state;
  auto body = [s, &prepared](sql::Db& live) -> Status {
    // The before-restore backup takes no room the store needs, as any other backup; the live data stays.
    auto bytes = snapshot_bytes(live);
    if (!bytes) return fail("backup.failed");
    if (!has_room(s->free_space, s->backups_dir, backup_room(*bytes))) return fail("backup.failed");
    std::error_code ec;
    fs::create_directories(s->backups_dir, ec);
    if (ec) return fail("backup.failed");
    const fs::path snapshot = s->backups_dir / (".snapshot-" + uuid::v4() + ".sqlite");
    if (auto copied = vacuum_into(live, snapshot); !copied) {
      remove_database_file(snapshot);
      return copied.error();
    }
    if (auto saved = write_archive(*s, snapshot, BackupKind::before_restore); !saved) return saved.error();
    auto live_kv = all_kv(live);
    if (!live_kv) return fail("backup.failed");
    if (auto carried = carry_machine_keys(prepared, *live_kv); !carried) return carried;
    if (auto matched = match_page_size(live, prepared); !matched) return matched;
    if (auto copied = copy_into_live(live, prepared); !copied) return copied;
    // The data is replaced from here on: whatever follows, the old cashier must not stay signed in.
    if (!live.exec("PRAGMA journal_mode=WAL;")) {
      diag::warn("backup: the restored database stays in its journal mode until the next start");
    }
    access::sign_out();
    static_cast<void>(access::refresh(live));
    return {};
  };
  return state.db.with_lock<Status>(body);
}

Status save_copy_blocking(const fs::path& source, const fs::path& destination) {
  std::error_code ea, eb;
  const auto from = fs::canonical(source, ea);
  const auto to = fs::canonical(destination, eb);
  if (!ea && !eb && from == to) return {};
  auto folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  const fs::path part = folder / ("." + destination.filename().string() + ".part");
  std::error_code ec;
  fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec);
  if (!ec && !platform::sync_file(part)) ec = std::make_error_code(std::errc::io_error);
  if (!ec) fs::rename(part, destination, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail("backup.failed");
  }
  platform::sync_folder(folder);
  return {};
}

}  // namespace backup
