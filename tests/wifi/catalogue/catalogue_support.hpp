// A fresh wifi.sqlite in a temporary folder, and the rows the catalogue tests seed: tickets, ledger rows and online
// orders that carry amounts or name plans and payment methods.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "wifi/db.hpp"
#include "wifi/store_support.hpp"

namespace catalogue_support {

class Store : public ::testing::Test {
 protected:
  // A real file with the whole schema, seeds and migrations, as db::open makes it; only the flushes to disk are
  // left out, which cost a test far more than its own work and change nothing it checks.
  void SetUp() override {
    auto opened = sql::Db::open(tmp_ / "wifi.sqlite");
    ASSERT_TRUE(opened) << opened.error().key;
    db_ = std::move(*opened);
    exec("PRAGMA synchronous=OFF");
    auto schema = db::init_schema(db_);
    ASSERT_TRUE(schema) << schema.error().key;
  }

  void exec(const std::string& batch) { store_support::exec(db_, batch); }
  std::int64_t scalar(const std::string& query) { return store_support::scalar(db_, query); }
  std::string text(const std::string& query) { return store_support::text(db_, query); }
  std::vector<std::string> rows(const std::string& query) { return store_support::rows(db_, query); }
  std::vector<std::string> snapshot() { return store_support::snapshot(db_); }

  void add_ticket(const std::string& id, const std::string& plan_id, const std::string& status,
                  std::int64_t price_minor, const std::string& payment_method = "") {
    auto st = db_.prepare(
        "INSERT INTO tickets (id, code, plan_id, status, price_minor, created_at, payment_method) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6)");
    ASSERT_TRUE(st);
    st->bind(1, id).bind(2, "CODE-" + id).bind(3, plan_id).bind(4, status).bind(5, price_minor);
    if (payment_method.empty()) {
      st->bind(6, std::nullopt);
    } else {
      st->bind(6, payment_method);
    }
    auto done = st->run();
    ASSERT_TRUE(done) << done.error().key;
  }

  void add_ledger(const std::string& id, const std::string& kind, std::int64_t amount_minor,
                  const std::string& payment_method_id = "cash") {
    auto st = db_.prepare(
        "INSERT INTO wifi_ledger (id, kind, amount_minor, payment_method_id, created_at) VALUES (?1, ?2, ?3, ?4, 1)");
    ASSERT_TRUE(st);
    st->bind(1, id).bind(2, kind).bind(3, amount_minor).bind(4, payment_method_id);
    auto done = st->run();
    ASSERT_TRUE(done) << done.error().key;
  }

  void add_online_order(const std::string& ref, std::int64_t amount_minor) {
    auto st = db_.prepare(
        "INSERT INTO wifi_online_orders (order_ref, gateway, plan_id, plan_name, amount_minor, currency, status, "
        "created_at, updated_at) VALUES (?1, 'stripe', 'p', 'Plan', ?2, 'TRY', 'paid', 1, 1)");
    ASSERT_TRUE(st);
    st->bind(1, ref).bind(2, amount_minor);
    auto done = st->run();
    ASSERT_TRUE(done) << done.error().key;
  }

  void add_plan_row(const std::string& id, const std::string& name, std::int64_t price_minor) {
    auto st = db_.prepare(
        "INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, created_at, updated_at) "
        "VALUES (?1, ?2, 60, 1, ?3, 1, 1)");
    ASSERT_TRUE(st);
    st->bind(1, id).bind(2, name).bind(3, price_minor);
    auto done = st->run();
    ASSERT_TRUE(done) << done.error().key;
  }

  testing_support::TempDir tmp_;
  sql::Db db_;
};

}  // namespace catalogue_support
