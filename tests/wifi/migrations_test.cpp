// Bringing older wifi.sqlite files up to date: added columns, back-filled folds and ledger rows, seeds, roles
// and the schema version; and doing nothing the second time.
#include "wifi/migrations.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "access/roles.hpp"
#include "store_support.hpp"
#include "support/legacy_store.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"
#include "wifi/members.hpp"
#include "wifi/tickets.hpp"

namespace {

namespace fs = std::filesystem;
using store_support::exec;
using store_support::rows;
using store_support::scalar;
using store_support::snapshot;
using testing_support::k_legacy_schema;
using testing_support::TempDir;

// What the older program left behind: sales of every kind, some of them with ledger rows, refunds whose voucher
// was deleted, members with untrimmed names and only the operator's own payment method.
constexpr const char* k_legacy_rows = R"sql(
INSERT INTO wifi_plans (id, name, price_minor, created_at, updated_at) VALUES ('p1', 'Hour', 500, 1, 1);
INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES
  ('m1', char(32, 160, 304) || 'NCE' || char(12288, 10), 'h', 1, 1),
  ('m2', 'BOB', 'h', 1, 1);
INSERT INTO payment_methods (id, name, method_type, active, sort_order) VALUES ('bank', 'Bank transfer', 'bank', 1, 0);
INSERT INTO cashiers (id, name, password_hash, created_at) VALUES ('c1', 'Owner', 'h', 1);
INSERT INTO tickets (id, code, plan_id, status, price_minor, created_at, sold_at, payment_method) VALUES
  ('t-active',    'AC000001', 'p1', 'active',    500, 1, 1000, 'bank'),
  ('t-used',      'AC000002', 'p1', 'used',      700, 1, 1100, 'cash'),
  ('t-refunded',  'AC000003', 'p1', 'cancelled', 500, 1, 1200, 'bank'),
  ('t-cancelled', 'AC000004', 'p1', 'cancelled', 500, 1, 1250, 'bank'),
  ('t-pending',   'AC000005', 'p1', 'pending',   500, 1, NULL, NULL),
  ('t-booked',    'AC000006', 'p1', 'active',    500, 1, 1400, 'bank');
INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor, reverses_id,
                         created_at) VALUES
  ('sale-booked',  'sale',   't-booked',   'p1', NULL, 'bank', 500, NULL, 1400),
  ('refund-1',     'refund', 't-refunded', 'p1', NULL, 'bank', 500, NULL, 1300),
  ('refund-gone-b','refund', 't-gone',     'p1', NULL, 'bank', 300, NULL, 2100),
  ('refund-gone-a','refund', 't-gone',     'p1', NULL, 'bank', 300, NULL, 2000),
  ('refund-linked','refund', 't-linked',   'p1', NULL, 'bank', 400, 'sale-x', 2200),
  ('sale-del',     'sale',   't-del',      'p1', NULL, 'cash', 600, NULL, 2300),
  ('refund-del',   'refund', 't-del',      'p1', NULL, 'cash', 600, NULL, 2400);
)sql";

// Builds the old file through the plain sql::Db::open, because db::open would migrate it at once
// and leave nothing old to test. An ASSERT in a helper ends only the helper, so callers wrap the
// call in ASSERT_NO_FATAL_FAILURE to stop as well. The connection is a local and is gone on
// return, before a test opens the file again.
void make_legacy(const fs::path& folder, int user_version = 0) {
  auto db = sql::Db::open(folder / "wifi.sqlite");
  ASSERT_TRUE(db) << db.error().key;
  exec(*db, k_legacy_schema);
  exec(*db, k_legacy_rows);
  // The version is a parameter so that a test can pretend the file comes from a newer schema; 0 is
  // what SQLite reports for a file that never set one.
  exec(*db, "PRAGMA user_version = " + std::to_string(user_version));
}

// Each entry is a whole joined row, not a bare name: a nullable column without a default reads
// like "member_id|0|<null>". The word notnull is quoted in the query because SQLite also knows it
// as an operator.
std::vector<std::string> columns(sql::Db& db, const std::string& table) {
  std::vector<std::string> names;
  for (auto& r : rows(db, "SELECT name, \"notnull\", dflt_value FROM pragma_table_info('" + table + "')")) {
    names.push_back(std::move(r));
  }
  return names;
}

bool has_column(sql::Db& db, const std::string& table, const std::string& column) {
  for (const auto& c : columns(db, table)) {
    // Only the part before the first bar is compared, so "online|1|1" matches "online" whatever
    // its default is, and a longer name that merely starts the same does not match.
    if (c.substr(0, c.find('|')) == column) return true;
  }
  return false;
}

