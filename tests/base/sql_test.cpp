#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sql.hpp"

namespace {

sql::Db memory_db() {
  auto db = sql::Db::open_memory();
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER)"));
  return std::move(*db);
}

TEST(SqlTx, RollsBackUnlessCommitted) {
  auto db = memory_db();
  {
    auto tx = sql::Tx::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1)"));
  }
  EXPECT_EQ(*sql::query_i64(db, "SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = sql::Tx::begin(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(*sql::query_i64(db, "SELECT COUNT(*) FROM t"), 1);
  EXPECT_FALSE(db.in_transaction());
}

TEST(SqlStmt, ConstraintFailuresAreRecognisedByTheirPrimaryCode) {
  auto db = memory_db();
  auto st = db.prepare("INSERT INTO t (id, n) VALUES (?1, ?2)");
  ASSERT_TRUE(st);
  st->bind(1, "x").bind(2, std::optional<std::int64_t>{});
  ASSERT_TRUE(st->run());
  (void)st->reset();
  st->bind(1, "x").bind(2, 5);
  auto again = st->run();
  ASSERT_FALSE(again);
  EXPECT_TRUE(sql::is_constraint(again.error()));
  EXPECT_NE(again.error().key.find("UNIQUE"), std::string::npos);
}

TEST(SqlStmt, BindingAParameterThatDoesNotExistIsAnError) {
  auto db = memory_db();
  auto st = db.prepare("SELECT ?1");
  ASSERT_TRUE(st);
  st->bind(2, 1);
  EXPECT_FALSE(st->step());
}

// The engine would run these with the missing parameters as NULL.
TEST(SqlStmt, AStatementWithAParameterLeftUnboundDoesNotRun) {
  auto db = memory_db();
  struct Case {
    const char* what;
    std::vector<int> bound;
    const char* key;
  };
  const Case cases[] = {
      {"none of two", {}, "0 of the statement's 2 parameters are bound"},
      {"the first of two", {1}, "1 of the statement's 2 parameters are bound"},
      {"the second of two", {2}, "1 of the statement's 2 parameters are bound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = db.prepare("INSERT INTO t (id, n) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    for (int n : c.bound) st->bind(n, n);
    auto r = st->run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, c.key);
    EXPECT_EQ(r.error().code, sql::k_range);
  }
  EXPECT_EQ(*sql::query_i64(db, "SELECT COUNT(*) FROM t"), 0);

  // A reset clears the bindings: the statement must be bound in full again before it runs.
  auto st = db.prepare("INSERT INTO t (id, n) VALUES (?1, ?2)");
  ASSERT_TRUE(st);
  st->bind(1, "a").bind(2, std::nullopt);
  ASSERT_TRUE(st->run());
  (void)st->reset();
  st->bind(1, "b");
  EXPECT_FALSE(st->run());
  (void)st->reset();
  st->bind(1, "b").bind(2, 2);
  EXPECT_TRUE(st->run());
  EXPECT_EQ(*sql::query_i64(db, "SELECT COUNT(*) FROM t"), 2);
}

// Each value of the wrong storage class fails the read with a database error that names the column; nothing is
// silently converted.
TEST(SqlStmt, AColumnReadChecksTheStoredStorageClassAndNamesTheColumn) {
  auto db = sql::Db::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE v (amount INTEGER, label)"));
  struct Case {
    const char* what;
    const char* amount;  // SQL literal
    const char* label;
    bool as_optional;
    const char* key;  // empty: the read is fine
  };
  const Case cases[] = {
      {"integer and text", "5", "'x'", false, ""},
      {"nulls read as optional", "NULL", "NULL", true, ""},
      {"a real in the integer column", "2.5", "'x'", false, "column `amount` holds a real where an integer is expected"},
      {"a text in the integer column", "'12abc'", "'x'", false,
       "column `amount` holds a text where an integer is expected"},
      {"a blob in the integer column", "x'00'", "'x'", false,
       "column `amount` holds a blob where an integer is expected"},
      {"a real, read as optional", "1e300", "'x'", true, "column `amount` holds a real where an integer is expected"},
      {"a null that may not be", "NULL", "'x'", false, "column `amount` holds null where an integer is expected"},
      {"an integer in the text column", "1", "42", false, "column `label` holds an integer where a text is expected"},
      {"a blob in the text column", "1", "x'41'", true, "column `label` holds a blob where a text is expected"},
      {"text that is not UTF-8", "1", "CAST(x'C328' AS TEXT)", false,
       "column `label` holds a text that is not UTF-8 where a text is expected"},
      {"a null text that may not be", "1", "NULL", false, "column `label` holds null where a text is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db->exec("DELETE FROM v"));
    ASSERT_TRUE(db->exec(std::string("INSERT INTO v VALUES (") + c.amount + ", " + c.label + ")"));
    auto st = db->prepare("SELECT amount, label FROM v");
    ASSERT_TRUE(st);
    ASSERT_EQ(st->step().value(), true);
    if (c.as_optional) {
      (void)st->opt_i64(0);
      (void)st->opt_text(1);
    } else {
      (void)st->i64(0);
      (void)st->text(1);
    }
    auto status = st->row_status();
    if (*c.key == '\0') {
      EXPECT_TRUE(status);
      EXPECT_EQ(st->step().value(), false);
      continue;
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().key, c.key);
    EXPECT_EQ(status.error().code, sql::k_mismatch);
    // A loop over rows meets the same error at its next step.
    auto next = st->step();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().key, c.key);
  }
  // The one-row helpers check too.
  ASSERT_TRUE(db->exec("DELETE FROM v; INSERT INTO v VALUES (2.5, 7)"));
  EXPECT_FALSE(sql::query_i64(*db, "SELECT amount FROM v"));
  EXPECT_FALSE(sql::query_text(*db, "SELECT label FROM v"));
}

// The raw read of a text gives its stored bytes, unchecked, and still refuses another storage class.
TEST(SqlStmt, ARawTextReadGivesTheStoredBytesAndChecksOnlyTheStorageClass) {
  auto db = sql::Db::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE v (label); INSERT INTO v VALUES ('m-1'), (CAST(x'C328' AS TEXT)), (''), (7), "
                       "(NULL), (x'41')"));
  struct Case {
    const char* label;  // SQL literal of the row read
    std::string_view bytes;
    const char* key;  // empty: the read is fine
  };
  const Case cases[] = {
      {"'m-1'", "m-1", ""},
      {"CAST(x'C328' AS TEXT)", "\xC3\x28", ""},
      {"''", "", ""},
      {"7", "", "column `label` holds an integer where a text is expected"},
      {"NULL", "", "column `label` holds null where a text is expected"},
      {"x'41'", "", "column `label` holds a blob where a text is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto st = db->prepare(std::string("SELECT label FROM v WHERE label IS ") + c.label);
    ASSERT_TRUE(st);
    ASSERT_EQ(st->step().value(), true);
    EXPECT_EQ(st->text_bytes(0), c.bytes);
    auto status = st->row_status();
    if (*c.key == '\0') {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().key, c.key);
    }
  }
}

