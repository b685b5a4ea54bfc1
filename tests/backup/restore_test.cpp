// The restore: the check refuses every hostile archive with its key and leaves no work behind, the pending
// restore belongs to the last check, the apply replaces the data whole while this machine keeps its own keys,
// and saving a copy never damages what it replaces.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "backup/commands.hpp"
#include "backup/restore.hpp"
#include "backup_support.hpp"
#include "support/legacy_store.hpp"

namespace {

using namespace backup_support;
using backup::BackupKind;

// A zip written byte by byte, so that an entry can declare another uncompressed size than its Deflate data
// inflates to (libzip always writes the truth). The CRC is that of the real data.
struct RawEntry {
  std::string name;
  std::string data;
  std::uint32_t declared_size;
};

void write_raw_zip(const fs::path& file, const std::vector<RawEntry>& entries) {
  auto u16 = [](std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto u32 = [&u16](std::string& s, std::uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  };
  std::string body, central;
  for (const auto& e : entries) {
    const std::string packed = deflated(e.data);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const auto offset = static_cast<std::uint32_t>(body.size());
    auto common = [&](std::string& s) {
      u16(s, 20);      // version needed
      u16(s, 0);       // flags
      u16(s, 8);       // Deflate
      u16(s, 0);       // 00:00:00
      u16(s, 0x0021);  // 1980-01-01
      u32(s, crc);
      u32(s, static_cast<std::uint32_t>(packed.size()));
      u32(s, e.declared_size);
      u16(s, static_cast<std::uint32_t>(e.name.size()));
      u16(s, 0);  // no extra field
    };
    u32(body, 0x04034b50);
    common(body);
    body += e.name;
    body += packed;
    u32(central, 0x02014b50);
    u16(central, 20);  // made by
    common(central);
    u16(central, 0);  // comment
    u16(central, 0);  // disk
    u16(central, 0);  // internal attributes
    u32(central, 0);  // external attributes
    u32(central, offset);
    central += e.name;
  }
  std::string end;
  u32(end, 0x06054b50);
  u16(end, 0);
  u16(end, 0);
  u16(end, static_cast<std::uint32_t>(entries.size()));
  u16(end, static_cast<std::uint32_t>(entries.size()));
  u32(end, static_cast<std::uint32_t>(central.size()));
  u32(end, static_cast<std::uint32_t>(body.size()));
  u16(end, 0);
  std::ofstream(file, std::ios::binary) << body << central << end;
}

class RestoreTest : public BackupFixture {
 protected:
  void SetUp() override {
    BackupFixture::SetUp();
    access::reset_for_tests();
    seed_sales();
    kv("settings", R"({"currency_symbol":"$"})");
    kv("events_ack_seq:abc", "7");
    auto a = make(BackupKind::manual);
    ASSERT_TRUE(a) << a.error().key;
    archive_a_ = backups() / a->name;
    manifest_ = a->manifest;
    db_bytes_ = zip_read(archive_a_, "wifi.sqlite");
  }
  void TearDown() override {
    access::reset_for_tests();
    BackupFixture::TearDown();
  }

  Result<backup::RestorePreview> check(const fs::path& archive) {
    return runtime_.block_on(backup::prepare_restore(*state_, archive));
  }
  // An archive of the given manifest and database bytes.
  fs::path archive_of(const std::string& name, const backup::Manifest& m, const std::string& db) {
    const fs::path p = tmp_ / name;
    write_zip_of(p, {{"manifest.json", m.to_pretty()}, {"wifi.sqlite", db}});
    return p;
  }
  // The database bytes changed by `sql`, with a manifest that describes them truly (size, SHA, counts).
  std::pair<backup::Manifest, std::string> altered(const std::string& sql) { return altered_in_steps({sql}); }
  // The same for batches that each need a connection of their own (one that reads a schema another rewrote).
  std::pair<backup::Manifest, std::string> altered_in_steps(const std::vector<std::string>& batches) {
    const fs::path f = tmp_ / ("alter-" + uuid::v4() + ".sqlite");
    std::ofstream(f, std::ios::binary) << db_bytes_;
    for (const auto& sql : batches) {
      auto db = sql::Db::open(f);
      EXPECT_TRUE(db);
      EXPECT_TRUE(db->exec(sql)) << sql;
      EXPECT_TRUE(db->exec("PRAGMA journal_mode=DELETE;"));
    }
    return described(f);
  }
  // A manifest that describes a database file truly (size, SHA, counts, schema level), and the file's bytes.
  std::pair<backup::Manifest, std::string> described(const fs::path& f) {
    backup::Manifest m = manifest_;
    const std::string bytes = read_file(f);
    m.database_bytes = bytes.size();
    m.database_sha256 = backup::archive_sha256(f).value();
    auto db = sql::Db::open_read_only(f);
    m.counts = backup::read_counts(*db).value();
    m.schema_version = backup::user_version(*db).value();
    return {m, bytes};
  }
  bool work_empty() { return names_in(state_->work_dir).empty(); }
  // The check refused `archive` with `key`, left no work behind and holds no restore for the next start.
  void expect_refused(const fs::path& archive, const std::string& key) {
    auto r = check(archive);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, key);
    EXPECT_TRUE(work_empty());
    std::lock_guard lock(state_->pending_m);
    EXPECT_FALSE(state_->pending_restore.has_value());
  }

  fs::path archive_a_;
  backup::Manifest manifest_;
  std::string db_bytes_;
};

TEST_F(RestoreTest, EveryHostileArchiveAnswersItsKeyAndLeavesNoWork) {
  struct Case {
    std::string what;
    fs::path archive;
    std::string key;
  };
  std::vector<Case> cases;
  auto add = [&](std::string what, fs::path p, std::string key) { cases.push_back({std::move(what), std::move(p), std::move(key)}); };

  std::ofstream(tmp_ / "text.qxgm") << "not a zip";
  add("not a zip", tmp_ / "text.qxgm", "backup.unreadable");
  const std::string whole = read_file(archive_a_);
  std::ofstream(tmp_ / "cut.qxgm", std::ios::binary) << whole.substr(0, whole.size() - 100);
  add("truncated", tmp_ / "cut.qxgm", "backup.unreadable");
  write_zip_of(tmp_ / "third.qxgm", {{"manifest.json", manifest_.to_pretty()}, {"wifi.sqlite", db_bytes_}, {"x", "1"}});
  add("a third entry", tmp_ / "third.qxgm", "backup.unreadable");
  write_zip_of(tmp_ / "folder.qxgm", {{"b/manifest.json", manifest_.to_pretty()}, {"b/wifi.sqlite", db_bytes_}});
  add("entries in a folder", tmp_ / "folder.qxgm", "backup.unreadable");
  write_zip_of(tmp_ / "nomanifest.qxgm", {{"manifest.txt", manifest_.to_pretty()}, {"wifi.sqlite", db_bytes_}});
  add("no manifest", tmp_ / "nomanifest.qxgm", "backup.unreadable");
  write_zip_of(tmp_ / "bigmanifest.qxgm",
               {{"manifest.json", manifest_.to_pretty() + std::string(65537, ' ')}, {"wifi.sqlite", db_bytes_}});
  add("manifest over 64 KiB", tmp_ / "bigmanifest.qxgm", "backup.unreadable");

  auto with = [&](const std::string& name, auto change, const std::string& key) {
    backup::Manifest m = manifest_;
    change(m);
    add(name, archive_of(name + ".qxgm", m, db_bytes_), key);
  };
  with("format 2", [](backup::Manifest& m) { m.format = 2; }, "backup.unreadable");
  with("schema 2", [](backup::Manifest& m) { m.schema_version = 2; }, "backup.newer_schema");
  with("too large", [](backup::Manifest& m) { m.database_bytes = (std::uint64_t{1} << 30) + 1; }, "backup.too_large");
  with("exactly 1 GiB", [](backup::Manifest& m) { m.database_bytes = std::uint64_t{1} << 30; }, "backup.damaged");
  with("size off by one", [](backup::Manifest& m) { m.database_bytes += 1; }, "backup.damaged");
  with("upper-case SHA", [](backup::Manifest& m) {
    for (auto& c : m.database_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }, "backup.damaged");
  with("counts off by one", [](backup::Manifest& m) { m.counts.ledger_total_minor += 1; }, "backup.damaged");
  with("schema 0 declared", [](backup::Manifest& m) { m.schema_version = 0; }, "backup.damaged");

  {
    // A flipped byte inside the compressed database.
    std::string bytes = whole;
    const auto at = bytes.find("wifi.sqlite") + 200;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    std::ofstream(tmp_ / "flipped.qxgm", std::ios::binary) << bytes;
    add("flipped compressed byte", tmp_ / "flipped.qxgm", "backup.damaged");
  }
  for (const auto& [what, sql] : std::vector<std::pair<std::string, std::string>>{
           {"an extra table", "CREATE TABLE extra (x)"},
           {"a view", "CREATE VIEW v AS SELECT 1"},
           {"a trigger", "CREATE TRIGGER t AFTER INSERT ON kv BEGIN SELECT 1; END"},
           {"a wrong user_version", "PRAGMA user_version = 0"}}) {
    auto [m, bytes] = altered(sql);
    if (what == "a wrong user_version") m.schema_version = 1;
    add(what, archive_of(what + ".qxgm", m, bytes), "backup.damaged");
  }
  {
    // Pages that fail the integrity check under a SHA that matches them: an index entry is removed behind the
    // table's back by writing the index's root page over with an empty leaf.
    auto [m, bytes] = altered("PRAGMA writable_schema = ON; "
                              "UPDATE sqlite_master SET sql = 'CREATE INDEX wifi_ledger_created ON wifi_ledger(amount_minor)' "
                              "WHERE name = 'wifi_ledger_created'; PRAGMA writable_schema = OFF;");
    add("pages that fail the integrity check", archive_of("integrity.qxgm", m, bytes), "backup.damaged");
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(c.archive, c.key);
  }
}

TEST_F(RestoreTest, EntriesThatInflatePastOrShortOfTheirDeclaredSizeAreRefusedAndTouchNothing) {
  const std::string manifest = manifest_.to_pretty();
  const auto declared_db = static_cast<std::uint32_t>(db_bytes_.size());
  const auto declared_manifest = static_cast<std::uint32_t>(manifest.size());
  // Trailing blanks keep the manifest valid JSON: only its size gives it away.
  const std::string padded_manifest = manifest + std::string(200000, ' ');

  // The same writer with truthful sizes gives an archive the check accepts, so each refusal below comes from the
  // size alone.
  write_raw_zip(tmp_ / "truthful.qxgm", {{"manifest.json", manifest, declared_manifest},
                                        {"wifi.sqlite", db_bytes_, declared_db}});
  auto truthful = check(tmp_ / "truthful.qxgm");
  ASSERT_TRUE(truthful) << truthful.error().key;
  backup::cancel_restore(*state_);
  ASSERT_TRUE(work_empty());

  struct Case {
    std::string what;
    std::vector<RawEntry> entries;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"a manifest inflating far past its declared size",
       {{"manifest.json", padded_manifest, declared_manifest}, {"wifi.sqlite", db_bytes_, declared_db}},
       "backup.unreadable"},
      {"a manifest inflating two bytes past its declared size",
       {{"manifest.json", manifest + "  ", declared_manifest}, {"wifi.sqlite", db_bytes_, declared_db}},
       "backup.unreadable"},
      {"a manifest under 64 KiB declared, over it inflated",
       {{"manifest.json", padded_manifest, 65536}, {"wifi.sqlite", db_bytes_, declared_db}},
       "backup.unreadable"},
      {"a database inflating past its declared size",
       {{"manifest.json", manifest, declared_manifest}, {"wifi.sqlite", db_bytes_ + std::string(4096, '\0'), declared_db}},
       "backup.damaged"},
      {"a database inflating short of its declared size",
       {{"manifest.json", manifest, declared_manifest}, {"wifi.sqlite", db_bytes_.substr(0, db_bytes_.size() - 4096), declared_db}},
       "backup.damaged"},
  };
  const std::string live_before = read_file(data_ / "wifi.sqlite");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = tmp_ / "lying.qxgm";
    write_raw_zip(archive, c.entries);
    const std::string archive_bytes = read_file(archive);
    expect_refused(archive, c.key);
    EXPECT_EQ(read_file(archive), archive_bytes);
  }
  EXPECT_EQ(read_file(data_ / "wifi.sqlite"), live_before);
}

