// The archive: its name, the stripped snapshot, the zip layout, the manifest reading rule, listing and pruning.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "backup_support.hpp"

namespace {

using namespace backup_support;
using backup::BackupKind;

TEST(ArchiveName, KindComesBeforeTheLocalTimeAndClashesCountFromTwo) {
  const auto istanbul = business_day::find_zone("Europe/Istanbul");
  ASSERT_NE(istanbul, nullptr);
  const auto t = utc(2026, 12, 16, 9, 5, 7);  // 12:05:07 in Istanbul
  EXPECT_EQ(backup::file_name(BackupKind::daily, t, istanbul), "lumivane-daily-20261216-120507.qxgm");
  // With no zone the name uses UTC, so the same instant reads 09:05:07 here and 12:05:07 above.
  EXPECT_EQ(backup::file_name(BackupKind::before_update, t, nullptr), "lumivane-before-update-20261216-090507.qxgm");
  EXPECT_EQ(backup::file_name(BackupKind::before_restore, 0, nullptr), "lumivane-before-restore-19700101-000000.qxgm");
  // This many seconds lie far beyond the year 9999, where a four-digit year no longer fits; the
  // name then carries the raw number.
  EXPECT_EQ(backup::file_name(BackupKind::manual, 400000000000LL, nullptr), "lumivane-manual-400000000000.qxgm");

  testing_support::TempDir dir;
  const std::string base = "lumivane-manual-20261216-120507.qxgm";
  EXPECT_EQ(backup::unique_name(dir.path(), base), base);
  // The clash is with files on disk, so each expected name is preceded by writing the file that
  // blocks the previous one.
  std::ofstream(dir / base) << "x";
  EXPECT_EQ(backup::unique_name(dir.path(), base), "lumivane-manual-20261216-120507-2.qxgm");
  std::ofstream(dir / "lumivane-manual-20261216-120507-2.qxgm") << "x";
  EXPECT_EQ(backup::unique_name(dir.path(), base), "lumivane-manual-20261216-120507-3.qxgm");
}

// Matching is by whole key and exact case, except for the prefix "portal_server_seen:", whose
// colon is part of it. The prefix alone counts as a machine key, while the same word without the
// colon does not.
TEST(MachineLocalKeys, OnlyExactKeysAndTheSeenPrefixBelongToTheMachine) {
  for (const char* key : {"sync_version", "last_contact", "account_session", "account_token_enc", "gateway_password_enc",
                          "app_close_to_tray", "app_background_told", "app_show_after_update", "app_autostart_defaulted",
                          "app_update_channel", "backup_second_dir", "backup_last_daily", "portal_server_seen:",
                          "portal_server_seen:abc"}) {
    EXPECT_TRUE(backup::is_machine_local_key(key)) << key;
  }
  for (const char* key : {"settings", "Sync_version", "GATEWAY_PASSWORD_ENC", "backup_last_daily2", "portal_server_seen",
                          "events_ack_seq:abc", ""}) {
    EXPECT_FALSE(backup::is_machine_local_key(key)) << key;
  }
}

class ArchiveTest : public BackupFixture {};

TEST_F(ArchiveTest, ABackupHoldsManifestThenDatabaseBothDeflatedAndDescribedExactly) {
  seed_sales();
  auto entry = make(BackupKind::manual);
  ASSERT_TRUE(entry) << entry.error().key;
  // The fixture's clock stands at 09:00 UTC, as created_at confirms below, and the name shows it
  // three hours ahead.
  EXPECT_EQ(entry->name, "lumivane-manual-20261216-120000.qxgm");
  const fs::path file = backups() / entry->name;
  EXPECT_EQ(entry->bytes, fs::file_size(file));

  auto entries = zip_entries(file);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "manifest.json");
  EXPECT_EQ(entries[1].name, "wifi.sqlite");
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    // Zip times carry no zone, so they are read back as local time. tm_year counts from 1900 and
    // tm_mon from 0, making the expected date 1 January 1980 whatever the backup's own time.
    std::tm local{};
    localtime_r(&e.mtime, &local);
    EXPECT_EQ(local.tm_year, 80) << e.name;
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
  }

  const std::string manifest_text = zip_read(file, "manifest.json");
  auto m = backup::Manifest::from_text(manifest_text);
  ASSERT_TRUE(m);
  // Parsing and printing again must give the stored text byte for byte, so a field the parser
  // drops or a change of layout fails here.
  EXPECT_EQ(manifest_text, m->to_pretty());
  EXPECT_EQ(*m, entry->manifest);
  EXPECT_EQ(m->format, 1u);
  EXPECT_EQ(m->app_version, "1.0.0");
  EXPECT_EQ(m->schema_version, 1);
  EXPECT_EQ(m->kind, BackupKind::manual);
  EXPECT_EQ(m->created_at, utc(2026, 12, 16, 9, 0));
  EXPECT_EQ(m->counts, (backup::Counts{1, 1, 2, 300}));
  EXPECT_EQ(m->currency_symbol, "\u20BA");
  EXPECT_EQ(m->fraction_digits, 2);

  const std::string db_bytes = zip_read(file, "wifi.sqlite");
  // Size and digest describe the database before compression, which is why the unpacked bytes are
  // measured and then written to a file for hashing.
  EXPECT_EQ(m->database_bytes, db_bytes.size());
  const fs::path extracted = tmp_ / "extracted.sqlite";
  std::ofstream(extracted, std::ios::binary) << db_bytes;
  EXPECT_EQ(backup::archive_sha256(extracted).value(), m->database_sha256);

  // Nothing but the archive is left in the folder, and the live connection flushes every commit again.
  EXPECT_EQ(names_in(backups()), std::vector<std::string>{entry->name});
  auto sync = [](sql::Db& db) { return sql::query_i64(db, "PRAGMA synchronous"); };
  // SQLite keeps this setting per connection, so it has to be read through the live one; a newly
  // opened connection would report its own default.
  auto level = wifi_->with_lock<Result<std::optional<std::int64_t>>>(sync);
  // Two layers can be empty: the query may fail, or it may return no row.
  ASSERT_TRUE(level && *level);
  EXPECT_EQ(**level, 2);  // FULL
}

