// Opening wifi.sqlite, its schema and modes, the kv table and the schema's own constraints.
#include "wifi/db.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store_support.hpp"
#include "support/temp_dir.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using store_support::exec;
using store_support::rows;
using store_support::scalar;
using store_support::snapshot;
using testing_support::TempDir;

fs::perms mode_of(const fs::path& p) {
  std::error_code ec;
  // The error_code overload does not throw, so a failed lookup becomes a failed expectation that
  // names the path.
  auto st = fs::status(p, ec);
  EXPECT_FALSE(ec) << p << ": " << ec.message();
  // The mask keeps the set-id and sticky bits too, so an exact match with 0700 also requires those
  // to be clear.
  return st.permissions() & fs::perms::mask;
}

// ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an empty
// Db is returned. Callers follow with ASSERT_TRUE(db) to stop before using it.
sql::Db open_ok(const fs::path& folder) {
  auto db = db::open(folder);
  EXPECT_TRUE(db) << db.error().key;
  return db ? std::move(*db) : sql::Db{};
}

using testing_support::read_file;

TEST(DbOpen, CreatesTheMissingFolderWithTheWholeSchemaAndSeeds) {
  TempDir tmp;
  // Neither `data` nor `store` exists yet, so opening has to create more than one level.
  auto db = open_ok(tmp / "data" / "store");
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::is_regular_file(tmp / "data" / "store" / "wifi.sqlite"));

  // The list is exact, so a table added to the schema must be added here in name order.
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"cashier_roles", "cashiers", "kv", "members", "payment_methods",
                                      "ticket_packages", "tickets", "wifi_ledger", "wifi_online_orders",
                                      "wifi_plans"}));
  // Automatic indexes of PRIMARY KEY and UNIQUE columns have no SQL; only the named ones are listed.
  EXPECT_EQ(rows(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"members_username|members", "members_username_fold|members",
                                      "tickets_due|tickets", "tickets_member|tickets", "tickets_package|tickets",
                                      "tickets_recent|tickets", "tickets_status|tickets",
                                      "tickets_status_recent|tickets", "wifi_ledger_created|wifi_ledger",
                                      "wifi_ledger_sums|wifi_ledger", "wifi_ledger_ticket|wifi_ledger",
                                      "wifi_online_orders_status|wifi_online_orders", "wifi_plans_name|wifi_plans"}));

  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 1);
  // The online method's sort_order of 1000 keeps it behind the other two and leaves room for more
  // in between.
  EXPECT_EQ(rows(db, "SELECT id, name, method_type, active, sort_order FROM payment_methods ORDER BY sort_order"),
            (std::vector<std::string>{"cash|Cash|cash|1|0", "card|Card|card|1|1", "online|Online|online|1|1000"}));
  // The names are null and the permissions are empty strings, which is why each line ends in a
  // bare bar.
  EXPECT_EQ(rows(db, "SELECT id, name, preset, permissions FROM cashier_roles ORDER BY id"),
            (std::vector<std::string>{"admin|<null>|admin|", "staff|<null>|staff|", "technical|<null>|technical|"}));
  // If the smallest time is above 0, no seeded role was stamped with 0.
  EXPECT_GT(scalar(db, "SELECT MIN(created_at) FROM cashier_roles"), 0);
}

TEST(DbOpen, ConnectionRunsInWalWithForeignKeysAndFullSync) {
  TempDir tmp;
  auto db = open_ok(tmp.path());
  ASSERT_TRUE(db);
  EXPECT_EQ(store_support::text(db, "PRAGMA journal_mode"), "wal");
  // SQLite keeps this setting per connection and not in the file, so each open has to turn it on.
  // Without it, deleting a member would not clear the member on its tickets.
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  // 2 is SQLite's number for FULL.
  EXPECT_EQ(scalar(db, "PRAGMA synchronous"), 2);
}