TEST_F(RestoreTest, ACheckTableCallingAnUnknownFunctionNeverRuns) {
  // The copy's members table is replaced by one whose CHECK calls a function this program does not have.
  auto [m, bytes] = altered("PRAGMA writable_schema = ON; "
                            "UPDATE sqlite_master SET sql = replace(sql, 'username_fold TEXT', "
                            "'username_fold TEXT CHECK (no_such_function(username))') WHERE name = 'members'; "
                            "PRAGMA writable_schema = OFF;");
  auto r = check(archive_of("check.qxgm", m, bytes));
  if (r) {
    // Restored without running it: the function was never called (it does not exist), the data came through.
    auto taken = backup::take_pending(*state_, r->id);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(backup::restore_apply_blocking(*state_, taken->database_file));
  } else {
    EXPECT_EQ(r.error().key, "backup.damaged");
  }
}

TEST_F(RestoreTest, ARoundTripGivesTheArchivesDataAndKeepsThisMachinesKeys) {
  // Data B: more sales, other settings, this machine's keys with values of their own.
  exec("INSERT INTO wifi_ledger (id, kind, amount_minor, created_at) VALUES ('b1', 'sale', 9000, 3);"
       "DELETE FROM members;");
  kv("settings", R"({"currency_symbol":"B"})");
  kv("gateway_password_enc", "machine-secret");
  kv("backup_second_dir", "/mnt/usb");
  kv("portal_server_seen:live", "1");
  kv("events_ack_seq:abc", "99");
  access::set_session(records::CashierSession{"c1", "Ada", "admin", "", records::PermissionSet::all()});

  auto preview = check(archive_a_);
  ASSERT_TRUE(preview) << preview.error().key;
  EXPECT_TRUE(preview->replaces_data);
  EXPECT_EQ(preview->manifest, manifest_);
  EXPECT_EQ(names_in(state_->work_dir), std::vector<std::string>{preview->id});

  advance(60);
  auto taken = backup::take_pending(*state_, preview->id);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(backup::restore_apply_blocking(*state_, taken->database_file));

  auto counts = backup::live_counts(*state_);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, manifest_.counts);
  EXPECT_EQ(kv_value("settings"), R"({"currency_symbol":"$"})");
  EXPECT_EQ(kv_value("events_ack_seq:abc"), "7");
  EXPECT_EQ(kv_value("gateway_password_enc"), "machine-secret");
  EXPECT_EQ(kv_value("backup_second_dir"), "/mnt/usb");
  EXPECT_EQ(kv_value("portal_server_seen:live"), "1");
  EXPECT_FALSE(access::snapshot().session.has_value());

  // The data it replaced is in a before-restore archive.
  int before = 0;
  for (const auto& e : backup::list_backups(backups())) {
    if (e.manifest.kind != BackupKind::before_restore) continue;
    ++before;
    EXPECT_EQ(e.manifest.counts.ledger_total_minor, 9300);
    EXPECT_EQ(e.manifest.counts.members, 0);
  }
  EXPECT_EQ(before, 1);
  // The live connection is in WAL mode again.
  auto mode = [](sql::Db& db) { return sql::query_text(db, "PRAGMA journal_mode"); };
  EXPECT_EQ(wifi_->with_lock<Result<std::optional<std::string>>>(mode).value(), "wal");
}