// Every test of this fixture starts after the migration has already run once: SetUp writes the old
// file and db::open brings it up to date. What the tests read is therefore the result of that one
// run over k_legacy_rows.
class LegacyDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_legacy(tmp_.path()));
    auto opened = db::open(tmp_.path());
    ASSERT_TRUE(opened) << opened.error().key;
    db_ = std::move(*opened);
  }
  // Declared before db_ so that it is destroyed after it: the connection goes first, while its
  // folder is still there.
  TempDir tmp_;
  sql::Db db_;
};

TEST_F(LegacyDatabase, GainsTheMissingColumnsWithTheirDefaults) {
  EXPECT_TRUE(has_column(db_, "tickets", "member_id"));
  // DISTINCT folds the six vouchers into one row, so a single voucher with another value would add
  // a second row and fail the comparison.
  EXPECT_EQ(rows(db_, "SELECT DISTINCT member_id, member_sale FROM tickets"), std::vector<std::string>{"<null>|0"});
  EXPECT_EQ(rows(db_, "SELECT id, online FROM wifi_plans"), std::vector<std::string>{"p1|1"});
  // A cashier from before roles existed becomes an admin, so the owner of an old installation
  // keeps full access after the update.
  EXPECT_EQ(rows(db_, "SELECT id, role_id FROM cashiers"), std::vector<std::string>{"c1|admin"});
  EXPECT_TRUE(has_column(db_, "members", "username_fold"));
  EXPECT_EQ(rows(db_, "SELECT name FROM sqlite_master WHERE name IN ('tickets_member', 'members_username_fold',"
                      " 'wifi_online_orders_status', 'cashier_roles', 'wifi_online_orders') ORDER BY name"),
            (std::vector<std::string>{"cashier_roles", "members_username_fold", "tickets_member",
                                      "wifi_online_orders", "wifi_online_orders_status"}));
  EXPECT_EQ(scalar(db_, "PRAGMA user_version"), 1);
}

