// The ledger report over real rows: business days under a pinned zone and start hour, groups and their labels,
// the sign rule, the row limit, and the sums' overflow.
#include "wifi/ledger.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "sales_support.hpp"
#include "wifi/tickets.hpp"

namespace {

using sales_support::PlanSpec;
using sales_support::utc;

class LedgerReport : public sales_support::Store {
 protected:
  business_day::Zone berlin = business_day::find_zone("Europe/Berlin");

  records::LedgerReport report(std::int64_t from, std::int64_t to, std::uint8_t hour = 6, std::int64_t limit = 500) {
    auto r = ledger::report(db_, from, to, hour, limit, berlin);
    EXPECT_TRUE(r) << r.error().key;
    return r ? std::move(*r) : records::LedgerReport{};
  }
  static std::int64_t all_time_from() { return INT64_MIN; }
  static std::int64_t all_time_to() { return INT64_MAX; }
};

TEST_F(LedgerReport, ASaleJustBeforeTheStartHourBelongsToThePreviousBusinessDay) {
  // Start hour 6 in Berlin (CEST in June): 05:59 local is 03:59 UTC.
  add_ledger("s1", "sale", 1000, utc(2026, 6, 15, 3, 59));
  add_ledger("s2", "sale", 300, utc(2026, 6, 15, 4, 0));
  auto r = report(all_time_from(), all_time_to());
  ASSERT_EQ(r.by_day.size(), 2u);
  EXPECT_EQ(r.by_day[0].day_start, utc(2026, 6, 14, 4));
  EXPECT_EQ(r.by_day[0].totals.sales_minor, 1000);
  EXPECT_EQ(r.by_day[1].day_start, utc(2026, 6, 15, 4));
  EXPECT_EQ(r.by_day[1].totals.sales_minor, 300);
}

TEST_F(LedgerReport, ARefundLandsOnItsOwnBusinessDay) {
  const std::string plan = add_plan(PlanSpec().price(1500));
  auto made = db::create_vouchers(db_, plan, 1, std::nullopt);
  ASSERT_TRUE(made);
  auto sold = db::sell_ticket(db_, made->front().id, "cash");
  ASSERT_TRUE(sold);
  ASSERT_TRUE(db::cancel_ticket(db_, sold->id));
  // Move the two rows to two business days, across the night when the clocks go back.
  exec("UPDATE wifi_ledger SET created_at = " + std::to_string(utc(2026, 10, 24, 20)) + " WHERE kind = 'sale'");
  exec("UPDATE wifi_ledger SET created_at = " + std::to_string(utc(2026, 10, 25, 10)) + " WHERE kind = 'refund'");

  auto r = report(all_time_from(), all_time_to(), 2);
  ASSERT_EQ(r.by_day.size(), 2u);
  EXPECT_EQ(r.by_day[0].day_start, utc(2026, 10, 24, 0));
  EXPECT_EQ(r.by_day[0].totals, (records::ReportTotals{1500, 1, 0, 0, 1500}));
  EXPECT_EQ(r.by_day[1].day_start, utc(2026, 10, 25, 0));  // the first 02:00 (CEST)
  EXPECT_EQ(r.by_day[1].totals, (records::ReportTotals{0, 0, 1500, 1, -1500}));
  EXPECT_EQ(r.totals, (records::ReportTotals{1500, 1, 1500, 1, 0}));
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].kind, "refund");  // newest first
  EXPECT_EQ(r.rows[0].reverses_id, r.rows[1].id);
  EXPECT_EQ(r.rows[1].reverses_id, std::nullopt);
  EXPECT_EQ(r.rows[1].plan_name, "Hour");
  EXPECT_EQ(r.rows[1].payment_method_name, "Cash");
}