TEST_F(RestoreTest, AnArchiveOfPlainEntriesAsEarlierVersionsWroteItStillChecksAndApplies) {
  // The same manifest and database in entries without a ZIP64 field, sizes in the headers themselves.
  const fs::path plain = archive_of("plain.qxgm", manifest_, db_bytes_);
  const std::string head = read_file(plain).substr(0, 30);
  ASSERT_EQ(static_cast<unsigned char>(head[28]) | (static_cast<unsigned char>(head[29]) << 8), 0);  // no extra field
  ASSERT_NE(head.substr(22, 4), std::string(4, '\xff'));
  exec("DELETE FROM members;");
  auto preview = check(plain);
  ASSERT_TRUE(preview) << preview.error().key;
  EXPECT_EQ(preview->manifest, manifest_);
  auto taken = backup::take_pending(*state_, preview->id);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(backup::restore_apply_blocking(*state_, taken->database_file));
  fs::remove_all(taken->folder);
  EXPECT_EQ(backup::live_counts(*state_), manifest_.counts);
}

TEST_F(RestoreTest, AValueThatDoesNotFitItsColumnIsDamagedAndTheLiveDataStays) {
  // SQLite keeps each of these as written; applied, every later read of the row fails. Sizes, SHA-256 and counts
  // describe the doctored copy truly, so only the values give it away.
  struct Case {
    std::string what;
    std::string change;
  };
  const std::vector<Case> cases = {
      {"a text in an integer column", "UPDATE tickets SET price_minor = 'abc' WHERE id = 't1'"},
      {"a real in an integer column", "UPDATE wifi_plans SET price_minor = 12.5 WHERE id = 'p1'"},
      {"a blob in a text column", "UPDATE members SET full_name = x'00ff' WHERE id = 'm1'"},
      {"a text in a nullable integer column", "UPDATE tickets SET sold_at = 'yesterday' WHERE id = 't1'"},
      {"a null key", "UPDATE payment_methods SET id = NULL WHERE id = 'card'"},
  };
  exec("INSERT INTO wifi_ledger (id, kind, amount_minor, created_at) VALUES ('live', 'sale', 777, 5);");
  const std::string live_before = read_file(data_ / "wifi.sqlite");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [m, bytes] = altered(c.change);
    expect_refused(archive_of("misfit.qxgm", m, bytes), "backup.damaged");
  }
  EXPECT_EQ(read_file(data_ / "wifi.sqlite"), live_before);

  // Values that fit, the nullable ones left empty, pass: the genuine archive, and the same with NULLs.
  auto genuine = check(archive_a_);
  ASSERT_TRUE(genuine) << genuine.error().key;
  auto [m, bytes] = altered("UPDATE tickets SET sold_at = NULL, data_mb = NULL, member_id = NULL;");
  auto nulls = check(archive_of("nulls.qxgm", m, bytes));
  ASSERT_TRUE(nulls) << nulls.error().key;
  backup::cancel_restore(*state_);
}