TEST_F(ArchiveTest, BothEntriesAreInLargeFileFormAndAnOutsideReaderOpensThem) {
  seed_sales();
  auto entry = make(BackupKind::manual);
  ASSERT_TRUE(entry) << entry.error().key;
  const fs::path file = backups() / entry->name;
  const std::string bytes = read_file(file);
  const std::string manifest_text = entry->manifest.to_pretty();

  // Each local header: ZIP64's version, no data descriptor, Deflate, 1980-01-01 00:00:00, both 32-bit sizes given
  // up to a ZIP64 field (id 1) that holds them; the data follows, and ends where the next header begins.
  struct Local {
    std::string name;
    std::uint64_t size;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t offset = 0;
  };
  std::vector<Local> locals = {{"manifest.json", manifest_text.size()},
                               {"wifi.sqlite", entry->manifest.database_bytes}};
  std::size_t at = 0;
  for (auto& e : locals) {
    SCOPED_TRACE(e.name);
    // Stored before at moves on; the directory must later name this same position.
    e.offset = at;
    EXPECT_EQ(le_field(bytes, at, 4), 0x04034b50u);
    EXPECT_EQ(le_field(bytes, at + 4, 2), 45u);
    EXPECT_EQ(le_field(bytes, at + 6, 2), 0u);
    EXPECT_EQ(le_field(bytes, at + 8, 2), 8u);
    EXPECT_EQ(le_field(bytes, at + 10, 2), 0u);
    // A DOS date packs years since 1980, month and day as year * 512 + month * 32 + day: 0 + 32 +
    // 1 = 33, or 0x21.
    EXPECT_EQ(le_field(bytes, at + 12, 2), 0x21u);
    e.crc = static_cast<std::uint32_t>(le_field(bytes, at + 14, 4));
    EXPECT_EQ(le_field(bytes, at + 18, 4), 0xffffffffu);
    EXPECT_EQ(le_field(bytes, at + 22, 4), 0xffffffffu);
    const auto name_len = le_field(bytes, at + 26, 2);
    // Two bytes of id, two of length and two 8-byte sizes make 20. The walk relies on this to find
    // the data, so another length ends the test.
    ASSERT_EQ(le_field(bytes, at + 28, 2), 20u);
    EXPECT_EQ(bytes.substr(at + 30, name_len), e.name);
    const std::size_t extra = at + 30 + name_len;
    EXPECT_EQ(le_field(bytes, extra, 2), 0x0001u);
    EXPECT_EQ(le_field(bytes, extra + 2, 2), 16u);
    // Inside the field the uncompressed size comes first, then the compressed one.
    EXPECT_EQ(le_field(bytes, extra + 4, 8), e.size);
    e.compressed = le_field(bytes, extra + 12, 8);
    // The compressed size comes from the file itself, so it is checked before it is used to step
    // forward.
    ASSERT_LE(extra + 20 + e.compressed, bytes.size());
    // The database is not compressed again here; the digest at the end of the test covers its
    // content.
    if (e.name == "manifest.json") {
      // Deflate at level 6, byte for byte.
      EXPECT_EQ(bytes.substr(extra + 20, e.compressed), deflated(manifest_text, 6));
      EXPECT_EQ(e.crc, crc32(0, reinterpret_cast<const Bytef*>(manifest_text.data()),
                             static_cast<uInt>(manifest_text.size())));
    }
    // The manifest's data starts at 30 + 13 + 20 = 63, so the next header is expected at 63 plus
    // its compressed size. The signature check of the next round proves that there is no gap.
    at = extra + 20 + e.compressed;
  }

  // The central directory follows at once and says the same of each entry, then the end record: two entries,
  // no comment.
  const std::size_t directory = at;
  for (const auto& e : locals) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(le_field(bytes, at, 4), 0x02014b50u);
    // From here the fields sit two bytes later than in a local header, because a directory entry
    // begins with an additional version field.
    EXPECT_EQ(le_field(bytes, at + 6, 2), 45u);
    EXPECT_EQ(le_field(bytes, at + 8, 2), 0u);
    EXPECT_EQ(le_field(bytes, at + 10, 2), 8u);
    // Time and date are read together: the low half is the time, 0, and the high half is the date,
    // 0x21.
    EXPECT_EQ(le_field(bytes, at + 12, 4), 0x00210000u);
    EXPECT_EQ(le_field(bytes, at + 16, 4), e.crc);
    // One 8-byte read covers both 32-bit size fields, each filled with ones.
    EXPECT_EQ(le_field(bytes, at + 20, 8), 0xffffffffffffffffu);
    const auto name_len = le_field(bytes, at + 28, 2);
    const auto extra_len = le_field(bytes, at + 30, 2);
    EXPECT_EQ(le_field(bytes, at + 32, 2), 0u);  // no comment
    // The offset is given directly in its 32-bit field, so the ZIP64 field below holds two sizes,
    // 16 bytes, and no third value.
    EXPECT_EQ(le_field(bytes, at + 42, 4), e.offset);
    EXPECT_EQ(bytes.substr(at + 46, name_len), e.name);
    const std::size_t extra = at + 46 + name_len;
    ASSERT_EQ(extra_len, 20u);
    EXPECT_EQ(le_field(bytes, extra, 2), 0x0001u);
    EXPECT_EQ(le_field(bytes, extra + 2, 2), 16u);
    EXPECT_EQ(le_field(bytes, extra + 4, 8), e.size);
    EXPECT_EQ(le_field(bytes, extra + 12, 8), e.compressed);
    at = extra + extra_len;
  }
  // An end record without a comment has 22 bytes, so an exact match rules out anything further,
  // such as a ZIP64 end record.
  ASSERT_EQ(bytes.size(), at + 22);
  EXPECT_EQ(le_field(bytes, at, 4), 0x06054b50u);
  EXPECT_EQ(le_field(bytes, at + 8, 2), 2u);
  EXPECT_EQ(le_field(bytes, at + 10, 2), 2u);
  // The two directory entries take 46 + 13 + 20 = 79 and 46 + 11 + 20 = 77 bytes, 156 in all.
  EXPECT_EQ(le_field(bytes, at + 12, 4), at - directory);
  EXPECT_EQ(le_field(bytes, at + 16, 4), directory);
  EXPECT_EQ(le_field(bytes, at + 20, 2), 0u);

  // Info-ZIP's unzip tests every CRC and size and reads both entries; zipinfo names the ZIP64 fields.
  const std::string quoted = "'" + file.string() + "'";
  const auto [tested, tested_ok] = run_command("unzip -t " + quoted + " 2>&1");
  EXPECT_TRUE(tested_ok) << tested;
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
  const auto [info, info_ok] = run_command("zipinfo -v " + quoted + " 2>&1");
  EXPECT_TRUE(info_ok) << info;
  std::size_t zip64_fields = 0;
  for (auto p = info.find("ID 0x0001"); p != std::string::npos; p = info.find("ID 0x0001", p + 1)) ++zip64_fields;
  EXPECT_EQ(zip64_fields, 2u) << info;
  // Error output is not merged in here, unlike above, because the result is compared byte for
  // byte.
  EXPECT_EQ(run_command("unzip -p " + quoted + " manifest.json").first, manifest_text);
  const fs::path extracted = tmp_ / "outside.sqlite";
  ASSERT_TRUE(run_command("unzip -p " + quoted + " wifi.sqlite > '" + extracted.string() + "'").second);
  EXPECT_EQ(backup::archive_sha256(extracted).value(), entry->manifest.database_sha256);
}

