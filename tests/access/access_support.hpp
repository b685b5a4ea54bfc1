// Fixtures for the access tests: a real database in a temporary folder, cashiers inserted with cheap hashes (so a
// test pays for Argon2 only where the hashing itself is under test), and a clean session store and lockout.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <argon2.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "access/access.hpp"
#include "base/sql.hpp"
#include "base/uuid.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"
#include "access/login_limit.hpp"

namespace access_support {

// A PHC string of `text` with the smallest Argon2id cost; verification reads the cost from the string.
inline std::string cheap_hash(std::string_view text) {
  const std::array<unsigned char, 16> salt = {7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2};
  std::array<char, 160> out{};
  const int rc =
      argon2id_hash_encoded(1, 8, 1, text.data(), text.size(), salt.data(), salt.size(), 32, out.data(), out.size());
  EXPECT_EQ(rc, ARGON2_OK);
  return out.data();
}

// Every row of a query, columns joined by "|" (NULL as "<null>", other values as the engine renders them as
// text, whatever their storage class), for "nothing changed" checks.
inline std::vector<std::string> rows(sql::Db& db, const std::string& query, int columns) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.handle(), query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << query << ": " << sqlite3_errmsg(db.handle());
    return out;
  }
  int rc = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::string line;
    for (int c = 0; c < columns; ++c) {
      if (c > 0) line += "|";
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      line += t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : "<null>";
    }
    out.push_back(std::move(line));
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << query << ": " << sqlite3_errmsg(db.handle());
  sqlite3_finalize(st);
  return out;
}

inline std::vector<std::string> cashier_rows(sql::Db& db) {
  return rows(db, "SELECT id, name, password_hash, active, created_at, role_id FROM cashiers ORDER BY id", 6);
}
inline std::vector<std::string> role_rows(sql::Db& db) {
  return rows(db, "SELECT id, name, preset, permissions, created_at FROM cashier_roles ORDER BY id", 5);
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access::reset_for_tests();
    login_limit::cashier_lockout().reset_for_tests();
    auto opened = db::open(tmp.path());
    ASSERT_TRUE(opened) << opened.error().key;
    db = std::move(*opened);
  }
  void TearDown() override {
    access::reset_for_tests();
    login_limit::cashier_lockout().reset_for_tests();
  }

  // Inserts a cashier directly; gives its id.
  std::string add_cashier(const std::string& name, const std::string& role_id, bool active = true,
                          const std::string& password = "secret") {
    std::string id = uuid::v4();
    auto st = db.prepare(
        "INSERT INTO cashiers (id, name, password_hash, active, created_at, role_id) VALUES (?1, ?2, ?3, ?4, 1700000000, ?5)");
    EXPECT_TRUE(st);
    if (!st) return id;
    st->bind(1, id).bind(2, name).bind(3, cheap_hash(password)).bind(4, active).bind(5, role_id);
    auto done = st->run();
    EXPECT_TRUE(done) << (done ? "" : done.error().key);
    return id;
  }

  // Inserts a custom role with a stored permission text; gives its id.
  std::string add_role(const std::string& name, const std::string& permissions) {
    std::string id = uuid::v4();
    auto st = db.prepare(
        "INSERT INTO cashier_roles (id, name, preset, permissions, created_at) VALUES (?1, ?2, NULL, ?3, 1700000000)");
    EXPECT_TRUE(st);
    if (!st) return id;
    st->bind(1, id).bind(2, name).bind(3, permissions);
    auto done = st->run();
    EXPECT_TRUE(done) << (done ? "" : done.error().key);
    return id;
  }

  // Signs `id` in as the sign-in does after a good password.
  void sign_in(const std::string& id) {
    auto session = access::load_session(db, id);
    ASSERT_TRUE(session && *session);
    access::set_session(**session);
  }

  testing_support::TempDir tmp;
  sql::Db db;
};

}  // namespace access_support