// The same tables and rows in a new database whose text encoding is `encoding`: SQLite converts every text on the
// way, and a store cannot be attached to one of another encoding, so the rows are copied value by value.
void rebuilt_in_encoding(const fs::path& from, const fs::path& to, const std::string& encoding) {
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  ASSERT_EQ(sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  auto exec = [](sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
  };
  exec(dst, "PRAGMA encoding = '" + encoding + "'; BEGIN;");
  std::vector<std::pair<std::string, std::string>> tables;
  sqlite3_stmt* defs = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(src, "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid",
                               -1, &defs, nullptr),
            SQLITE_OK);
  while (sqlite3_step(defs) == SQLITE_ROW) {
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(defs, 0));
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(defs, 1));
    exec(dst, reinterpret_cast<const char*>(sqlite3_column_text(defs, 2)));
    if (type == "table") tables.emplace_back(name, "");
  }
  sqlite3_finalize(defs);
  for (const auto& [table, unused] : tables) {
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(src, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &rows, nullptr), SQLITE_OK);
    const int n = sqlite3_column_count(rows);
    std::string insert = "INSERT INTO \"" + table + "\" VALUES (";
    for (int i = 0; i < n; ++i) insert += (i ? ", ?" : "?") + std::to_string(i + 1);
    insert += ")";
    sqlite3_stmt* put = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(dst, insert.c_str(), -1, &put, nullptr), SQLITE_OK) << insert;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      for (int i = 0; i < n; ++i) sqlite3_bind_value(put, i + 1, sqlite3_column_value(rows, i));
      EXPECT_EQ(sqlite3_step(put), SQLITE_DONE) << sqlite3_errmsg(dst);
      sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    sqlite3_finalize(rows);
  }
  int version = 0;
  sqlite3_stmt* v = nullptr;
  sqlite3_prepare_v2(src, "PRAGMA user_version", -1, &v, nullptr);
  if (sqlite3_step(v) == SQLITE_ROW) version = sqlite3_column_int(v, 0);
  sqlite3_finalize(v);
  exec(dst, "COMMIT; PRAGMA user_version = " + std::to_string(version) + ";");
  sqlite3_close(src);
  sqlite3_close(dst);
}