TEST_F(LegacyDatabase, GainsTheIndexesOfTheListTheSweepAndTheReport) {
  EXPECT_EQ(rows(db_, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name IN ('tickets_recent', "
                      "'tickets_status_recent', 'tickets_due', 'wifi_ledger_sums') ORDER BY name"),
            (std::vector<std::string>{"tickets_due|tickets", "tickets_recent|tickets", "tickets_status_recent|tickets",
                                      "wifi_ledger_sums|wifi_ledger"}));
  // INDEXED BY makes SQLite refuse the statement when the index cannot serve it, so this checks
  // that the index is usable as well as present. The count is the 7 ledger rows of the old file
  // plus the 4 back-filled ones.
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM wifi_ledger INDEXED BY wifi_ledger_sums WHERE created_at > 0"), 11);
}

// Deleting the member clears member_id but leaves member_sale at 1, so a voucher still tells that
// it was sold to a member once that member is gone. This also needs foreign keys to be enforced on
// the connection db::open returns, since SQLite has them off unless they are switched on.
TEST_F(LegacyDatabase, AddedMemberColumnIsAForeignKeyThatClearsOnDelete) {
  exec(db_, "UPDATE tickets SET member_id = 'm2', member_sale = 1 WHERE id = 't-active'");
  exec(db_, "DELETE FROM members WHERE id = 'm2'");
  EXPECT_EQ(rows(db_, "SELECT member_id, member_sale FROM tickets WHERE id = 't-active'"),
            std::vector<std::string>{"<null>|1"});
  // Goes through db_.exec and not the exec helper because the statement is meant to fail and its
  // error is examined.
  auto dangling = db_.exec("UPDATE tickets SET member_id = 'nobody' WHERE id = 't-used'");
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(sql::is_constraint(dangling.error())) << dangling.error().key;
}

TEST_F(LegacyDatabase, MemberNamesAreFoldedAfterTrimming) {
  // " \u00A0\u0130NCE\u3000\n" trims to "\u0130NCE", which folds to "ince".
  EXPECT_EQ(rows(db_, "SELECT id, username_fold FROM members ORDER BY id"),
            (std::vector<std::string>{"m1|ince", "m2|bob"}));
  // The stored user name itself stays as it was entered.
  EXPECT_EQ(scalar(db_, "SELECT username = char(32, 160, 304) || 'NCE' || char(12288, 10) FROM members WHERE id = 'm1'"),
            1);
}

// A supplied sale takes its id from the voucher, and its time from sold_at (1000 for t-active, not
// the created_at of 1). The voucher t-gone has no row in tickets, so its sale is built from its
// refund at 2000, although the one at 2100 was inserted first.
TEST_F(LegacyDatabase, OldSalesGetTheirLedgerRows) {
  EXPECT_EQ(rows(db_,
                 "SELECT id, kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor, reverses_id,"
                 " created_at FROM wifi_ledger WHERE id LIKE 'legacy-sale:%' ORDER BY id"),
            (std::vector<std::string>{
                "legacy-sale:t-active|sale|t-active|p1|<null>|bank|500|<null>|1000",
                // The earliest of the two refunds of a deleted voucher supplies its sale, so the pair nets to zero.
                "legacy-sale:t-gone|sale|t-gone|p1|<null>|bank|300|<null>|2000",
                "legacy-sale:t-refunded|sale|t-refunded|p1|<null>|bank|500|<null>|1200",
                "legacy-sale:t-used|sale|t-used|p1|<null>|cash|700|<null>|1100",
            }));
  // Not for the cancelled voucher without a refund, the unsold one, the one already booked, a refund that names
  // its sale, or a deleted voucher whose sale is in the ledger.
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM wifi_ledger"), 11);
  // The terms follow the vouchers: t-active 500, t-used 700, t-refunded 0, t-booked 500, t-gone
  // one supplied sale against two refunds (-300), t-linked a refund alone (-400), t-del 0.
  // Together they make 1000.
  EXPECT_EQ(scalar(db_, "SELECT SUM(CASE kind WHEN 'sale' THEN amount_minor ELSE -amount_minor END) FROM wifi_ledger"),
            500 + 700 + (500 - 500) + 500 + (300 - 300 - 300) - 400 + (600 - 600));
}

// The table already holds a method, so cash and card are not seeded. Online is added regardless,
// and its sort order of 1000 puts it behind the operator's own entry.
TEST_F(LegacyDatabase, OperatorsOwnMethodsAreKeptAndOnlyOnlineIsAdded) {
  EXPECT_EQ(rows(db_, "SELECT id, name, method_type, active, sort_order FROM payment_methods ORDER BY sort_order"),
            (std::vector<std::string>{"bank|Bank transfer|bank|1|0", "online|Online|online|1|1000"}));
  EXPECT_EQ(rows(db_, "SELECT id, preset FROM cashier_roles ORDER BY id"),
            (std::vector<std::string>{"admin|admin", "staff|staff", "technical|technical"}));
}

TEST_F(LegacyDatabase, SecondRunChangesNothing) {
  // A fold already present is not recomputed, even one that differs from what folding would give today.
  exec(db_, "UPDATE members SET username_fold = 'kept' WHERE id = 'm2'");
  // Taken after the fold is altered by hand, so a run that recomputed folds would turn 'kept' back
  // into "bob" and show up as a difference.
  const auto before = snapshot(db_);
  auto again = db::init_schema(db_);
  ASSERT_TRUE(again) << again.error().key;
  EXPECT_EQ(snapshot(db_), before);
  // And once more through a fresh open of the file.
  db_ = sql::Db{};
  auto reopened = db::open(tmp_.path());
  ASSERT_TRUE(reopened) << reopened.error().key;
  EXPECT_EQ(snapshot(*reopened), before);
}

// The version is only ever raised: 0 becomes 1 in the other tests, while 3 must not be lowered to
// 1, or the file would seem older than it is.
TEST(Migrations, AHigherSchemaVersionIsKept) {
  TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(make_legacy(tmp.path(), 3));
  // The variable db does not hide the namespace here, because a name in front of :: is looked up
  // among namespaces and types only.
  auto db = db::open(tmp.path());
  ASSERT_TRUE(db) << db.error().key;
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 3);
  auto v = migrations::user_version(*db);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 3);
}

