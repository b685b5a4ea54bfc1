// A fresh wifi.sqlite in a temporary folder for tests of any area that works on the store: reading it back
// (single values, rows, a full snapshot), writing plan rows directly, and making inserts into a table fail.
// Each area's fixture derives from StoreFixture and adds the rows only it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"
#include "wifi/store_support.hpp"

namespace testing_support {

// A plan row; the setters chain so that a test names only what matters to it.
struct PlanSpec {
  std::string name = "Hour";
  std::int64_t price_minor = 500;
  std::optional<std::int64_t> expires_in_hours = 24;
  std::optional<std::int64_t> duration_minutes = 60;
  std::optional<std::int64_t> data_mb;
  bool active = true;
  bool deleted = false;

  explicit PlanSpec(std::string n = "Hour") : name(std::move(n)) {}
  PlanSpec& named(std::string v) { name = std::move(v); return *this; }
  PlanSpec& price(std::int64_t v) { price_minor = v; return *this; }
  PlanSpec& valid_hours(std::optional<std::int64_t> v) { expires_in_hours = v; return *this; }
  PlanSpec& minutes(std::optional<std::int64_t> v) { duration_minutes = v; return *this; }
  PlanSpec& megabytes(std::optional<std::int64_t> v) { data_mb = v; return *this; }
  PlanSpec& inactive() { active = false; return *this; }
  PlanSpec& soft_deleted() { deleted = true; return *this; }
};

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open(tmp_.path());
    ASSERT_TRUE(opened) << opened.error().key;
    db_ = std::move(*opened);
  }

  void exec(const std::string& batch) { store_support::exec(db_, batch); }
  std::int64_t scalar(const std::string& query) { return store_support::scalar(db_, query); }
  std::string text(const std::string& query) { return store_support::text(db_, query); }
  std::vector<std::string> rows(const std::string& query) { return store_support::rows(db_, query); }
  std::vector<std::string> snapshot() { return store_support::snapshot(db_); }

  std::string add_plan(const PlanSpec& p = PlanSpec()) {
    const std::string id = uuid::v4();
    auto st = db_.prepare(
        "INSERT INTO wifi_plans (id, name, duration_minutes, data_mb, max_devices, price_minor, expires_in_hours, "
        "active, deleted, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 2, ?5, ?6, ?7, ?8, 1, 1)");
    EXPECT_TRUE(st);
    if (!st) return id;
    st->bind(1, id)
        .bind(2, p.name)
        .bind(3, p.duration_minutes)
        .bind(4, p.data_mb)
        .bind(5, p.price_minor)
        .bind(6, p.expires_in_hours)
        .bind(7, p.active)
        .bind(8, p.deleted);
    auto done = st->run();
    EXPECT_TRUE(done) << done.error().key;
    return id;
  }

  // Every insert into the table fails from now on, as a full disk or a broken table would make it.
  void break_inserts(const std::string& table) {
    exec("CREATE TRIGGER break_" + table + " BEFORE INSERT ON " + table +
         " BEGIN SELECT RAISE(ABORT, 'writes refused'); END");
  }

  TempDir tmp_;
  sql::Db db_;
};

}  // namespace testing_support
