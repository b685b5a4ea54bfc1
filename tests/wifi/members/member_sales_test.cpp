// Member sales, members' open vouchers and the settlement of paid online orders, on real file databases: what a
// sale writes, the order of checks, nothing left after a failure, the order of a member's vouchers, and a paid
// order settled exactly once.
#include "wifi/member_sales.hpp"

#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "members_support.hpp"
#include "wifi/db.hpp"
#include "wifi/online_store.hpp"

namespace {

using members_support::PlanRow;
using members_support::TicketRow;

// Each test starts from one plan and one active member, written by SetUp and kept as ids in `plan`
// and `member`. The expectations below rely on that plan's values: 60 minutes, 2 devices, a price
// of 500 and 24 hours of validity.
class MemberSales : public members_support::Store {
 protected:
  // The base SetUp has to come first, because both rows are written through the `db_` it provides.
  void SetUp() override {
    Store::SetUp();
    plan = add_plan(PlanRow("Hour"));
    member = add_member("ayse", true, 1, "Ayşe");
  }
  // Leaving `hours` out passes an empty optional, which is the case where the plan's own validity
  // applies. The payment method is fixed to "cash", so the ledger expectations can name it.
  Result<records::Ticket> sell(const std::string& plan_id, const std::string& member_id,
                               std::optional<std::int64_t> hours = std::nullopt) {
    return db::sell_to_member(db_, plan_id, member_id, "cash", hours);
  }
  // A sale that succeeds by mistake gives "<sold>", so a comparison with an expected key fails
  // with a readable text instead of asking a successful result for its error.
  std::string error_of(const Result<records::Ticket>& r) { return r ? "<sold>" : r.error().key; }