TEST_F(RestoreTest, ATextTheStoresReadersWouldRefuseIsDamagedAtTheCheckAndTheLiveDataStays) {
  // Each of these, applied, made a command answer "column ... holds a text that is not UTF-8" on every call from
  // then on: the sign-in list, the voucher list, the ledger report, the settings. The manifest describes each
  // doctored copy truly, so only the texts give it away.
  exec("INSERT INTO cashiers (id, name, password_hash, created_at) VALUES ('c1', 'Ada', 'h', 1);");
  advance(1);
  auto genuine_entry = make(BackupKind::manual);
  ASSERT_TRUE(genuine_entry) << genuine_entry.error().key;
  const fs::path genuine_archive = backups() / genuine_entry->name;
  const fs::path base_file = tmp_ / "base.sqlite";
  std::ofstream(base_file, std::ios::binary) << zip_read(genuine_archive, "wifi.sqlite");
  db_bytes_ = read_file(base_file);
  manifest_ = genuine_entry->manifest;
  struct Case {
    std::string what;
    std::string change;
  };
  const std::vector<Case> cases = {
      {"a cashier's name, which the sign-in screen lists",
       "UPDATE cashiers SET name = CAST(x'41c328ff42' AS TEXT) WHERE id = 'c1'"},
      {"a voucher code", "UPDATE tickets SET code = CAST(x'414243ff' AS TEXT) WHERE id = 't1'"},
      {"a ledger text", "UPDATE wifi_ledger SET payment_method_id = CAST(x'636173ff68' AS TEXT) WHERE id = 'l1'"},
      {"a kv key", "INSERT INTO kv (key, value) VALUES (CAST(x'6b6579ff' AS TEXT), 'v')"},
      {"a kv value", "UPDATE kv SET value = CAST(x'7b22ff227d' AS TEXT) WHERE key = 'settings'"},
      {"an overlong form of '/'", "UPDATE members SET full_name = CAST(x'41c0af42' AS TEXT) WHERE id = 'm1'"},
      {"an overlong three-byte form", "UPDATE members SET note = CAST(x'e080af' AS TEXT) WHERE id = 'm1'"},
      {"a surrogate", "UPDATE members SET full_name = CAST(x'41eda08042' AS TEXT) WHERE id = 'm1'"},
      {"a value past U+10FFFF", "UPDATE wifi_plans SET name = CAST(x'f4908080' AS TEXT) WHERE id = 'p1'"},
      {"a sequence cut short", "UPDATE members SET username = CAST(x'6164c3' AS TEXT) WHERE id = 'm1'"},
  };
  const std::string live_before = read_file(data_ / "wifi.sqlite");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [m, bytes] = altered(c.change);
    expect_refused(archive_of("text.qxgm", m, bytes), "backup.damaged");
  }
  {
    SCOPED_TRACE("the same store in UTF-16");
    for (const char* encoding : {"UTF-16le", "UTF-16be"}) {
      const fs::path wide = tmp_ / (std::string("wide-") + encoding + ".sqlite");
      rebuilt_in_encoding(base_file, wide, encoding);
      auto db = sql::Db::open_read_only(wide);
      ASSERT_TRUE(db);
      ASSERT_EQ(sql::query_text(*db, "PRAGMA encoding").value(), encoding);
      auto [m, bytes] = described(wide);
      ASSERT_EQ(m.counts, manifest_.counts);
      expect_refused(archive_of("wide.qxgm", m, bytes), "backup.damaged");
    }
  }
  EXPECT_EQ(read_file(data_ / "wifi.sqlite"), live_before);

  // Texts beyond ASCII that are well formed pass, as does the genuine archive; and the copy rebuilt in UTF-8 by
  // the same means, so that the refusal above is the encoding's alone.
  auto [m, bytes] = altered(
      "UPDATE cashiers SET name = 'Çağrı 🙂' WHERE id = 'c1';"
      "UPDATE members SET full_name = '中文 ‐ €' WHERE id = 'm1';"
      "INSERT INTO kv (key, value) VALUES ('ключ', 'значение \xEF\xBF\xBF');");
  auto wide = check(archive_of("well-formed.qxgm", m, bytes));
  ASSERT_TRUE(wide) << wide.error().key;
  const fs::path narrow = tmp_ / "narrow.sqlite";
  rebuilt_in_encoding(base_file, narrow, "UTF-8");
  auto [nm, nbytes] = described(narrow);
  auto rebuilt = check(archive_of("rebuilt.qxgm", nm, nbytes));
  ASSERT_TRUE(rebuilt) << rebuilt.error().key;
  auto genuine = check(genuine_archive);
  ASSERT_TRUE(genuine) << genuine.error().key;
  backup::cancel_restore(*state_);
}