TEST_F(ArchiveTest, AnEmptyLedgerCountsZero) {
  auto entry = make(BackupKind::manual);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->manifest.counts, (backup::Counts{0, 0, 0, 0}));
}

TEST_F(ArchiveTest, TheArchivedKvLosesTheMachinesKeysAndTheirValuesEvenInFreePages) {
  // The random part makes a match in the archive's bytes certain to come from this test.
  const std::string marker = "MARKER-" + uuid::v4();
  // Enough of the marker to fill pages of their own, so that deleted rows would leave it in free pages.
  std::string big;
  // With a 36-character UUID the marker has 43 characters, so 200 of them make 8600 bytes, more
  // than two pages of SQLite's default 4096.
  for (int i = 0; i < 200; ++i) big += marker;
  kv("gateway_password_enc", big);
  kv("account_token_enc", marker);
  kv("portal_server_seen:", "1");
  kv("portal_server_seen:abcdef", "1");
  // This row and the next are near misses, one lacking the colon and one differing in case, and
  // must survive the stripping.
  kv("portal_server_seen", "kept-1");
  kv("Gateway_Password_Enc", "kept-2");
  kv("settings", R"({"currency_symbol":"$","fraction_digits":3})");
  auto entry = make(BackupKind::manual);
  ASSERT_TRUE(entry) << entry.error().key;
  const std::string bytes = zip_read(backups() / entry->name, "wifi.sqlite");
  // The raw file is searched because a query cannot see what deleted rows leave behind in free
  // pages.
  EXPECT_EQ(bytes.find(marker), std::string::npos);

  const fs::path extracted = tmp_ / "x.sqlite";
  std::ofstream(extracted, std::ios::binary) << bytes;
  auto copy = sql::Db::open_read_only(extracted);
  ASSERT_TRUE(copy);
  auto keys = backup::kv_keys(*copy);
  ASSERT_TRUE(keys);
  // Sorting makes the result independent of the order kv_keys returns; by byte value the capital G
  // comes first.
  std::sort(keys->begin(), keys->end());
  EXPECT_EQ(*keys, (std::vector<std::string>{"Gateway_Password_Enc", "portal_server_seen", "settings"}));
  EXPECT_EQ(entry->manifest.currency_symbol, "$");
  EXPECT_EQ(entry->manifest.fraction_digits, 3);
  // The live database keeps them all.
  EXPECT_EQ(kv_value("gateway_password_enc"), big);
}