  std::string plan;
  std::string member;
};

// The voucher must carry copies of the plan's and the member's details, and the ledger must name
// the same voucher, plan and member.
TEST_F(MemberSales, ASaleWritesASoldMemberVoucherAndOneLedgerRowWithTheMember) {
  auto t = sell(plan, member);
  ASSERT_TRUE(t) << t.error().key;
  EXPECT_EQ(t->status, "active");
  EXPECT_TRUE(t->member_sale);
  EXPECT_EQ(t->member_id, member);
  EXPECT_EQ(t->member_name, "Ayşe");
  EXPECT_EQ(t->plan_name, "Hour");
  EXPECT_FALSE(t->package_id);
  EXPECT_EQ(t->sold_at, t->created_at);
  EXPECT_EQ(t->payment_method, "cash");
  EXPECT_EQ(t->duration_minutes, 60);
  EXPECT_EQ(t->max_devices, 2);
  EXPECT_EQ(t->price_minor, 500);
  EXPECT_EQ(t->expires_in_hours, 24);
  // Both times are optional and are dereferenced on the next line, so this check has to be fatal.
  ASSERT_TRUE(t->expires_at && t->sold_at);
  EXPECT_EQ(*t->expires_at, *t->sold_at + 24 * 3600);
  // `rows` gives one text per row with the columns joined by "|". Comparing with a list of one
  // element therefore also proves that the sale wrote no second ledger row.
  EXPECT_EQ(rows("SELECT kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor FROM wifi_ledger"),
            std::vector<std::string>{"sale|" + t->id + "|" + plan + "|" + member + "|cash|500"});
}

// Hours count as given only when they are positive. Otherwise the plan's hours apply if they are
// positive too, and if neither are, the voucher never expires.
TEST_F(MemberSales, TheValidityIsTheGivenHoursElseThePlansPositiveHoursElseNone) {
  const std::string no_validity = add_plan(PlanRow("Open").valid_hours(std::nullopt));
  const std::string zero_validity = add_plan(PlanRow("Zero").valid_hours(0));
  // This plan is tested after the table, because its point is the duration: a plan without minutes
  // gives a voucher with 0 minutes, not one without a value.
  const std::string no_duration = add_plan(PlanRow("Data").minutes(std::nullopt));
  // With the plan's 24 hours, 48 given hours win, while 0 and -5 fall back to 24. A plan validity
  // of 0 acts like none at all, and 2 given hours work even when the plan has no validity.
  struct Case {
    std::string plan_id;
    std::optional<std::int64_t> hours;
    std::optional<std::int64_t> want_hours;
  } cases[] = {
      {plan, 48, 48},      {plan, std::nullopt, 24},        {plan, 0, 24},
      {plan, -5, 24},      {no_validity, std::nullopt, std::nullopt}, {zero_validity, std::nullopt, std::nullopt},
      {no_validity, 2, 2},
  };
  for (const auto& c : cases) {
    // The -999 appears only in the trace, where it marks hours that were not given; no case uses
    // it as a real value.
    SCOPED_TRACE(c.plan_id + " " + std::to_string(c.hours.value_or(-999)));
    auto t = sell(c.plan_id, member, c.hours);
    ASSERT_TRUE(t) << t.error().key;
    EXPECT_EQ(t->expires_in_hours, c.want_hours);
    // The stored hours and the expiry have to agree: 48 hours put the expiry 172800 seconds after
    // the sale, and no hours mean no expiry either.
    if (c.want_hours) {
      EXPECT_EQ(t->expires_at, *t->sold_at + *c.want_hours * 3600);
    } else {
      EXPECT_FALSE(t->expires_at);
    }
  }
  auto data_only = sell(no_duration, member);
  ASSERT_TRUE(data_only);
  EXPECT_EQ(data_only->duration_minutes, 0);
}

// The second case has both a switched-off plan and an unknown member. It expects the plan's error,
// which is what fixes the order of the two checks.
TEST_F(MemberSales, ChecksRunPlanThenMemberAndAFailureLeavesNothing) {
  const std::string inactive_plan = add_plan(PlanRow("Off").inactive());
  const std::string deleted_plan = add_plan(PlanRow("Gone").soft_deleted());
  const std::string inactive_member = add_member("bob", false);
  // Taken once the extra plans and the inactive member exist, so that only the refused sales could
  // make a difference. One comparison at the end covers them all.
  const auto before = snapshot();
  struct Case {
    std::string plan_id, member_id;
    const char* error;
  } cases[] = {
      {"no-plan", member, "wifi_plan.not_found"},
      {inactive_plan, "no-member", "wifi_plan.not_found"},
      {deleted_plan, member, "wifi_plan.not_found"},
      {plan, "no-member", "member.not_found"},
      {plan, inactive_member, "member.inactive"},
      {plan, member.substr(0, 8), "member.not_found"},  // the id matches exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of(sell(c.plan_id, c.member_id)), c.error);
  }
  // An expiry that does not fit is refused before anything is written.
  EXPECT_EQ(error_of(sell(plan, member, std::int64_t{1} << 52)), "ticket.validity_invalid");
  // The refused validity is 2^52 hours, about 1.6e19 seconds, while a signed 64-bit integer ends
  // near 9.2e18. The multiplication by 3600 alone is already too large.
  EXPECT_EQ(snapshot(), before);
}

// The voucher and its ledger row must be saved together or not at all. Only the ledger refuses
// inserts here, so a voucher saved on its own would show up in the second snapshot.
TEST_F(MemberSales, AFailingLedgerWriteRollsTheVoucherBack) {
  break_inserts("wifi_ledger");
  const auto before = snapshot();
  EXPECT_EQ(error_of(sell(plan, member)), "writes refused");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(MemberSales, TakenCodesAreRetriedFiveTimesThenTheSaleGivesUp) {
  // Every insert into tickets breaks a constraint, as five taken codes in a row would.
  exec("CREATE TRIGGER taken BEFORE INSERT ON tickets BEGIN SELECT RAISE(ABORT, 'UNIQUE constraint failed'); END");
  // RAISE(ABORT) reports SQLITE_CONSTRAINT, the code a taken code gives.
  const auto before = snapshot();
  // The trigger refuses an insert whatever code was drawn, so new codes cannot help and a retry
  // loop without a limit would never return. The caller gets the sale's own error key, not the
  // text of the constraint.
  EXPECT_EQ(error_of(sell(plan, member)), "ticket.code_exhausted");
  EXPECT_EQ(snapshot(), before);
}

// The rows are added in a different order from the expected one, so a list in insertion order
// cannot pass. Vouchers that run out come first by their end, and those without an end come last.
TEST_F(MemberSales, AMembersVouchersComeInTheOrderInWhichTheyRunOut) {
  // The offsets start from the database layer's own clock, because `member_tickets` takes no time
  // and judges the vouchers by the current one.
  const std::int64_t now = db::now();
  const std::string unlimited = add_ticket(TicketRow().of(member).sold(now - 500));
  const std::string tomorrow = add_ticket(TicketRow().of(member).sold(now - 400).expires(now + 86400));
  // In use for 1800 of its 3600 seconds, so it ends at now + 1800. That is before the vouchers
  // ending at now + 86400, although it has no expiry itself.
  const std::string in_use =
      add_ticket(TicketRow().of(member).sold(now - 300).used(now - 1800).minutes(60));
  // With 0 minutes, being in use sets no end. It shares the last places with `unlimited` and was
  // sold 100 seconds before it.
  const std::string data_only =
      add_ticket(TicketRow().of(member).sold(now - 600).used(now - 60).minutes(0));
  // It has the same end as `tomorrow` and is added after it, but was sold 300 seconds earlier. The
  // tie therefore has to go to the older sale and not to the older row.
  const std::string same_end_older =
      add_ticket(TicketRow().of(member).sold(now - 700).expires(now + 86400));
  // Not listed: another member's, unsold, cancelled, used, expired, and one whose validity has just passed.
  add_ticket(TicketRow().of(add_member("eve")).sold(now));
  // The sale time must be cleared explicitly, because a TicketRow starts with one.
  add_ticket(TicketRow("pending").of(member).sold(std::nullopt));
  add_ticket(TicketRow("cancelled").of(member));
  add_ticket(TicketRow("used").of(member));
  add_ticket(TicketRow("expired").of(member));
  // Stored as active with an expiry one second in the past, so its status alone does not reveal
  // that it has lapsed.
  const std::string lapsed = add_ticket(TicketRow().of(member).sold(now - 100).expires(now - 1));

  auto list = db::member_tickets(db_, member);
  ASSERT_TRUE(list) << list.error().key;
  std::vector<std::string> ids;
  for (const auto& t : *list) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{in_use, same_end_older, tomorrow, data_only, unlimited}));
  // Only `member_tickets` has run since this voucher was added, so reading the list must itself
  // have stored the new status.
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = '" + lapsed + "'"), "expired");

