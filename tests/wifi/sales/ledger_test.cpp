// The ledger report over real rows: business days under a pinned zone and start hour, groups and their labels,
// the sign rule, the row limit, and the sums' overflow; and the report against a plain row-by-row reading of the
// period over a seeded ledger.
#include "wifi/ledger.hpp"

#include <algorithm>
#include <map>
#include <random>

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

// --- the report against the plain reading ---------------------------------------------------------------------

// The report as the rows themselves give it: every row of the period read with its joined names, newest first
// (rows of one second as the created_at index lists them), summed one by one, each group labelled with its newest
// row's name and each row's day found on its own.
records::LedgerReport plain_report(sql::Db& db, std::int64_t from, std::int64_t to, std::uint8_t hour,
                                   std::int64_t limit, business_day::Zone zone) {
  records::LedgerReport out;
  auto st = db.prepare(
      "SELECT l.id, l.kind, l.ticket_id, l.plan_id, p.name, l.member_id, "
      "(SELECT full_name FROM members m WHERE m.id = l.member_id), l.payment_method_id, pm.name, l.amount_minor, "
      "l.reverses_id, l.created_at FROM wifi_ledger l INDEXED BY wifi_ledger_created "
      "LEFT JOIN wifi_plans p ON p.id = l.plan_id LEFT JOIN payment_methods pm ON pm.id = l.payment_method_id "
      "WHERE l.created_at >= ?1 AND l.created_at <= ?2 ORDER BY l.created_at DESC");
  EXPECT_TRUE(st);
  if (!st) return out;
  st->bind(1, from).bind(2, to);
  const auto add = [](records::ReportTotals& t, bool sale, std::int64_t amount) {
    (sale ? t.sales_minor : t.refunds_minor) += amount;
    ++(sale ? t.sales_count : t.refunds_count);
    t.net_minor += sale ? amount : -amount;
  };
  std::map<std::string, records::ReportGroup> methods;
  std::map<std::string, records::ReportGroup> plans;
  std::map<std::int64_t, records::ReportTotals> days;
  const std::size_t keep = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, 5000));
  for (;;) {
    auto more = st->step();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    records::LedgerEntry e{st->text(0),        st->text(1),      st->opt_text(2), st->opt_text(3),
                           st->opt_text(4),    st->opt_text(5),  st->opt_text(6), st->opt_text(7),
                           st->opt_text(8),    st->i64(9),       st->opt_text(10), st->i64(11)};
    const bool sale = e.kind == "sale";
    add(out.totals, sale, e.amount_minor);
    const std::string method = e.payment_method_id.value_or("unknown");
    const std::string plan = e.plan_id.value_or("unknown");
    auto m = methods.try_emplace(method, records::ReportGroup{method, e.payment_method_name, {}}).first;
    add(m->second.totals, sale, e.amount_minor);
    auto p = plans.try_emplace(plan, records::ReportGroup{plan, e.plan_name, {}}).first;
    add(p->second.totals, sale, e.amount_minor);
    add(days[business_day::day_start(e.created_at, hour, zone)], sale, e.amount_minor);
    if (out.rows.size() < keep) out.rows.push_back(std::move(e));
  }
  for (auto& [key, g] : methods) out.by_payment_method.push_back(std::move(g));
  for (auto& [key, g] : plans) out.by_plan.push_back(std::move(g));
  for (const auto& [start, totals] : days) out.by_day.push_back({start, totals});
  return out;
}