TEST_F(RestoreTest, TheArchivesPlannerStatisticsNeverReachTheLiveStore) {
  // Made-up statistics that would turn every ticket and ledger query to another plan.
  auto [m, bytes] = altered(
      "ANALYZE; DELETE FROM sqlite_stat1; "
      "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES ('tickets', 'tickets_status', '9999999 1'), "
      "('wifi_ledger', 'wifi_ledger_created', '8888888 8888888'), ('tickets', NULL, '7777777');");
  auto preview = check(archive_of("stats.qxgm", m, bytes));
  ASSERT_TRUE(preview) << preview.error().key;
  auto taken = backup::take_pending(*state_, preview->id);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(backup::restore_apply_blocking(*state_, taken->database_file));
  fs::remove_all(taken->folder);

  // As in a fresh store: no statistics at all, so none of the archive's.
  auto stats = [](sql::Db& db) {
    return sql::query_i64(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'sqlite\\_stat%' ESCAPE '\\'");
  };
  EXPECT_EQ(wifi_->with_lock<Result<std::optional<std::int64_t>>>(stats).value(), 0);
  EXPECT_EQ(backup::live_counts(*state_), manifest_.counts);
  // A backup of the restored store is an archive like any other.
  advance(60);
  auto again = make(BackupKind::manual);
  ASSERT_TRUE(again) << again.error().key;
  EXPECT_TRUE(check(backups() / again->name));
}

TEST_F(RestoreTest, OnlyTheLastCheckCanBeAppliedAndOnlyOnce) {
  auto a = check(archive_a_);
  ASSERT_TRUE(a);
  advance(1);
  auto b_entry = make(BackupKind::manual);
  ASSERT_TRUE(b_entry);
  auto b = check(backups() / b_entry->name);
  ASSERT_TRUE(b);
  EXPECT_EQ(names_in(state_->work_dir), std::vector<std::string>{b->id});
  EXPECT_EQ(backup::take_pending(*state_, a->id).error().key, "backup.not_found");
  auto taken = backup::take_pending(*state_, b->id);
  ASSERT_TRUE(taken);
  EXPECT_EQ(backup::take_pending(*state_, b->id).error().key, "backup.not_found");
  fs::remove_all(taken->folder);  // as the apply does

  auto c = check(archive_a_);
  ASSERT_TRUE(c);
  backup::cancel_restore(*state_);
  backup::cancel_restore(*state_);
  EXPECT_TRUE(work_empty());
  EXPECT_EQ(backup::take_pending(*state_, c->id).error().key, "backup.not_found");
}

TEST_F(RestoreTest, AnEmptyDatabaseIsNotReplacedDataButOneVoucherIs) {
  exec("DELETE FROM wifi_ledger; DELETE FROM tickets; DELETE FROM members;");
  auto empty = check(archive_a_);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->replaces_data);
  exec("INSERT INTO tickets (id, code, plan_id, status, created_at) VALUES ('t9', 'Z', 'p1', 'pending', 1);");
  auto one = check(archive_a_);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->replaces_data);
}

TEST_F(RestoreTest, SavingACopyGivesIdenticalBytesAndAFailedCopyKeepsTheOldFile) {
  const fs::path dest = tmp_ / "stick" / "copy.qxgm";
  fs::create_directories(dest.parent_path());
  ASSERT_TRUE(backup::save_copy_blocking(archive_a_, dest));
  EXPECT_EQ(read_file(dest), read_file(archive_a_));
  // The archive itself: nothing happens.
  const auto before = fs::last_write_time(archive_a_);
  ASSERT_TRUE(backup::save_copy_blocking(archive_a_, archive_a_));
  EXPECT_EQ(fs::last_write_time(archive_a_), before);
  // A copy that fails (its source is gone) leaves the file it would have replaced.
  std::ofstream(dest, std::ios::binary) << "precious";
  EXPECT_EQ(backup::save_copy_blocking(tmp_ / "gone.qxgm", dest).error().key, "backup.failed");
  EXPECT_EQ(read_file(dest), "precious");
  EXPECT_EQ(names_in(dest.parent_path()), std::vector<std::string>{"copy.qxgm"});
}

}  // namespace