TEST(Migrations, AnInterruptedRunLeavesTheDatabaseAsItWasAndTheNextOpenDoesItAll) {
  TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(make_legacy(tmp.path()));
  {
    // Opened without migrating, so that the trigger can be planted in the old schema. The trigger
    // is stored in the file and so also meets the connection db::open makes; the block closes this
    // one first.
    auto db = sql::Db::open(tmp / "wifi.sqlite");
    ASSERT_TRUE(db);
    // The ledger back-fill fails part-way through the sequence.
    exec(*db, "CREATE TRIGGER no_ledger BEFORE INSERT ON wifi_ledger BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
  }
  auto failed = db::open(tmp.path());
  ASSERT_FALSE(failed);
  // The text given to RAISE comes back unchanged as the error key, which shows that the back-fill
  // was what failed and not an earlier step.
  EXPECT_EQ(failed.error().key, "disk trouble");
  {
    // Again the plain open, since db::open would start the migration anew and the state left by
    // the failure could not be seen.
    auto db = sql::Db::open(tmp / "wifi.sqlite");
    ASSERT_TRUE(db);
    // The steps before the failure are undone with it: no added column, no fold, no new table, no seed.
    EXPECT_FALSE(has_column(*db, "members", "username_fold"));
    EXPECT_FALSE(has_column(*db, "tickets", "member_id"));
    EXPECT_FALSE(has_column(*db, "wifi_plans", "online"));
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('cashier_roles', 'wifi_online_orders')"),
              0);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM payment_methods WHERE id = 'online'"), 0);
    EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 0);
    // The trigger was there before the failed run, so undoing that run does not remove it; left in
    // place, it would stop the next open too.
    exec(*db, "DROP TRIGGER no_ledger");
  }
  auto db = db::open(tmp.path());
  ASSERT_TRUE(db) << db.error().key;
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM wifi_ledger WHERE id LIKE 'legacy-sale:%'"), 4);
  EXPECT_TRUE(has_column(*db, "wifi_plans", "online"));
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 1);
}

// Counts the commits a connection makes: each one is a durable write (a sync of the log) on a file database.
int count_commit(void* count) {
  // SQLite hands back the pointer given when the hook was registered, here the test's own counter.
  // A non-zero return would turn the commit into a rollback.
  ++*static_cast<int*>(count);
  return 0;  // let it commit
}

// Calls init_schema directly instead of db::open, because the hook has to be on the connection
// before the first schema statement runs. A step that committed on its own would raise the count
// to 2 or more, and could leave a half-migrated file after a power cut.
TEST(Migrations, ANewDatabaseIsMadeInOneCommitAndAnOldOneMigratedInOne) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy database" : "new database");
    TempDir tmp;
    if (legacy) {
      ASSERT_NO_FATAL_FAILURE(make_legacy(tmp.path()));
    }
    auto db = sql::Db::open(tmp / "wifi.sqlite");
    ASSERT_TRUE(db);
    // Set before the hook is registered, so that switching the journal mode cannot add to the
    // count.
    exec(*db, "PRAGMA journal_mode=WAL");
    int commits = 0;
    sqlite3_commit_hook(db->handle(), count_commit, &commits);
    auto ok = db::init_schema(*db);
    ASSERT_TRUE(ok) << ok.error().key;
    EXPECT_EQ(commits, 1);
    EXPECT_FALSE(db->in_transaction());
    EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 1);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM cashier_roles"), 3);
    // The hook points at commits, which is destroyed before db, so it is taken off while the
    // counter still exists.
    sqlite3_commit_hook(db->handle(), nullptr, nullptr);
  }
}

// SQLite rejects a BEGIN inside an open transaction, so init_schema has to notice the caller's and
// work within it. It must not commit either: the rollback then removes every table, and
// sqlite_master is empty again.
TEST(Migrations, InsideTheCallersTransactionTheStepsStayInIt) {
  auto db = sql::Db::open_memory();
  ASSERT_TRUE(db);
  exec(*db, "BEGIN");
  auto ok = db::init_schema(*db);
  ASSERT_TRUE(ok) << ok.error().key;
  ASSERT_TRUE(db->in_transaction());
  exec(*db, "ROLLBACK");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master"), 0);
}

// Here db::open finds an empty folder and creates the database itself, so the tests start from the
// current schema and its seeds, with no old rows.
class FreshDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open(tmp_.path());
    ASSERT_TRUE(opened) << opened.error().key;
    db_ = std::move(*opened);
  }
  TempDir tmp_;
  sql::Db db_;
};

// Two seeding rules meet here: an empty table gets all three methods, while a table with rows gets
// online alone. The second half keeps card so that the table is not empty, and the deleted cash
// must then stay away.
TEST_F(FreshDatabase, DeletedCashAndCardStayDeletedButOnlineReturns) {
  exec(db_, "DELETE FROM payment_methods");
  auto ok = db::init_schema(db_);
  ASSERT_TRUE(ok) << ok.error().key;
  // The table is empty again only because online was deleted too; it is seeded afresh.
  EXPECT_EQ(rows(db_, "SELECT id FROM payment_methods ORDER BY sort_order"),
            (std::vector<std::string>{"cash", "card", "online"}));

  exec(db_, "DELETE FROM payment_methods WHERE id IN ('cash', 'online')");
  ok = db::init_schema(db_);
  ASSERT_TRUE(ok) << ok.error().key;
  EXPECT_EQ(rows(db_, "SELECT id FROM payment_methods ORDER BY sort_order"),
            (std::vector<std::string>{"card", "online"}));
}