TEST(DbOpen, CreatedFoldersAndDatabaseFilesAreOwnerOnly) {
  TempDir tmp;
  // A parent that already exists keeps its mode; only the folders made for the store are made private.
  fs::create_directory(tmp / "shared");
  fs::permissions(tmp / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const fs::path folder = tmp / "shared" / "app" / "data";
  auto db = open_ok(folder);
  ASSERT_TRUE(db);
  // A write makes sure the -wal and -shm files exist, since their modes are checked below while
  // the connection is still open.
  ASSERT_TRUE(db::kv_set(db, "k", "v"));

  EXPECT_EQ(mode_of(tmp / "shared"), fs::perms(0755));
  EXPECT_EQ(mode_of(tmp / "shared" / "app"), fs::perms(0700));
  EXPECT_EQ(mode_of(folder), fs::perms(0700));
  EXPECT_EQ(mode_of(folder / "wifi.sqlite"), fs::perms(0600));
  ASSERT_TRUE(fs::exists(folder / "wifi.sqlite-wal"));
  ASSERT_TRUE(fs::exists(folder / "wifi.sqlite-shm"));
  EXPECT_EQ(mode_of(folder / "wifi.sqlite-wal"), fs::perms(0600));
  EXPECT_EQ(mode_of(folder / "wifi.sqlite-shm"), fs::perms(0600));
}

TEST(DbOpen, AnExistingDatabaseReadableByOthersIsMadeOwnerOnly) {
  TempDir tmp;
  { auto first = open_ok(tmp.path()); }
  // The first connection was closed at the end of its block, so the mode is widened on a store at
  // rest and the next open has to narrow it again.
  fs::permissions(tmp / "wifi.sqlite", fs::perms(0644));
  auto db = open_ok(tmp.path());
  ASSERT_TRUE(db);
  EXPECT_EQ(mode_of(tmp / "wifi.sqlite"), fs::perms(0600));
}

TEST(DbOpen, ReopeningKeepsTheDataAndChangesNothing) {
  TempDir tmp;
  std::vector<std::string> before;
  {
    auto db = open_ok(tmp.path());
    ASSERT_TRUE(db);
    // The member comes before the ticket because the ticket's member_id must refer to an existing
    // row once foreign keys are on.
    exec(db,
         "INSERT INTO wifi_plans (id, name, created_at, updated_at) VALUES ('p1', 'Hour', 10, 10);"
         "INSERT INTO members (id, username, password_hash, created_at, updated_at, username_fold)"
         "  VALUES ('m1', 'Ayla', 'h', 10, 10, 'ayla');"
         "INSERT INTO tickets (id, code, plan_id, status, created_at, sold_at, price_minor, payment_method, member_id,"
         "  member_sale) VALUES ('t1', 'ACD123456', 'p1', 'active', 10, 20, 500, 'cash', 'm1', 1);"
         "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, amount_minor, created_at)"
         "  VALUES ('l1', 'sale', 't1', 'p1', 500, 20);");
    ASSERT_TRUE(db::kv_set(db, "settings", "{}"));
    before = snapshot(db);
    // The schema and migrations once more on the open connection, as a restore does.
    auto again = db::init_schema(db);
    ASSERT_TRUE(again) << again.error().key;
    // Running the schema a second time must neither add the seeded rows again nor alter stored
    // ones.
    EXPECT_EQ(snapshot(db), before);
  }
  // The inner block has ended, so the earlier connection is closed and this is a true reopening
  // from disk.
  auto db = open_ok(tmp.path());
  ASSERT_TRUE(db);
  EXPECT_EQ(snapshot(db), before);
}

TEST(DbOpen, InMemoryDatabaseGetsTheSameSchemaAsAFile) {
  TempDir tmp;
  auto file = open_ok(tmp.path());
  ASSERT_TRUE(file);
  auto mem = sql::Db::open_memory();
  ASSERT_TRUE(mem);
  // A memory database does not pass through db::open, so the schema has to be applied by hand.
  auto ok = db::init_schema(*mem);
  ASSERT_TRUE(ok) << ok.error().key;
  // The sql column holds the text of each CREATE statement, so the two schemas must match in
  // wording and not just in names.
  const char* schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";
  EXPECT_EQ(rows(*mem, schema), rows(file, schema));
  EXPECT_EQ(scalar(*mem, "PRAGMA user_version"), 1);
}

TEST(DbOpen, FileThatIsNotADatabaseFailsWithTheEngineMessageAndIsLeftAlone) {
  TempDir tmp;
  // Eight kilobytes of 'x' lack the header a SQLite file starts with, so the engine rejects the
  // content. The file must not be taken for an unfinished store and replaced, which the byte
  // comparison at the end confirms.
  const std::string junk(8192, 'x');
  {
    std::ofstream out(tmp / "wifi.sqlite", std::ios::binary);
    out << junk;
  }
  auto db = db::open(tmp.path());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().key, "file is not a database");
  EXPECT_EQ(read_file(tmp / "wifi.sqlite"), junk);
}