TEST(SqlTextCheck, AgreesWithTheColumnReadersAndOnlyTopLevelStatementsMayCallIt) {
  auto db = memory_db();
  ASSERT_TRUE(sql::define_text_check(db, "readable_text"));
  // Each text as the readers take it, and as the function answers for it, side by side.
  for (const char* hex : {"616263", "c3a7", "f09f9982", "efbfbf", "", "ff", "c0af", "e080af", "eda080", "f4908080",
                          "6164c3", "41c328ff42"}) {
    SCOPED_TRACE(hex);
    auto st = db.prepare(std::string("SELECT CAST(x'") + hex + "' AS TEXT), readable_text(CAST(x'" + hex +
                         "' AS TEXT)), readable_text(1, NULL, x'ff', 2.5, CAST(x'" + hex + "' AS TEXT))");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step().value());
    static_cast<void>(st->text(0));
    const bool readable = static_cast<bool>(st->row_status());
    EXPECT_EQ(st->i64(1), readable ? 1 : 0);
    EXPECT_EQ(st->i64(2), readable ? 1 : 0);  // integers, nulls, blobs and reals pass whatever their bytes
  }
  // A database's own schema cannot call it: not in a view, not in a CHECK.
  ASSERT_TRUE(db.exec("CREATE VIEW v AS SELECT readable_text(id) FROM t"));
  EXPECT_FALSE(sql::query_i64(db, "SELECT COUNT(*) FROM v"));
  const bool made = static_cast<bool>(db.exec("CREATE TABLE c (x TEXT CHECK (readable_text(x)))"));
  EXPECT_FALSE(made && db.exec("INSERT INTO c VALUES ('a')"));
}