// Writes a copy of a real archive's layout with a manifest changed by `change`.
class ManifestRuleTest : public ArchiveTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because make and backups() depend on it. A failed assertion in
    // here keeps the test body from running.
    ArchiveTest::SetUp();
    auto entry = make(BackupKind::manual);
    ASSERT_TRUE(entry);
    good_ = backups() / entry->name;
    manifest_ = entry->manifest;
    db_bytes_ = zip_read(good_, "wifi.sqlite");
  }
  // This archive lies in the backup folder itself, so the listing below includes it beside the
  // files the test adds.
  fs::path good_;
  backup::Manifest manifest_;
  std::string db_bytes_;
};

TEST_F(ManifestRuleTest, OnlyAReadableManifestOfFormatOneMakesAnArchiveAndOnlyDotQxgmIsListed) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;  // empty: raw bytes below
    std::string raw;
  };
  backup::Manifest format2 = manifest_;
  format2.format = 2;
  // One byte more than 64 KiB before the manifest is even counted. Trailing spaces are valid JSON,
  // so size is the sole reason for the refusal.
  const std::string big(65537, ' ');
  // The truncated case loses the end of the file, where a zip keeps its directory, so its entries
  // cannot be located.
  const std::vector<Case> cases = {
      {"not-a-zip.qxgm", {}, "this is not a zip"},
      {"truncated.qxgm", {}, read_file(good_).substr(0, 300)},
      {"no-manifest.qxgm", {{"wifi.sqlite", db_bytes_}}, ""},
      {"format-2.qxgm", {{"manifest.json", format2.to_pretty()}, {"wifi.sqlite", db_bytes_}}, ""},
      {"oversized.qxgm", {{"manifest.json", manifest_.to_pretty() + big}, {"wifi.sqlite", db_bytes_}}, ""},
      {"not-json.qxgm", {{"manifest.json", "{"}, {"wifi.sqlite", db_bytes_}}, ""},
  };
  for (const auto& c : cases) {
    if (c.entries.empty()) {
      std::ofstream(backups() / c.name, std::ios::binary) << c.raw;
    } else {
      write_zip_of(backups() / c.name, c.entries);
    }
    auto archive = backup::open_archive(backups() / c.name);
    // A bad file may be refused on opening or when its manifest is read. The test accepts either
    // stage, but the error key must be the same.
    if (archive) {
      auto m = backup::read_manifest(*archive);
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error().key, "backup.unreadable") << c.name;
    } else {
      EXPECT_EQ(archive.error().key, "backup.unreadable") << c.name;
    }
  }
  // A manifest of exactly 64 KiB still reads.
  std::string padded = manifest_.to_pretty();
  padded += std::string(65536 - padded.size(), ' ');
  write_zip_of(backups() / "at-limit.qxgm", {{"manifest.json", padded}, {"wifi.sqlite", db_bytes_}});
  // Two good archives under other endings show that the name decides as well as the content, and
  // that the ending is matched by case.
  fs::copy_file(good_, backups() / "upper.QXGM");
  fs::copy_file(good_, backups() / "other.zip");
  std::ofstream(backups() / ".snapshot-x.sqlite") << "x";

  std::vector<std::string> listed;
  // The refused files are still in the folder, so the listing has to skip them without failing as
  // a whole.
  for (const auto& e : backup::list_backups(backups())) listed.push_back(e.name);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"at-limit.qxgm", good_.filename().string()}));
  EXPECT_TRUE(backup::list_backups(tmp_ / "missing").empty());
}

