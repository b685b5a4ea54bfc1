// Reading a store database back in tests: single values, columns of rows, and a full snapshot of schema and rows
// for checking that a step changed nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/sql.hpp"

namespace store_support {

// Every table the schema script creates.
inline const std::vector<std::string> k_tables = {
    "wifi_plans", "ticket_packages", "members",       "payment_methods",   "tickets",
    "wifi_ledger", "kv",             "cashiers",      "cashier_roles",     "wifi_online_orders",
};

// The first column of the first row as an integer; a failure or a missing row fails the test and gives -1.
inline std::int64_t scalar(sql::Db& db, const std::string& query) {
  auto v = sql::query_i64(db, query);
  if (!v) {
    ADD_FAILURE() << query << ": " << v.error().key;
    return -1;
  }
  if (!*v) {
    ADD_FAILURE() << query << ": no row";
    return -1;
  }
  return **v;
}

inline std::string text(sql::Db& db, const std::string& query) {
  auto v = sql::query_text(db, query);
  if (!v) {
    ADD_FAILURE() << query << ": " << v.error().key;
    return {};
  }
  return v->value_or("<null>");
}

// Every row of a query, each row's columns joined by "|" (NULL shown as "<null>").
inline std::vector<std::string> rows(sql::Db& db, const std::string& query) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.handle(), query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << query << ": " << sqlite3_errmsg(db.handle());
    return out;
  }
  int rc = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (c) row += "|";
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      row += t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : "<null>";
    }
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << query << ": " << sqlite3_errmsg(db.handle());
  sqlite3_finalize(st);
  return out;
}

// Schema objects, schema version and every row of every table, in a stable order.
inline std::vector<std::string> snapshot(sql::Db& db) {
  auto out = rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  out.push_back("user_version=" + std::to_string(scalar(db, "PRAGMA user_version")));
  for (const auto& table : k_tables) {
    out.push_back("table " + table);
    for (auto& r : rows(db, "SELECT * FROM " + table + " ORDER BY rowid")) out.push_back(std::move(r));
  }
  return out;
}

// Runs a batch that the test relies on; a failure fails the test.
inline void exec(sql::Db& db, const std::string& batch) {
  auto ok = db.exec(batch);
  ASSERT_TRUE(ok) << ok.error().key << "\n" << batch;
}

}  // namespace store_support
