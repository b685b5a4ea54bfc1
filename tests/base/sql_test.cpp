#include <gtest/gtest.h>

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

TEST(SqlDb, EveryConnectionEnforcesForeignKeysAndFullSync) {
  auto db = sql::Db::open_memory();
  ASSERT_TRUE(db);
  EXPECT_EQ(*sql::query_i64(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(*sql::query_i64(*db, "PRAGMA synchronous"), 2);
  EXPECT_EQ(*sql::query_i64(*db, "PRAGMA trusted_schema"), 0);
}

}  // namespace