TEST_F(ArchiveTest, ListingIsNewestFirstAndPruningKeepsTheNewestOfTheKindOnly) {
  // Eleven manual backups a minute apart, two dailies, one before-update, and a damaged archive.
  std::vector<std::string> manual;
  // Nothing here asks for pruning; making the eleventh manual backup is enough to bring the count
  // down to ten.
  for (int i = 0; i < 11; ++i) {
    auto e = make(BackupKind::manual);
    ASSERT_TRUE(e) << e.error().key;
    manual.push_back(e->name);
    // The other kinds are made midway. If one limit of ten covered them too, two of these places
    // would be theirs and just eight manual backups would be left.
    if (i == 4) {
      ASSERT_TRUE(make(BackupKind::daily));
      ASSERT_TRUE(make(BackupKind::before_update));
      std::ofstream(backups() / "lumivane-manual-19990101-000000.qxgm") << "damaged";
    }
    // The clock moves by seconds, so the manual backups run from 12:00 to 12:10 and the 12:00 one
    // is cut.
    advance(60);
  }
  auto list = backup::list_backups(backups());
  std::vector<std::string> manual_left;
  int daily = 0, update = 0;
  for (const auto& e : list) {
    if (e.manifest.kind == BackupKind::manual) manual_left.push_back(e.name);
    daily += e.manifest.kind == BackupKind::daily;
    update += e.manifest.kind == BackupKind::before_update;
  }
  EXPECT_EQ(manual_left.size(), 10u);
  EXPECT_EQ(manual_left.front(), manual.back());
  EXPECT_EQ(std::find(manual_left.begin(), manual_left.end(), manual.front()), manual_left.end());
  EXPECT_EQ(daily, 1);
  EXPECT_EQ(update, 1);
  // An unreadable archive takes no place in the count and is not deleted, although its name gives
  // the oldest date.
  EXPECT_TRUE(fs::exists(backups() / "lumivane-manual-19990101-000000.qxgm"));
  // Equal times are allowed because the three backups made in the fifth round share one.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1].manifest.created_at, list[i].manifest.created_at);
}