// Runs the one step by itself. The stored 'zeynep-old' differs from "zeynep", which folding would
// give, so an overwrite would be visible.
TEST_F(FreshDatabase, FoldBackfillFillsOnlyMissingFolds) {
  exec(db_,
       "INSERT INTO members (id, username, password_hash, created_at, updated_at, username_fold) VALUES"
       "  ('m1', '  Dİlek ', 'h', 1, 1, NULL),"
       "  ('m2', 'ZEYNEP', 'h', 1, 1, 'zeynep-old')");
  auto ok = migrations::backfill_username_fold(db_);
  ASSERT_TRUE(ok) << ok.error().key;
  EXPECT_EQ(rows(db_, "SELECT id, username_fold FROM members ORDER BY id"),
            (std::vector<std::string>{"m1|dilek", "m2|zeynep-old"}));
}

// The value 42 stands in all three rows before the second run; a role that was replaced rather
// than kept would carry a new time, and DISTINCT would return more than one row.
TEST_F(FreshDatabase, BuiltInRolesKeepTheirFirstCreationTime) {
  exec(db_, "UPDATE cashier_roles SET created_at = 42");
  auto ok = roles::migrate(db_);
  ASSERT_TRUE(ok) << ok.error().key;
  EXPECT_EQ(rows(db_, "SELECT DISTINCT created_at FROM cashier_roles"), std::vector<std::string>{"42"});
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM cashier_roles"), 3);
}

TEST(RunTolerant, IgnoresOnlyChangesThatAreAlreadyThere) {
  auto db = sql::Db::open_memory();
  ASSERT_TRUE(db);
  // The full schema comes first so that the column, table and index of the first three cases
  // already exist; on an empty database they would not test the tolerance at all.
  ASSERT_TRUE(db::init_schema(*db));
  struct Case {
    const char* statement;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {"ALTER TABLE tickets ADD COLUMN member_sale INTEGER NOT NULL DEFAULT 0", nullptr},
      {"CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)", nullptr},
      {"CREATE INDEX tickets_status ON tickets(status)", nullptr},
      {"ALTER TABLE no_such_table ADD COLUMN x TEXT", "no such table: no_such_table"},
      {"CREATE INDEX broken ON tickets(no_such_column)", "no such column: no_such_column"},
      {"ALTER TABLE tickets ADD COLUMN", "incomplete input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto ok = migrations::run_tolerant(*db, c.statement);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << ok.error().key;
    } else {
      ASSERT_FALSE(ok);
      // Looks for the text inside the key instead of comparing the whole, so the message may carry
      // more around it.
      EXPECT_NE(ok.error().key.find(c.error), std::string::npos) << ok.error().key;
    }
  }
}

// On an empty database there is no cashiers table to add the role column to, and that error must
// come through. It also shows the order needed: roles::migrate runs after the base tables are
// made.
TEST(RolesMigrate, FailsOnAnythingButAnExistingRoleColumn) {
  auto db = sql::Db::open_memory();
  ASSERT_TRUE(db);
  auto ok = roles::migrate(*db);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().key, "no such table: cashiers");
}

}  // namespace

namespace {

TEST_F(FreshDatabase, TheVoucherListWalksTheRecentIndexInsteadOfSortingTheTable) {
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tickets_recent'"), 1);
  ASSERT_TRUE(db::init_schema(db_));  // a second run keeps the one index
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tickets_recent'"), 1);
  // SQLite can use an index on an expression for sorting only when the query's ORDER BY has the
  // same expression, so the two must change together. The alias t comes from TICKET_SELECT.
  // Nothing is executed beyond planning, so the empty table does not matter.
  const std::string plan = "EXPLAIN QUERY PLAN " + std::string(db::TICKET_SELECT) +
                           " ORDER BY COALESCE(t.sold_at, t.created_at) DESC LIMIT 1000";
  const auto steps = rows(db_, plan);
  std::string all;
  for (const auto& s : steps) all += s + "\n";
  EXPECT_NE(all.find("tickets_recent"), std::string::npos) << all;
  // SQLite reports a temporary B-tree when it has to sort rows itself; without one, LIMIT 1000 can
  // stop after the first thousand index entries instead of reading the whole table.
  EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
}

}  // namespace