  // An unknown member is not an error here, unlike in a sale: the answer is an empty list.
  auto unknown = db::member_tickets(db_, "nobody");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

TEST_F(MemberSales, EveryMembersOpenTicketsLeaveOutOtherTickets) {
  const std::string eve = add_member("eve");
  const std::string a = add_ticket(TicketRow().of(member));
  // In use since second 5 with 60 minutes, so its time ended long ago, and yet it is expected in
  // the list. This read goes by the status and the expiry and leaves used-up time to its callers.
  const std::string b = add_ticket(TicketRow().of(eve).used(5));
  add_ticket(TicketRow());  // no member
  add_ticket(TicketRow("cancelled").of(eve));
  add_ticket(TicketRow("pending").of(eve).sold(std::nullopt));
  add_ticket(TicketRow().of(eve).expires(10));  // expired by the sweep
  auto open = db::members_open_tickets(db_);
  ASSERT_TRUE(open) << open.error().key;
  // A set is compared because this read promises no order across members.
  std::set<std::string> ids;
  for (const auto& t : *open) ids.insert(t.id);
  EXPECT_EQ(ids, (std::set<std::string>{a, b}));
}

// --- online settlement -------------------------------------------------------------------------------------------

class OnlineSettlement : public MemberSales {};

// Settling has to be repeatable: a second call for the same reference returns the stored voucher
// and writes nothing.
TEST_F(OnlineSettlement, SettlingTwiceGivesTheSameVoucherAndOneLedgerRow) {
  // The order's amount, 450, differs from the plan's price of 500. The expectations on the voucher
  // and the ledger thus show that the amount of the order is what gets recorded.
  add_order("ref-1", plan, 450);
  auto first = db::fulfil_online_order(db_, "ref-1", plan, 450);
  ASSERT_TRUE(first) << first.error().key;
  EXPECT_EQ(first->status, "active");
  EXPECT_EQ(first->payment_method, "online");
  EXPECT_EQ(first->price_minor, 450);
  EXPECT_FALSE(first->member_sale);
  ASSERT_TRUE(first->sold_at && first->expires_at);
  EXPECT_EQ(*first->expires_at, *first->sold_at + 24 * 3600);

  // Taken between the two calls, so that the comparison isolates what the second one writes.
  const auto after_first = snapshot();
  auto second = db::fulfil_online_order(db_, "ref-1", plan, 450);
  ASSERT_TRUE(second) << second.error().key;
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(snapshot(), after_first);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 1);
  EXPECT_EQ(rows("SELECT kind, ticket_id, payment_method_id, amount_minor FROM wifi_ledger"),
            std::vector<std::string>{"sale|" + first->id + "|online|450"});
  // SQLite gives 1 for a true comparison, so the last column says whether the order was stamped
  // with the voucher's sale time. The order began with `updated_at` 1, which cannot match by
  // chance.
  EXPECT_EQ(rows("SELECT status, ticket_id, updated_at = " + std::to_string(*first->sold_at) +
                 " FROM wifi_online_orders"),
            std::vector<std::string>{"sold|" + first->id + "|1"});
}