namespace {

TEST_F(RestoreTest, AnArchiveMadeBeforeAnIndexPassesAndGainsIt) {
  auto [m, bytes] = altered("DROP INDEX tickets_recent");
  auto r = check(archive_of("older.qxgm", m, bytes));
  ASSERT_TRUE(r) << r.error().key;
  std::optional<backup::PendingRestore> pending;
  {
    std::lock_guard lock(state_->pending_m);
    pending = state_->pending_restore;
  }
  ASSERT_TRUE(pending);
  auto copy = sql::Db::open_read_only(pending->database_file);
  ASSERT_TRUE(copy);
  EXPECT_EQ(sql::query_i64(*copy, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tickets_recent'").value(), 1);
}

}  // namespace

namespace {

std::string rewritten(const std::string& table, const std::string& from, const std::string& to) {
  return "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, '" + from + "', '" + to +
         "') WHERE name = '" + table + "'; PRAGMA writable_schema = OFF;";
}

TEST(RestoreDefinitions, AreComparedByTheirTokensAndQuotedTextAsWritten) {
  // What ALTER TABLE ... ADD COLUMN leaves in place of a definition written whole, blanks, case and comments.
  EXPECT_EQ(backup::normalised_sql("CREATE TABLE t (\n  a TEXT,\n  b INTEGER\n, c TEXT DEFAULT 'x', d INT)"),
            backup::normalised_sql("create table t (a text, b integer, -- added\n c text default 'x',\n d int\n)"));
  EXPECT_EQ(backup::normalised_sql("CREATE  INDEX i ON t(a) /* note */ WHERE b = 0"),
            "create index i on t(a)where b = 0");
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"CHECK (kind = 'none')", "CHECK (kind = 'NONE')"},
           {"CHECK (kind = \"none\")", "CHECK (kind = \"NONE\")"},
           {"x - -1", "x --1\n"},
           {"a TEXT UNIQUE", "a TEXT"},
           {"DEFAULT 'a b'", "DEFAULT 'a  b'"}}) {
    SCOPED_TRACE(a + " / " + b);
    EXPECT_NE(backup::normalised_sql(a), backup::normalised_sql(b));
  }
}

TEST_F(RestoreTest, ADefinitionUnderOurNameThatIsNotOursIsDamagedAtTheCheck) {
  // Each of these passed the check once: the names were all known, and the read-only integrity check does not
  // look at CHECK constraints. Applied, the first broke every sale, the second the second sale of a plan.
  struct Case {
    std::string what;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"a CHECK that every ledger row fails",
       {rewritten("wifi_ledger", "kind TEXT NOT NULL", "kind TEXT NOT NULL CHECK (kind = ''none'')")}},
      {"the unique voucher codes moved to the plan column",
       {rewritten("tickets", "code TEXT NOT NULL UNIQUE,\n  plan_id TEXT NOT NULL,",
                  "code TEXT NOT NULL,\n  plan_id TEXT NOT NULL UNIQUE,"),
        "REINDEX tickets;"}},
      {"a column default changed",
       {rewritten("payment_methods", "active INTEGER NOT NULL DEFAULT 1", "active INTEGER NOT NULL DEFAULT 0")}},
      {"an index on another column", {"DROP INDEX tickets_status; CREATE INDEX tickets_status ON tickets(plan_id);"}},
      {"a unique index where ours is plain",
       {"DROP INDEX tickets_package; CREATE UNIQUE INDEX tickets_package ON tickets(package_id);"}},
  };
  const std::string live_before = read_file(data_ / "wifi.sqlite");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [m, bytes] = altered_in_steps(c.steps);
    expect_refused(archive_of("foreign.qxgm", m, bytes), "backup.damaged");
  }
  EXPECT_EQ(read_file(data_ / "wifi.sqlite"), live_before);
}