TEST_F(ArchiveTest, EqualTimesSortByNameDescendingAndTheCutDeletesTheSmallerName) {
  // Three before-update backups in the same second, then one more: retention keeps two older ones.
  std::vector<std::string> names;
  // The clock stands still, so the counters alone tell the names apart. All three remain, which
  // shows that the limit has not yet been passed.
  for (int i = 0; i < 3; ++i) names.push_back(make(BackupKind::before_update).value().name);
  EXPECT_EQ(names, (std::vector<std::string>{"lumivane-before-update-20261216-120000.qxgm",
                                             "lumivane-before-update-20261216-120000-2.qxgm",
                                             "lumivane-before-update-20261216-120000-3.qxgm"}));
  // Byte order: "." sorts after "-", so the name without a counter is the greatest.
  std::vector<std::string> listed;
  for (const auto& e : backup::list_backups(backups())) listed.push_back(e.name);
  EXPECT_EQ(listed, (std::vector<std::string>{names[0], names[2], names[1]}));
  advance(1);
  // The new backup sorts first by time. Among the three equal ones the cut takes "-2", the
  // smallest name, although the one without a counter was made earlier: within one second the name
  // decides, not the order of making.
  auto fourth = make(BackupKind::before_update);
  ASSERT_TRUE(fourth);
  std::vector<std::string> left;
  for (const auto& e : backup::list_backups(backups())) left.push_back(e.name);
  EXPECT_EQ(left, (std::vector<std::string>{fourth->name, names[0], names[2]}));
}

}  // namespace