TEST(DbOpen, FolderThatCannotBeCreatedFailsToOpen) {
  TempDir tmp;
  {
    std::ofstream out(tmp / "occupied");
    out << "a file where the folder should be";
  }
  // `occupied` is a regular file, so no folder can be made beneath it. The caller gets SQLite's
  // wording for a file that cannot be opened, not a file system message.
  auto db = db::open(tmp / "occupied" / "store");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().key, "unable to open database file");
}

class Kv : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so tests may use db_ without
  // checking it.
  void SetUp() override {
    auto opened = db::open(tmp_.path());
    ASSERT_TRUE(opened) << opened.error().key;
    db_ = std::move(*opened);
  }
  // Members are destroyed in reverse order, so db_ closes before tmp_ goes. Swapping the two would
  // tear down the folder under an open database.
  TempDir tmp_;
  sql::Db db_;
};

TEST_F(Kv, GetOfAKeyNeverWrittenGivesNothing) {
  auto v = db::kv_get(db_, "settings");
  ASSERT_TRUE(v) << v.error().key;
  // There are two layers here: the outer result says the query worked, and the empty optional
  // inside says there is no such key. A missing key is not an error.
  EXPECT_FALSE(v->has_value());
}

TEST_F(Kv, SetTwiceKeepsOneRowWithTheSecondValue) {
  auto first = db::kv_set(db_, "app_close_to_tray", "1");
  ASSERT_TRUE(first);
  // The returned count is the number of rows written, which is 1 for a new key and also 1 when an
  // existing value is replaced.
  EXPECT_EQ(*first, 1);
  auto second = db::kv_set(db_, "app_close_to_tray", "0");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 1);
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM kv WHERE key = 'app_close_to_tray'"), 1);
  auto v = db::kv_get(db_, "app_close_to_tray");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, std::optional<std::string>("0"));
}

TEST_F(Kv, KeysAndValuesAreStoredLiterally) {
  // The quote and the DROP TABLE must be kept as plain data. Treated as SQL they would break the
  // statement or remove the table the next lines read.
  const std::string key = "events_ack_seq:'; DROP TABLE kv; --";
  // The length of 17 is needed because building from a bare char pointer would stop at the nul
  // after 12 characters. Reading the value back shows that the store does not cut it there either.
  const std::string value = std::string("quote ' nul \0 end", 17) + " \xC3\xA9";
  ASSERT_TRUE(db::kv_set(db_, key, value));
  ASSERT_TRUE(db::kv_set(db_, "", ""));
  auto v = db::kv_get(db_, key);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, std::optional<std::string>(value));
  // An empty key is an ordinary key, and an empty value differs from an absent one: the optional
  // holds "" here instead of being empty.
  auto empty = db::kv_get(db_, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::optional<std::string>(""));
}

TEST_F(Kv, DeleteReportsTheRowsItRemoved) {
  auto missing = db::kv_delete(db_, "backup_second_dir");
  ASSERT_TRUE(missing) << missing.error().key;
  // Deleting a key that is not there succeeds and reports 0, so callers can delete without looking
  // first.
  EXPECT_EQ(*missing, 0);

  ASSERT_TRUE(db::kv_set(db_, "backup_second_dir", "/mnt/usb"));
  ASSERT_TRUE(db::kv_set(db_, "sync_version", "7"));
  auto removed = db::kv_delete(db_, "backup_second_dir");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1);
  auto v = db::kv_get(db_, "backup_second_dir");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->has_value());
  // The second key shows that the delete was limited to the one named.
  auto other = db::kv_get(db_, "sync_version");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, std::optional<std::string>("7"));
}

// An empty subclass gives these tests their own suite name while keeping the open store that Kv
// sets up.
class Schema : public Kv {};

TEST_F(Schema, DeletingAMemberClearsItsTicketsMemberButKeepsMemberSale) {
  // No plan with id 'p' exists, yet the tickets go in: unlike member_id, plan_id is not held to an
  // existing row.
  exec(db_,
       "INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m1', 'ayla', 'h', 1, 1);"
       "INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m2', 'bora', 'h', 1, 1);"
       "INSERT INTO tickets (id, code, plan_id, status, created_at, member_id, member_sale)"
       "  VALUES ('t1', 'AC111111', 'p', 'active', 1, 'm1', 1), ('t2', 'AC222222', 'p', 'active', 1, 'm2', 1);");
  auto del = db_.exec("DELETE FROM members WHERE id = 'm1'");
  // The delete has to succeed even though t1 refers to the member. Only member_id is cleared, so
  // member_sale still marks t1 as a member's ticket once the member is gone, and t2 is untouched.
  ASSERT_TRUE(del) << del.error().key;
  EXPECT_EQ(rows(db_, "SELECT id, member_id, member_sale FROM tickets ORDER BY id"),
            (std::vector<std::string>{"t1|<null>|1", "t2|m2|1"}));
}