TEST_F(RestoreTest, ArchivesOfTheOlderLayoutPassThroughTheMigrationsAndForeignOnesDoNot) {
  // A database as a version from before the schema level was kept left it (user_version 0), with one sale.
  auto legacy = [this](const std::string& change) {
    const fs::path f = tmp_ / ("legacy-" + uuid::v4() + ".sqlite");
    auto db = sql::Db::open(f);
    EXPECT_TRUE(db);
    EXPECT_TRUE(db->exec(testing_support::k_legacy_schema));
    EXPECT_TRUE(db->exec(
        "INSERT INTO wifi_plans (id, name, price_minor, created_at, updated_at) VALUES ('p1', 'Hour', 500, 1, 1);"
        "INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m1', 'ada', 'h', 1, 1);"
        "INSERT INTO tickets (id, code, plan_id, status, price_minor, created_at, sold_at, payment_method) "
        "VALUES ('t1', 'AC000001', 'p1', 'active', 500, 1, 1000, 'cash');"));
    if (!change.empty()) {
      EXPECT_TRUE(db->exec(change)) << change;
    }
    return f;
  };

  {
    SCOPED_TRACE("the older layout at its own level");
    auto [m, bytes] = described(legacy(""));
    ASSERT_EQ(m.schema_version, 0);
    auto preview = check(archive_of("v0.qxgm", m, bytes));
    ASSERT_TRUE(preview) << preview.error().key;
    EXPECT_EQ(preview->manifest.schema_version, 0);
    auto taken = backup::take_pending(*state_, preview->id);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(backup::restore_apply_blocking(*state_, taken->database_file));
    fs::remove_all(taken->folder);
    auto level = [](sql::Db& db) { return sql::query_i64(db, "PRAGMA user_version"); };
    EXPECT_EQ(wifi_->with_lock<Result<std::optional<std::int64_t>>>(level).value(), 1);
    auto counts = backup::live_counts(*state_);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->members, 1);
    EXPECT_EQ(counts->vouchers, 1);
  }
  {
    SCOPED_TRACE("the older layout brought to this level at a start, then backed up");
    const fs::path started = tmp_ / "started";
    fs::create_directories(started);
    fs::copy_file(legacy(""), started / "wifi.sqlite");
    const fs::path snapshot = tmp_ / "started-snapshot.sqlite";
    {
      auto db = db::open(started);
      ASSERT_TRUE(db) << db.error().key;
      ASSERT_TRUE(backup::vacuum_into(*db, snapshot));
    }
    auto [m, bytes] = described(snapshot);
    ASSERT_EQ(m.schema_version, 1);
    auto preview = check(archive_of("started.qxgm", m, bytes));
    ASSERT_TRUE(preview) << preview.error().key;
    backup::cancel_restore(*state_);
  }
  for (const auto& [what, change] : std::vector<std::pair<std::string, std::string>>{
           {"a CHECK in an old table",
            rewritten("wifi_ledger", "kind TEXT NOT NULL", "kind TEXT NOT NULL CHECK (kind = ''none'')")},
           {"an old table with a column of its own", "ALTER TABLE tickets ADD COLUMN extra TEXT"},
           {"an old table lacking a column", "ALTER TABLE tickets DROP COLUMN used_bytes"},
           {"an old index on another column",
            "DROP INDEX tickets_status; CREATE INDEX tickets_status ON tickets(plan_id)"},
           {"a trigger", "CREATE TRIGGER t AFTER INSERT ON kv BEGIN SELECT 1; END"}}) {
    SCOPED_TRACE(what);
    auto [m, bytes] = described(legacy(change));
    auto r = check(archive_of("foreign-v0.qxgm", m, bytes));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "backup.damaged");
    EXPECT_TRUE(work_empty());
  }
}

TEST_F(RestoreTest, AnArchiveWithPagesOfAnotherSizeIsAppliedAsTheCheckAccepted) {
  auto read = [](sql::Db& db) -> Result<std::string> {
    auto size = sql::query_i64(db, "PRAGMA page_size");
    auto mode = sql::query_text(db, "PRAGMA journal_mode");
    if (!size || !mode) return fail("unreadable");
    return std::to_string(size->value_or(0)) + " " + mode->value_or("");
  };
  const std::string live_pages = wifi_->with_lock<Result<std::string>>(read).value();
  ASSERT_EQ(live_pages.substr(live_pages.find(' ')), " wal");
  for (const int size : {512, 65536}) {
    SCOPED_TRACE(size);
    auto [m, bytes] =
        altered("PRAGMA journal_mode=DELETE; PRAGMA page_size=" + std::to_string(size) + "; VACUUM;");
    {
      auto copy_size = [&bytes] {
        // The page size is stored big-endian at offset 16; 1 stands for 65536.
        const auto v = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
        return v == 1 ? 65536 : v;
      };
      ASSERT_EQ(copy_size(), size);
    }
    auto preview = check(archive_of("pages.qxgm", m, bytes));
    ASSERT_TRUE(preview) << preview.error().key;
    auto taken = backup::take_pending(*state_, preview->id);
    ASSERT_TRUE(taken);
    auto applied = backup::restore_apply_blocking(*state_, taken->database_file);
    fs::remove_all(taken->folder);
    ASSERT_TRUE(applied) << applied.error().key;
    auto counts = backup::live_counts(*state_);
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, manifest_.counts);
    EXPECT_EQ(wifi_->with_lock<Result<std::string>>(read).value(), live_pages);
  }
}

}  // namespace