TEST_F(LedgerReport, GroupsByMethodAndPlanInByteOrderWithTheNewestRowsNameAsLabel) {
  exec("INSERT INTO payment_methods (id, name, method_type, active, sort_order) "
       "VALUES ('Zed', 'Zed pay', 'card', 1, 5)");
  const std::string plan = add_plan(PlanSpec().named("Day"));
  add_ledger("r1", "sale", 1500, 100, "cash", plan);
  add_ledger("r2", "sale", 700, 200, "card", plan);
  add_ledger("r3", "refund", 700, 300, "card", plan);
  add_ledger("r4", "sale", 50, 400, std::nullopt, std::nullopt);
  add_ledger("r5", "adjustment", 20, 500, "Zed", "gone-plan");  // any kind but "sale" counts as a refund
  exec("UPDATE payment_methods SET name = 'Nakit' WHERE id = 'cash'");  // the current name is shown

  auto r = report(0, 1000);
  std::vector<std::string> methods;
  for (const auto& g : r.by_payment_method) methods.push_back(g.key + "=" + g.label.value_or("<null>"));
  EXPECT_EQ(methods, (std::vector<std::string>{"Zed=Zed pay", "card=Card", "cash=Nakit", "unknown=<null>"}));
  EXPECT_EQ(json::dump(r.by_payment_method[2].to_json()),
            R"({"key":"cash","label":"Nakit","sales_minor":1500,"sales_count":1,"refunds_minor":0,)"
            R"("refunds_count":0,"net_minor":1500})");
  EXPECT_EQ(r.by_payment_method[1].totals, (records::ReportTotals{700, 1, 700, 1, 0}));

  std::vector<std::string> plans;
  for (const auto& g : r.by_plan) plans.push_back(g.key + "=" + g.label.value_or("<null>"));
  std::vector<std::string> expected = {plan + "=Day", "gone-plan=<null>", "unknown=<null>"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(plans, expected);
  EXPECT_EQ(r.totals, (records::ReportTotals{2250, 3, 720, 2, 1530}));
}

TEST_F(LedgerReport, TheRowLimitIsClampedAndNeverNarrowsTheTotals) {
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5004) "
       "INSERT INTO wifi_ledger (id, kind, payment_method_id, amount_minor, created_at) "
       "SELECT 'row' || i, 'sale', 'cash', 1, 1000 + i FROM n");
  struct Case {
    std::int64_t limit;
    std::size_t rows;
  };
  for (const Case& c : std::vector<Case>{{0, 1}, {-7, 1}, {1, 1}, {10, 10}, {500, 500}, {5000, 5000}, {10000, 5000}}) {
    SCOPED_TRACE(c.limit);
    auto r = report(0, 100000, 6, c.limit);
    EXPECT_EQ(r.rows.size(), c.rows);
    EXPECT_EQ(r.rows.front().id, "row5004");  // the newest
    EXPECT_EQ(r.totals.sales_count, 5005);
    EXPECT_EQ(r.by_payment_method.front().totals.sales_count, 5005);
  }
}

TEST_F(LedgerReport, BothEndsAreInclusiveAndAReversedPeriodIsEmpty) {
  add_ledger("a", "sale", 1, 100);
  add_ledger("b", "sale", 2, 200);
  add_ledger("c", "sale", 4, 300);
  EXPECT_EQ(report(100, 200).totals.sales_minor, 3);
  EXPECT_EQ(report(101, 300).totals.sales_minor, 6);
  auto empty = report(300, 100);
  EXPECT_EQ(json::dump(empty.to_json()),
            R"({"totals":{"sales_minor":0,"sales_count":0,"refunds_minor":0,"refunds_count":0,"net_minor":0},)"
            R"("by_payment_method":[],"by_plan":[],"by_day":[],"rows":[]})");
}

TEST_F(LedgerReport, ASumThatDoesNotFitFailsInsteadOfWrapping) {
  add_ledger("a", "sale", INT64_MAX, 100);
  add_ledger("b", "sale", 1, 200);
  auto r = ledger::report(db_, 0, 1000, 0, 500, berlin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "integer overflow");
}

TEST_F(LedgerReport, ARowIsWrittenWithEveryFieldInOrder) {
  add_ledger("a", "refund", 300, 100, std::nullopt, "p-gone");
  auto r = report(0, 1000);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(json::dump(r.rows[0].to_json()),
            R"({"id":"a","kind":"refund","ticket_id":null,"plan_id":"p-gone","plan_name":null,"member_id":null,)"
            R"("member_name":null,"payment_method_id":null,"payment_method_name":null,"amount_minor":300,)"
            R"("reverses_id":null,"created_at":100})");
  EXPECT_EQ(json::dump(r.by_day[0].to_json()).substr(0, 13), R"({"day_start":)");
}

// A ledger row planted by hand with a value of the wrong storage class fails the report with a database error
// instead of being converted into the sums.
TEST_F(LedgerReport, ARowWithAValueOfTheWrongStorageClassFailsTheReport) {
  struct Case {
    const char* column;
    const char* value;
    const char* found;
  };
  const Case cases[] = {
      {"amount_minor", "2.5", "holds a real where an integer is expected"},
      {"amount_minor", "'five'", "holds a text where an integer is expected"},
      {"amount_minor", "x'01'", "holds a blob where an integer is expected"},
      {"kind", "x'73616c65'", "holds a blob where a text is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    exec("DELETE FROM wifi_ledger");
    add_ledger("a", "sale", 500, 1000);
    exec(std::string("UPDATE wifi_ledger SET ") + c.column + " = " + c.value + " WHERE id = 'a'");
    auto r = ledger::report(db_, all_time_from(), all_time_to(), 6, 500, berlin);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().key.find(c.found), std::string::npos) << r.error().key;
  }
}

}  // namespace