// A year of Berlin sales around both clock changes of 2026: desk sales, refunds that reverse them, member sales
// (one member later deleted), online sales, rows without a plan or method, an odd kind, a method whose id is the
// text "unknown", renamed and deleted plans and methods, rows in the repeated hour and many rows sharing a second.
class LedgerReportSeeded : public LedgerReport {
 protected:
  void SetUp() override {
    LedgerReport::SetUp();
    exec("INSERT INTO members (id, username, password_hash, full_name, created_at, updated_at) VALUES "
         "('m1', 'ana', 'h', 'Ana Lima', 1, 1), ('m2', 'bo', 'h', 'Bo Berg', 1, 1), ('m3', 'cy', 'h', 'Cy', 1, 1)");
    exec("INSERT INTO payment_methods (id, name, method_type, active, sort_order) VALUES "
         "('unknown', 'A method called unknown', 'card', 1, 9), ('voucher', 'Gift voucher', 'card', 1, 8)");
    const std::vector<std::string> plans = {add_plan(PlanSpec().named("Hour")), add_plan(PlanSpec().named("Day")),
                                            add_plan(PlanSpec().named("Week")), "plan-gone"};
    const std::vector<std::optional<std::string>> methods = {"cash", "card", "online", "voucher", "unknown",
                                                             "gone-method", std::nullopt};
    const std::vector<std::optional<std::string>> members = {std::nullopt, std::nullopt, "m1", "m2", "m3"};
    // Instants: spread over the year, crowded around both changes (the hours before and after, the skipped and the
    // repeated hour), and runs of rows in one second.
    const std::int64_t spring = utc(2026, 3, 29, 1);  // 02:00 CET becomes 03:00 CEST
    const std::int64_t autumn = utc(2026, 10, 25, 1);  // 03:00 CEST becomes 02:00 CET
    std::mt19937_64 gen(20261025);
    std::uniform_int_distribution<std::int64_t> year(utc(2026, 1, 1), utc(2027, 1, 1));
    std::uniform_int_distribution<std::int64_t> near(-6 * 3600, 6 * 3600);
    auto tx = sql::Tx::begin(db_);
    ASSERT_TRUE(tx);
    auto insert = db_.prepare(
        "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor, "
        "reverses_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    ASSERT_TRUE(insert);
    std::vector<std::string> sales;
    std::int64_t shared_second = 0;
    for (int i = 0; i < 3000; ++i) {
      std::int64_t at = 0;
      switch (gen() % 4) {
        case 0: at = year(gen); break;
        case 1: at = spring + near(gen); break;
        case 2: at = autumn + near(gen); break;
        default:
          if (i % 50 == 0) shared_second = gen() % 2 ? autumn + near(gen) : year(gen);
          at = shared_second;
      }
      const int kind = static_cast<int>(gen() % 10);
      const std::string id = "row-" + std::to_string(i);
      std::optional<std::string> reverses;
      if (kind < 2 && !sales.empty()) reverses = sales[gen() % sales.size()];
      (void)insert->reset();
      insert->bind(1, id)
          .bind(2, kind < 2 ? "refund" : kind == 2 ? "adjustment" : "sale")
          .bind(3, "ticket-" + std::to_string(gen() % 500))
          .bind(4, gen() % 12 == 0 ? std::nullopt : std::optional<std::string>(plans[gen() % plans.size()]))
          .bind(5, members[gen() % members.size()])
          .bind(6, methods[gen() % methods.size()])
          .bind(7, static_cast<std::int64_t>(gen() % 100) * 50)
          .bind(8, reverses)
          .bind(9, at);
      auto done = insert->run();
      ASSERT_TRUE(done) << done.error().key;
      if (kind >= 3) sales.push_back(id);
    }
    ASSERT_TRUE(tx->commit());
    // Names change after the sales: the report shows today's names, and none for what is gone.
    exec("UPDATE wifi_plans SET name = 'Day pass' WHERE name = 'Day'");
    exec("UPDATE payment_methods SET name = 'Bar' WHERE id = 'cash'");
    exec("DELETE FROM members WHERE id = 'm3'");
  }
};

TEST_F(LedgerReportSeeded, GivesWhatTheRowsGiveOneByOneOverTwoClockChanges) {
  struct Case {
    std::int64_t from;
    std::int64_t to;
    std::uint8_t hour;
    std::int64_t limit;
  };
  const std::vector<Case> cases = {
      {INT64_MIN, INT64_MAX, 6, 500},
      {INT64_MIN, INT64_MAX, 0, 5000},
      {INT64_MIN, INT64_MAX, 2, 10},  // the start hour falls in the skipped hour, then in the repeated one
      {INT64_MIN, INT64_MAX, 3, 1},
      {INT64_MIN, INT64_MAX, 23, 0},
      {utc(2026, 3, 28, 4), utc(2026, 3, 30, 4) - 1, 2, 500},  // two business days around the spring change
      {utc(2026, 10, 24, 0), utc(2026, 10, 26, 1) - 1, 2, 500},  // and around the autumn change
      {utc(2026, 10, 25, 0), utc(2026, 10, 25, 2), 3, 40},  // inside the repeated hour
      {utc(2026, 6, 1), utc(2026, 6, 1) + 7 * 86400, 5, 500},
      {utc(2026, 6, 1), utc(2026, 5, 1), 5, 500},  // reversed: empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to) + " hour " + std::to_string(c.hour) +
                 " limit " + std::to_string(c.limit));
    auto r = ledger::report(db_, c.from, c.to, c.hour, c.limit, berlin);
    ASSERT_TRUE(r) << r.error().key;
    const records::LedgerReport expected = plain_report(db_, c.from, c.to, c.hour, c.limit, berlin);
    EXPECT_EQ(json::dump(r->to_json()), json::dump(expected.to_json()));
  }
  // The seed reaches every case the groups must get right.
  auto all = report(INT64_MIN, INT64_MAX, 2);
  std::vector<std::string> labels;
  for (const auto& g : all.by_payment_method) labels.push_back(g.key + "=" + g.label.value_or("<null>"));
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 4),
            (std::vector<std::string>{"card=Card", "cash=Bar", "gone-method=<null>", "online=Online"}));
  EXPECT_EQ(labels[5], "voucher=Gift voucher");
  EXPECT_GT(all.totals.refunds_count, 0);
  EXPECT_GT(all.by_day.size(), 100u);
}

TEST_F(LedgerReport, TheGroupUnknownIsLabelledByItsNewestRowWhetherOrNotThatRowHasAnId) {
  exec("INSERT INTO payment_methods (id, name, method_type, active, sort_order) "
       "VALUES ('unknown', 'Called unknown', 'card', 1, 9)");
  add_ledger("a", "sale", 1, 100, "unknown");
  add_ledger("b", "sale", 2, 200, std::nullopt);
  EXPECT_EQ(report(0, 1000).by_payment_method.at(0).label, std::nullopt);
  EXPECT_EQ(report(0, 150).by_payment_method.at(0).label, "Called unknown");
  // In one second the row written last is the newest, as the rows are listed.
  add_ledger("c", "sale", 4, 200, "unknown");
  auto r = report(0, 1000);
  EXPECT_EQ(r.rows.at(0).id, "c");
  EXPECT_EQ(r.by_payment_method.at(0).label, "Called unknown");
  EXPECT_EQ(r.by_payment_method.at(0).totals.sales_minor, 7);
}

}  // namespace