TEST(SqlDb, EveryConnectionEnforcesForeignKeysAndFullSync) {
  auto db = sql::Db::open_memory();
  ASSERT_TRUE(db);
  EXPECT_EQ(*sql::query_i64(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(*sql::query_i64(*db, "PRAGMA synchronous"), 2);
  EXPECT_EQ(*sql::query_i64(*db, "PRAGMA trusted_schema"), 0);
}

TEST(SqlCached, AKeptStatementIsResetWhenItsLeaseEndsSoNothingIsLeftRunning) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1), ('b', 2)"));
  const char* read = "SELECT n FROM t WHERE id >= ?1 ORDER BY id";
  sql::Stmt* kept = nullptr;
  {
    auto lease = db.cached(read);
    ASSERT_TRUE(lease) << lease.error().key;
    kept = &**lease;
    (*lease)->bind(1, "a");
    ASSERT_TRUE(*(*lease)->step());  // one row of two read, the statement left open
    EXPECT_EQ((*lease)->i64(0), 1);
    // While it runs, the engine refuses what needs every statement finished.
    EXPECT_FALSE(db.exec("VACUUM"));
  }
  EXPECT_TRUE(db.exec("VACUUM"));
  ASSERT_TRUE(db.exec("UPDATE t SET n = 5 WHERE id = 'b'"));

  // The same statement comes back, its parameter unbound again.
  auto again = db.cached(read);
  ASSERT_TRUE(again);
  EXPECT_EQ(&**again, kept);
  auto unbound = (*again)->step();
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().key, "0 of the statement's 1 parameters are bound");
  (*again)->bind(1, "b");
  ASSERT_TRUE(*(*again)->step());
  EXPECT_EQ((*again)->i64(0), 5);
}

TEST(SqlCached, TwoHoldersOfOneStatementEachStepTheirOwn) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1), ('b', 2)"));
  const char* read = "SELECT n FROM t ORDER BY id";
  auto first = db.cached(read);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*(*first)->step());
  {
    auto second = db.cached(read);
    ASSERT_TRUE(second);
    EXPECT_NE(&**second, &**first);
    ASSERT_TRUE(*(*second)->step());
    EXPECT_EQ((*second)->i64(0), 1);
  }
  ASSERT_TRUE(*(*first)->step());
  EXPECT_EQ((*first)->i64(0), 2);  // the second holder did not move the first one's row
  auto wrong = db.cached("SELECT n FROM nowhere");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().key, "no such table: nowhere");
}

TEST(SqlCached, KeptStatementsMoveWithTheirConnectionAndCloseWithIt) {
  auto db = memory_db();
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1)"));
  {
    auto lease = db.cached("SELECT n FROM t");
    ASSERT_TRUE(lease);
  }
  sql::Db moved = std::move(db);
  auto lease = moved.cached("SELECT n FROM t");
  ASSERT_TRUE(lease);
  ASSERT_TRUE(*(*lease)->step());
  EXPECT_EQ((*lease)->i64(0), 1);
  // Replacing the connection finalizes the kept statements of the old one first (the sanitizer sees a leak or a
  // use after free otherwise).
  sql::Db other = memory_db();
  {
    auto kept = other.cached("SELECT n FROM t");
    ASSERT_TRUE(kept);
  }
  other = sql::Db();
  EXPECT_FALSE(other);
}

}  // namespace
