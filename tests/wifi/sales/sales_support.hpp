// A fresh wifi.sqlite in a temporary folder with the rows the sales tests need: plans, tickets in any state and
// ledger rows at chosen times; and instants written as UTC calendar times.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <date/date.h>
#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "support/store_fixture.hpp"

namespace sales_support {

// Unix seconds of a UTC calendar time.
inline std::int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  // Whole days since 1970 become seconds first, then the clock part is added as plain arithmetic:
  // utc(1970, 1, 2, 1) is 86400 + 3600 = 90000. The hours, minutes and seconds are not range
  // checked, so hour 24 lands on midnight of the next day.
  const auto day = date::sys_days{date::year{y} / date::month{m} / date::day{d}};
  return std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count() + hh * 3600 + mm * 60 + ss;
}

using PlanSpec = testing_support::PlanSpec;

// A ticket row written directly, in any state.
struct TicketSpec {
  std::string status = "pending";
  std::int64_t price_minor = 500;
  std::optional<std::int64_t> sold_at;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> used_at;
  std::int64_t use_count = 0;
  std::optional<std::string> payment_method;
  std::int64_t created_at = 1;
  std::optional<std::int64_t> expires_in_hours;
  // add_ticket inserts no plan row under this id, so a test that needs the plan itself must create
  // one with add_plan.
  std::string plan_id = "plan-x";

  // Explicit, so a bare string never turns into a ticket by accident. The setters below change the
  // object and return it, which lets a spec be built in one expression.
  explicit TicketSpec(std::string s = "pending") : status(std::move(s)) {}
  TicketSpec& price(std::int64_t v) { price_minor = v; return *this; }
  TicketSpec& sold(std::int64_t v) { sold_at = v; return *this; }
  TicketSpec& expires(std::int64_t v) { expires_at = v; return *this; }
  TicketSpec& used(std::int64_t v) { used_at = v; return *this; }
  TicketSpec& uses(std::int64_t v) { use_count = v; return *this; }
  TicketSpec& paid_by(std::string v) { payment_method = std::move(v); return *this; }
  TicketSpec& created(std::int64_t v) { created_at = v; return *this; }
  TicketSpec& valid_hours(std::int64_t v) { expires_in_hours = v; return *this; }
};

class Store : public testing_support::StoreFixture {
 protected:
  // Writes the row without going through the sale code, so no ledger row is booked. The code is
  // "T" plus the id, which lets a test work out the code hash from the returned id alone.
  std::string add_ticket(const TicketSpec& t) {
    const std::string id = uuid::v4();
    auto st = db_.prepare(
        "INSERT INTO tickets (id, code, plan_id, status, price_minor, created_at, sold_at, expires_at, used_at, "
        "use_count, payment_method, expires_in_hours) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do. The failure is recorded and the id is still handed back.
    EXPECT_TRUE(st);
    if (!st) return id;
    st->bind(1, id)
        .bind(2, "T" + id)
        .bind(3, t.plan_id)
        .bind(4, t.status)
        .bind(5, t.price_minor)
        .bind(6, t.created_at)
        .bind(7, t.sold_at)
        .bind(8, t.expires_at)
        .bind(9, t.used_at)
        .bind(10, t.use_count)
        .bind(11, t.payment_method)
        .bind(12, t.expires_in_hours);
    auto done = st->run();
    EXPECT_TRUE(done) << done.error().key;
    return id;
  }

  // Books a row tied to no ticket, with the amount stored as given. It returns void so that ASSERT
  // can stop it at the first failure.
  void add_ledger(const std::string& id, const std::string& kind, std::int64_t amount, std::int64_t created_at,
                  std::optional<std::string> method = "cash", std::optional<std::string> plan_id = std::nullopt) {
    auto st = db_.prepare(
        "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, payment_method_id, amount_minor, created_at) "
        "VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6)");
    ASSERT_TRUE(st);
    st->bind(1, id).bind(2, kind).bind(3, plan_id).bind(4, method).bind(5, amount).bind(6, created_at);
    auto done = st->run();
    ASSERT_TRUE(done) << done.error().key;
  }
};

}  // namespace sales_support