TEST_F(Schema, TicketOfAMemberThatDoesNotExistIsRefused) {
  auto ok = db_.exec(
      "INSERT INTO tickets (id, code, plan_id, status, created_at, member_id) "
      "VALUES ('t1', 'AC111111', 'p', 'active', 1, 'nobody')");
  ASSERT_FALSE(ok);
  // Checking for the constraint kind keeps the test from passing on some other failure, such as a
  // mistake in the SQL.
  EXPECT_TRUE(sql::is_constraint(ok.error())) << ok.error().key;
}

TEST_F(Schema, PlanNamesAreUniqueIgnoringAsciiCaseAmongUndeletedPlans) {
  exec(db_, "INSERT INTO wifi_plans (id, name, created_at, updated_at) VALUES ('p1', 'Hour', 1, 1)");
  auto clash = db_.exec("INSERT INTO wifi_plans (id, name, created_at, updated_at) VALUES ('p2', 'HOUR', 1, 1)");
  ASSERT_FALSE(clash);
  EXPECT_TRUE(sql::is_constraint(clash.error())) << clash.error().key;

  // Marking p1 as deleted takes its name out of the uniqueness rule, so p3 can reuse it while p1's
  // row stays.
  exec(db_, "UPDATE wifi_plans SET deleted = 1 WHERE id = 'p1'");
  exec(db_, "INSERT INTO wifi_plans (id, name, created_at, updated_at) VALUES ('p3', 'hOUR', 1, 1)");
  // A second deleted plan of the same name is no clash either.
  exec(db_, "UPDATE wifi_plans SET deleted = 1 WHERE id = 'p3'");
  exec(db_, "INSERT INTO wifi_plans (id, name, created_at, updated_at) VALUES ('p4', 'Hour', 1, 1)");
  // The three are p1 and p3, both deleted, and p4, the only one in use. The rejected p2 left no
  // row.
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM wifi_plans WHERE name = 'Hour' COLLATE NOCASE"), 3);
}

TEST_F(Schema, MemberNamesClashOnAsciiCaseButNotOnOtherCase) {
  // username_fold is left out of all these inserts, so the clash below comes from username alone.
  exec(db_, "INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m1', 'Ali', 'h', 1, 1)");
  auto clash = db_.exec(
      "INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m2', 'ALI', 'h', 1, 1)");
  ASSERT_FALSE(clash);
  EXPECT_TRUE(sql::is_constraint(clash.error())) << clash.error().key;
  // NOCASE folds ASCII only: these two pass the index, and the member store's folded check has to catch them.
  exec(db_,
       "INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m3', 'Ömer', 'h', 1, 1);"
       "INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m4', 'öMER', 'h', 1, 1);");
}

TEST(DbNow, ReadsTheSystemClockInSeconds) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The reading is taken between two others and may equal either, as all three are cut to whole
  // seconds. A clock set back during the test would make it fail.
  const auto t = db::now();
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
}

}  // namespace

// An empty wifi.sqlite counts as a store that was never made and is filled in, unlike a file with
// foreign content, which is refused and kept.
TEST(DbOpen, ACreationCutShortLeavesNoHalfMadeStoreAndTheNextStartMakesIt) {
  TempDir tmp;
  // What a first start stopped half-way leaves: an empty store file and a leftover of the new database.
  { std::ofstream empty(tmp / "wifi.sqlite", std::ios::binary); }
  { std::ofstream leftover(tmp / ".wifi.sqlite.new-0f2c", std::ios::binary); leftover << "half a database"; }
  auto db = open_ok(tmp.path());
  ASSERT_TRUE(db);
  // The journal mode, schema version and a working write together show a finished store and not
  // merely a file that opens.
  EXPECT_EQ(store_support::text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 1);
  ASSERT_TRUE(db::kv_set(db, "k", "v"));
  // The scan comes after the open, so it covers both the leftover planted above and any temporary
  // file this open made itself.
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".wifi.sqlite.new-")) << entry.path();
  }
  // The planted empty file had whatever mode the process gives new files, so the finished store
  // must end up private regardless of that.
  EXPECT_EQ(mode_of(tmp / "wifi.sqlite"), fs::perms(0600));
}