TEST_F(OnlineSettlement, AnUnknownOrderOrADeletedPlanChangesNothing) {
  add_order("ref-1", plan, 450);
  const auto before = snapshot();
  auto unknown = db::fulfil_online_order(db_, "ref-2", plan, 450);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().key, "wifi_online.order_unknown");
  EXPECT_EQ(snapshot(), before);

  const std::string gone = add_plan(PlanRow("Gone").soft_deleted());
  add_order("ref-3", gone, 100);
  // A new snapshot is needed, as the deleted plan and its order were added after the first one.
  const auto with_order = snapshot();
  EXPECT_EQ(db::fulfil_online_order(db_, "ref-3", gone, 100).error().key, "wifi_plan.not_found");
  EXPECT_EQ(snapshot(), with_order);
}

// Settlement accepts a switched-off plan, whereas `sell_to_member` refuses one with
// "wifi_plan.not_found". Only a deleted plan stops a paid order.
TEST_F(OnlineSettlement, APlanSwitchedOffAfterTheOrderStillSells) {
  const std::string off = add_plan(PlanRow("Off").valid_hours(std::nullopt).inactive());
  add_order("ref-1", off, 300);
  auto t = db::fulfil_online_order(db_, "ref-1", off, 300);
  ASSERT_TRUE(t) << t.error().key;
  EXPECT_FALSE(t->expires_at);
}

TEST_F(OnlineSettlement, AFailureAfterTheVoucherLeavesTheOrderUnsettledAndARetrySettlesIt) {
  add_order("ref-1", plan, 450);
  break_inserts("wifi_ledger");
  const auto before = snapshot();
  EXPECT_EQ(db::fulfil_online_order(db_, "ref-1", plan, 450).error().key, "writes refused");
  EXPECT_EQ(snapshot(), before);
  // `break_inserts` works through a trigger of this name. Dropping it lets the retry run on the
  // same order and store.
  exec("DROP TRIGGER break_wifi_ledger");
  auto t = db::fulfil_online_order(db_, "ref-1", plan, 450);
  ASSERT_TRUE(t) << t.error().key;
  // Exactly one row shows that the failed attempt left none behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_ledger"), 1);
}

TEST_F(OnlineSettlement, AnExpiryThatDoesNotFitIsRefusedAndNothingIsSold) {
  // Here the multiplication still fits: the largest 64-bit value divided by 3600 and multiplied
  // back is less than 3600 below that value. Adding the sale time is what overflows, so this
  // reaches a different step from the 2^52 hours of the member sale.
  const std::string huge = add_plan(PlanRow("Huge").valid_hours(std::numeric_limits<std::int64_t>::max() / 3600));
  add_order("ref-1", huge, 100);
  const auto before = snapshot();
  EXPECT_EQ(db::fulfil_online_order(db_, "ref-1", huge, 100).error().key, "ticket.validity_invalid");
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
