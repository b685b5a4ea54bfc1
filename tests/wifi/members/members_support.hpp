// A fresh wifi.sqlite in a temporary folder with the rows the member tests need: plans, members (with a stand-in
// hash, so that no test pays for Argon2 it does not exercise), member tickets in any state and online orders.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "support/store_fixture.hpp"

namespace members_support {

using PlanRow = testing_support::PlanSpec;

// A member ticket written directly, in any state.
struct TicketRow {
  std::string status = "active";
  std::optional<std::string> member_id;
  std::optional<std::int64_t> sold_at = 100;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> used_at;
  std::optional<std::int64_t> last_used_at;
  std::int64_t use_count = 0;
  std::int64_t duration_minutes = 60;
  std::string plan_id = "plan-x";

  explicit TicketRow(std::string s = "active") : status(std::move(s)) {}
  TicketRow& of(std::string v) { member_id = std::move(v); return *this; }
  TicketRow& sold(std::optional<std::int64_t> v) { sold_at = v; return *this; }
  TicketRow& expires(std::int64_t v) { expires_at = v; return *this; }
  TicketRow& used(std::int64_t v) { used_at = v; return *this; }
  TicketRow& uses(std::int64_t v) { use_count = v; return *this; }
  TicketRow& minutes(std::int64_t v) { duration_minutes = v; return *this; }
};

class Store : public testing_support::StoreFixture {
 protected:
  // A member row with a stand-in hash; the fold is the plain lower case of an ASCII name.
  std::string add_member(const std::string& username, bool active = true, std::int64_t created_at = 1,
                         const std::string& full_name = "") {
    const std::string id = uuid::v4();
    std::string fold = username;
    for (char& c : fold) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto st = db_.prepare(
        "INSERT INTO members (id, username, password_hash, full_name, active, created_at, updated_at, username_fold) "
        "VALUES (?1, ?2, 'x', ?3, ?4, ?5, ?5, ?6)");
    EXPECT_TRUE(st);
    if (!st) return id;
    st->bind(1, id).bind(2, username).bind(3, full_name).bind(4, active).bind(5, created_at).bind(6, fold);
    auto done = st->run();
    EXPECT_TRUE(done) << done.error().key;
    return id;
  }

  std::string add_ticket(const TicketRow& t) {
    const std::string id = uuid::v4();
    auto st = db_.prepare(
        "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, price_minor, created_at, sold_at, "
        "expires_at, used_at, last_used_at, use_count, member_id, member_sale) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 500, 1, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    EXPECT_TRUE(st);
    if (!st) return id;
    st->bind(1, id)
        .bind(2, "T" + id)
        .bind(3, t.plan_id)
        .bind(4, t.status)
        .bind(5, t.duration_minutes)
        .bind(6, t.sold_at)
        .bind(7, t.expires_at)
        .bind(8, t.used_at)
        .bind(9, t.last_used_at)
        .bind(10, t.use_count)
        .bind(11, t.member_id)
        .bind(12, t.member_id.has_value());
    auto done = st->run();
    EXPECT_TRUE(done) << done.error().key;
    return id;
  }

  void add_order(const std::string& ref, const std::string& plan_id, std::int64_t amount) {
    auto st = db_.prepare(
        "INSERT INTO wifi_online_orders (order_ref, gateway, plan_id, plan_name, amount_minor, currency, status, "
        "created_at, updated_at) VALUES (?1, 'gw', ?2, 'Hour', ?3, 'EUR', 'paid', 1, 1)");
    ASSERT_TRUE(st);
    st->bind(1, ref).bind(2, plan_id).bind(3, amount);
    auto done = st->run();
    ASSERT_TRUE(done) << done.error().key;
  }
};

}  // namespace members_support
