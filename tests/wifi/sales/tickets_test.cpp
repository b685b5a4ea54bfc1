// The ticket store on real file databases: reading tickets, generation and packages, the life of a ticket (sale,
// cancel, delete, expiry) with its ledger rows, checked validity arithmetic, the list, and the portal and
// dashboard reads.
#include "wifi/tickets.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "sales_support.hpp"
#include "wifi/code.hpp"

namespace {

using sales_support::PlanSpec;
using sales_support::TicketSpec;

class Tickets : public sales_support::Store {
 protected:
  // A failed creation is recorded as a test failure and gives a default ticket instead of reading
  // an empty result. The caller then carries on with that blank ticket, so later failures in the
  // same test may only follow from this one.
  records::Ticket one_voucher(const std::string& plan, std::optional<std::int64_t> hours = std::nullopt) {
    auto made = db::create_vouchers(db_, plan, 1, hours);
    EXPECT_TRUE(made) << made.error().key;
    if (!made || made->empty()) return {};
    return made->front();
  }
  std::int64_t ledger_rows() { return scalar("SELECT COUNT(*) FROM wifi_ledger"); }
};

// --- reading ------------------------------------------------------------------------------------------------------

TEST_F(Tickets, APendingTicketIsWrittenWithEveryFieldAndNullsWhereUnsold) {
  // The plan has a data quota and no minutes, and the voucher is not sold, so both kinds of gap
  // show in one ticket: a missing duration is written as 0, while missing sale fields are written
  // as null.
  const std::string plan =
      add_plan(PlanSpec().named("Day").price(1500).valid_hours(24).minutes(std::nullopt).megabytes(500));
  auto t = one_voucher(plan);
  const Json j = t.to_json();
  std::vector<std::string> keys;
  // Keys are collected in the order the object gives them and compared as a list, so moving,
  // renaming or adding a field fails here just as dropping one does.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "plan_id", "plan_name", "package_id", "status",
                                            "duration_minutes", "data_mb", "max_devices", "down_kbps", "up_kbps",
                                            "price_minor", "expires_in_hours", "created_at", "sold_at", "expires_at",
                                            "used_at", "use_count", "used_bytes", "payment_method", "member_id",
                                            "member_name", "member_sale"}));
  EXPECT_EQ(j["plan_name"], "Day");
  EXPECT_EQ(j["status"], "pending");
  EXPECT_EQ(j["duration_minutes"], 0);  // a plan with only a data quota
  EXPECT_EQ(j["data_mb"], 500);
  for (const char* k : {"package_id", "sold_at", "expires_at", "used_at", "payment_method", "member_id",
                        "member_name", "down_kbps"}) {
    EXPECT_TRUE(j[k].is_null()) << k;
  }
  EXPECT_EQ(j["use_count"], 0);
  EXPECT_EQ(j["used_bytes"], 0);
  EXPECT_EQ(j["member_sale"], false);
}

// The name is read through the member row and the flag lives on the ticket. Deleting the member
// must therefore clear member_id and member_name, yet the ticket must still be known as a member
// sale.
TEST_F(Tickets, AMemberSaleWhoseMemberWasDeletedKeepsItsFlag) {
  exec("INSERT INTO members (id, username, password_hash, full_name, created_at, updated_at) "
       "VALUES ('m1', 'ayse', 'x', 'Ayse', 1, 1)");
  const std::string id = add_ticket(TicketSpec("active").sold(10));
  exec("UPDATE tickets SET member_id = 'm1', member_sale = 1 WHERE id = '" + id + "'");
  // The result has two layers: the outer one says whether the read worked, the inner one whether a
  // ticket was found. Both are checked before the ticket is used.
  auto with_member = db::get_ticket(db_, id);
  ASSERT_TRUE(with_member && *with_member);
  EXPECT_EQ((*with_member)->member_name, "Ayse");
  exec("DELETE FROM members WHERE id = 'm1'");
  auto t = db::get_ticket(db_, id);
  ASSERT_TRUE(t && *t);
  EXPECT_FALSE((*t)->member_id);
  EXPECT_FALSE((*t)->member_name);
  EXPECT_TRUE((*t)->member_sale);
}

TEST_F(Tickets, ARowWithANullWhereTheRecordHasNoneFailsTheRead) {
  // The schema forbids it; a table rebuilt by hand or by an old program might not.
  exec("CREATE TABLE tickets_loose AS SELECT * FROM tickets");
  // CREATE TABLE AS SELECT copies the columns and rows but not the NOT NULL rules, so after the
  // rename the table accepts the null created_at inserted below.
  exec("DROP TABLE tickets; ALTER TABLE tickets_loose RENAME TO tickets");
  exec("INSERT INTO tickets (id, code, plan_id, status, created_at, duration_minutes, max_devices, price_minor, "
       "use_count, used_bytes, member_sale) VALUES ('t1', 'C', 'p', 'pending', NULL, 0, 1, 0, 0, 0, 0)");
  auto t = db::get_ticket(db_, "t1");
  ASSERT_FALSE(t);
  // The read must fail and name the column. A default such as 0 would pass a damaged row off as a
  // ticket created in 1970.
  EXPECT_EQ(t.error().key, "invalid value in column `created_at`");
}

// The result must follow the caller's order and hold one ticket for each id. The swap puts ids
// from different chunks in each other's place, so a version that only joined the chunks in
// database order would fail.
TEST_F(Tickets, TicketsInOrderReadsLargeListsInChunksAndRefusesAnUnknownId) {
  // 1200 tickets: read in three statements of 500, 500 and 200 ids.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
       "INSERT INTO tickets (id, code, plan_id, status, created_at) "
       "SELECT printf('t%04d', i), printf('C%04d', i), 'p', 'pending', i FROM n");
  std::vector<std::string> ids = rows("SELECT id FROM tickets ORDER BY code DESC");
  ASSERT_EQ(ids.size(), 1200u);
  std::swap(ids[3], ids[1100]);  // an order the database would not give by itself
  auto all = db::tickets_in_order(db_, ids);
  ASSERT_TRUE(all) << all.error().key;
  ASSERT_EQ(all->size(), 1200u);
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ((*all)[i].id, ids[i]);

  ids.push_back("no-such-ticket");
  auto missing = db::tickets_in_order(db_, ids);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().key, "ticket.not_found");
  // A repeated id is refused with the same key as an unknown one, so callers have to pass distinct
  // ids.
  auto twice = db::tickets_in_order(db_, {ids[0], ids[0]});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().key, "ticket.not_found");
  // An empty id list is a valid request in tickets_by_ids and gives an empty result, not an error.
  auto none = db::tickets_by_ids(db_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// --- generation and packages -----------------------------------------------------------------------------------

TEST_F(Tickets, APackageOfAThousandHasDistinctCodesOfTheConfiguredLetters) {
  // The settings row is written before the package is made, because the number of letters in a
  // code is taken from it: 4 here, which gives codes of 4 letters and 6 digits, 10 characters in
  // all.
  exec(R"(INSERT INTO kv (key, value) VALUES ('settings', '{"code_letters":4}'))");
  const std::string plan = add_plan(PlanSpec().price(700).valid_hours(12));
  auto made = db::create_package(db_, {plan, 1000, std::nullopt, "a4", "2x8"});
  ASSERT_TRUE(made) << made.error().key;
  ASSERT_EQ(made->tickets.size(), 1000u);
  // A set drops repeats, so its size equals the number of tickets only when no two codes are the
  // same.
  std::set<std::string> codes;
  // The letter class leaves out B, I, L, O, S and Z. A change to the alphabet used for codes has
  // to be made in this pattern too.
  const std::regex shape("[ACDEFGHJKMNPQRTUVWXY]{4}[0-9]{6}");
  for (const auto& t : made->tickets) {
    EXPECT_TRUE(std::regex_match(t.code, shape)) << t.code;
    EXPECT_EQ(t.status, "pending");
    EXPECT_EQ(t.package_id, made->package_id);
    EXPECT_EQ(t.price_minor, 700);
    EXPECT_EQ(t.expires_in_hours, 12);
    EXPECT_EQ(t.created_at, made->tickets.front().created_at);
    codes.insert(t.code);
  }
  EXPECT_EQ(codes.size(), 1000u);
  // The package row keeps the request as it was given. The printed time stays null, since making a
  // package does not count as printing it.
  EXPECT_EQ(rows("SELECT plan_id, quantity, print_mode, a4_layout, a4_printed_at FROM ticket_packages"),
            (std::vector<std::string>{plan + "|1000|a4|2x8|<null>"}));

  // One created_at for the whole package: the package list orders by code.
  auto listed = db::package_tickets(db_, made->package_id);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1000u);
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
                             [](const auto& a, const auto& b) { return a.code < b.code; }));
  // An unknown package gives an empty list, not an error, so a caller cannot tell it from a
  // package without tickets.
  auto unknown = db::package_tickets(db_, "no-such-package");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

// Both ends of the range are tested from outside with 0 and 1001, and 1 is then accepted. The
// largest unsigned value is there because it would turn into -1 if it were narrowed to a signed
// number before the check.
TEST_F(Tickets, APackageQuantityOutsideOneToAThousandWritesNothing) {
  const std::string plan = add_plan();
  // The snapshot is compared after all three refusals, so a stray write by any one of them would
  // show.
  const auto before = snapshot();
  for (std::uint64_t q : {std::uint64_t{0}, std::uint64_t{1001}, UINT64_MAX}) {
    auto made = db::create_package(db_, {plan, q, std::nullopt, "none", std::nullopt});
    ASSERT_FALSE(made) << q;
    EXPECT_EQ(made.error().key, "ticket.quantity_invalid");
  }
  EXPECT_EQ(snapshot(), before);
  auto one = db::create_package(db_, {plan, 1, std::nullopt, "none", std::nullopt});
  ASSERT_TRUE(one) << one.error().key;
  EXPECT_EQ(one->to_json()["tickets"].size(), 1u);
}

// Inactive, deleted and unknown plans all answer with the same key. Neither a package row nor a
// ticket may be left behind, whatever order the two are written in.
TEST_F(Tickets, APackageOfAPlanThatCannotBeSoldLeavesNoPackageRow) {
  const std::string inactive = add_plan(PlanSpec().named("Off").inactive());
  const std::string deleted = add_plan(PlanSpec().named("Gone").soft_deleted());
  for (const std::string& plan : {inactive, deleted, std::string("no-such-plan")}) {
    auto made = db::create_package(db_, {plan, 10, std::nullopt, "thermal", std::nullopt});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().key, "wifi_plan.not_found");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ticket_packages"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 0);
}

// The trigger lets three tickets in and refuses the fourth, so the failure comes in the middle of
// the package. Finding no tickets and no package row afterwards shows that the three good inserts
// were undone along with the rest.
TEST_F(Tickets, WhenEveryCodeCollidesTheFifthAttemptGivesUpAndNothingStays) {
  const std::string plan = add_plan();
  // Every insert breaks a constraint, as five colliding codes in a row would.
  exec("CREATE TRIGGER collide BEFORE INSERT ON tickets WHEN (SELECT COUNT(*) FROM tickets) >= 3 "
       "BEGIN SELECT RAISE(ABORT, 'UNIQUE constraint failed: tickets.code'); END");
  auto made = db::create_package(db_, {plan, 10, std::nullopt, "none", std::nullopt});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().key, "ticket.code_exhausted");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ticket_packages"), 0);
}

#ifdef LUMIVANE_TEST_HOOKS
// Seeding twice with the same number makes the second voucher draw the first one's code again.
// That insert collides, and a new code has to be drawn for the voucher to be made at all.
TEST_F(Tickets, ACollidingCodeIsReplacedByAFreshOne) {
  const std::string plan = add_plan();
  code::seed_for_tests(99);
  auto first = one_voucher(plan);
  code::seed_for_tests(99);  // the next draw repeats the first code, then goes on
  auto second = one_voucher(plan);
  // The fixed seed is cleared before the checks, so it does not carry over into other tests of the
  // same process.
  code::seed_for_tests(std::nullopt);
  EXPECT_NE(first.code, second.code);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 2);
}
#endif

// All four combinations are covered: 48 beats the plan's 24, no override keeps 24, neither leaves
// the ticket without validity, and 168 applies even where the plan has none.
TEST_F(Tickets, AValidityOverrideReplacesThePlansOwnAndNoneKeepsIt) {
  const std::string with = add_plan(PlanSpec().named("A").valid_hours(24));
  const std::string without = add_plan(PlanSpec().named("B").valid_hours(std::nullopt));
  EXPECT_EQ(one_voucher(with, 48).expires_in_hours, 48);
  EXPECT_EQ(one_voucher(with).expires_in_hours, 24);
  EXPECT_EQ(one_voucher(without).expires_in_hours, std::nullopt);
  EXPECT_EQ(one_voucher(without, 168).expires_in_hours, 168);
}

// --- validity arithmetic -----------------------------------------------------------------------------------------

TEST(Validity, DaysBecomeHoursOnlyWhenPositiveAndOnlyWhenTheyFit) {
  struct Case {
    std::optional<std::int64_t> days;
    std::optional<std::int64_t> hours;
    bool ok;
  };
  // Zero and negative days mean "no override" and are not errors. The upper limit comes from
  // seconds, not hours: INT64_MAX / 86400 days is the largest count accepted, because its hours
  // times 3600 still fit. INT64_MAX / 24 days fits as hours but is refused all the same.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true}, {0, std::nullopt, true}, {-3, std::nullopt, true},
      {7, 168, true},                     {30, 720, true},
      // × 24 fits, × 24 × 3600 does not
      {INT64_MAX / 24, std::nullopt, false},
      {INT64_MAX / 24 + 1, std::nullopt, false},
      {INT64_MAX, std::nullopt, false},
      {INT64_MAX / 86400, INT64_MAX / 86400 * 24, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days ? std::to_string(*c.days) : "none");
    auto h = db::validity_override_hours(c.days);
    // The outcome is asserted before the value is read, since the hours exist only on success and
    // the key only on failure.
    ASSERT_EQ(bool(h), c.ok);
    if (c.ok) {
      EXPECT_EQ(*h, c.hours);
    } else {
      EXPECT_EQ(h.error().key, "ticket.validity_invalid");
    }
  }
}

// The expiry is the start plus hours times 3600, and negative hours simply give an earlier time:
// 1000 - 3600 = -2600. No hours means no expiry.
TEST(Validity, AnExpiryThatDoesNotFitIsRefused) {
  EXPECT_EQ(*db::expiry_at(1000, 24), 1000 + 86400);
  EXPECT_EQ(*db::expiry_at(1000, std::nullopt), std::nullopt);
  EXPECT_EQ(*db::expiry_at(1000, -1), 1000 - 3600);
  // Three ways to overflow: the product alone passes the maximum, the product fits but adding the
  // start time does not, and the product falls below the minimum. Checking only the multiplication
  // would miss the second.
  for (auto [at, hours] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, INT64_MAX / 3600 + 1}, {1'800'000'000, INT64_MAX / 3600}, {0, INT64_MIN / 3600 - 1}}) {
    auto e = db::expiry_at(at, hours);
    ASSERT_FALSE(e) << hours;
    EXPECT_EQ(e.error().key, "ticket.validity_invalid");
  }
}

// Limits of zero or less and products that overflow both become "no value", so a wrapped number is
// never shown. A megabyte counts as 1,000,000 bytes here: 500 gives 500,000,000.
TEST(Validity, DisplayValuesThatDoNotFitAreNull) {
  EXPECT_EQ(records::total_secs(60), 3600);
  EXPECT_EQ(records::total_secs(0), std::nullopt);
  EXPECT_EQ(records::total_secs(-5), std::nullopt);
  EXPECT_EQ(records::total_secs(INT64_MAX / 60 + 1), std::nullopt);
  EXPECT_EQ(records::total_bytes(500), 500'000'000);
  EXPECT_EQ(records::total_bytes(std::nullopt), std::nullopt);
  EXPECT_EQ(records::total_bytes(INT64_MAX / 1'000'000 + 1), std::nullopt);
}

// The oversized validity arrives once from the plan and once as an override, through the single,
// package and direct sale paths. Each has to refuse it before anything is kept, which the final
// snapshot confirms.
TEST_F(Tickets, AVoucherWhoseValidityCannotBeCountedInSecondsIsNeverMade) {
  const std::string huge = add_plan(PlanSpec().named("Forever").valid_hours(INT64_MAX / 3600 + 1));
  const std::string plan = add_plan(PlanSpec().named("Day"));
  const auto before = snapshot();
  auto single = db::create_vouchers(db_, huge, 1, std::nullopt);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().key, "ticket.validity_invalid");
  auto package = db::create_package(db_, {plan, 5, INT64_MAX / 3600 + 1, "none", std::nullopt});
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().key, "ticket.validity_invalid");
  auto sold = db::sell_new_voucher(db_, huge, "cash", std::nullopt);
  ASSERT_FALSE(sold);
  EXPECT_EQ(sold.error().key, "ticket.validity_invalid");
  EXPECT_EQ(snapshot(), before);
}

// INT64_MAX / 3600 hours still fits when counted in seconds, so the check made at creation would
// let it through. Only adding the sale time overflows, which is why selling needs its own check
// and must leave the row as it was.
TEST_F(Tickets, ASaleWhoseExpiryDoesNotFitLeavesTheTicketPendingWithoutALedgerRow) {
  // Made by an older program: a validity whose expiry passes the largest time.
  const std::string id = add_ticket(TicketSpec("pending").valid_hours(INT64_MAX / 3600));
  auto sold = db::sell_ticket(db_, id, "cash");
  ASSERT_FALSE(sold);
  EXPECT_EQ(sold.error().key, "ticket.validity_invalid");
  EXPECT_EQ(text("SELECT status FROM tickets"), "pending");
  EXPECT_EQ(ledger_rows(), 0);
}

// --- sale, cancel, delete --------------------------------------------------------------------------------------

TEST_F(Tickets, SellingMarksTheTicketActiveWithItsExpiryAndBooksOneSale) {
  const std::string plan = add_plan(PlanSpec().price(1500).valid_hours(24));
  auto pending = one_voucher(plan);
  // The clock is read before the sale, so sold_at can be checked from below without having to
  // match an exact second.
  const std::int64_t before = db::now();
  auto sold = db::sell_ticket(db_, pending.id, "card");
  ASSERT_TRUE(sold) << sold.error().key;
  EXPECT_EQ(sold->status, "active");
  ASSERT_TRUE(sold->sold_at);
  EXPECT_GE(*sold->sold_at, before);
  // Validity runs from the sale and not from creation, so a voucher can lie in stock for any time
  // without losing hours.
  EXPECT_EQ(sold->expires_at, *sold->sold_at + 24 * 3600);
  EXPECT_EQ(sold->payment_method, "card");
  // The single ledger row carries the ticket's price and the method of the sale, and a sale
  // reverses nothing.
  EXPECT_EQ(rows("SELECT kind, ticket_id, plan_id, payment_method_id, amount_minor, reverses_id FROM wifi_ledger"),
            (std::vector<std::string>{"sale|" + pending.id + "|" + plan + "|card|1500|<null>"}));

  // Only a pending ticket can be sold. A ticket already sold and an id that does not exist give
  // the same key, and the ledger count below shows that neither attempt booked a second sale.
  auto again = db::sell_ticket(db_, pending.id, "card");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().key, "ticket.not_pending");
  auto unknown = db::sell_ticket(db_, "no-such-ticket", "card");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().key, "ticket.not_pending");
  EXPECT_EQ(ledger_rows(), 1);
}

TEST_F(Tickets, ATicketWithoutValidityNeverExpires) {
  const std::string plan = add_plan(PlanSpec().valid_hours(std::nullopt));
  auto sold = db::sell_ticket(db_, one_voucher(plan).id, "cash");
  ASSERT_TRUE(sold);
  EXPECT_EQ(sold->expires_at, std::nullopt);
}

// Marking the ticket and booking the sale must succeed or fail together. If the status were kept
// after a failed ledger write, a voucher would be active with no money recorded for it.
TEST_F(Tickets, ASaleWhoseLedgerWriteFailsLeavesTheVoucherPending) {
  const std::string plan = add_plan();
  auto pending = one_voucher(plan);
  break_inserts("wifi_ledger");
  auto sold = db::sell_ticket(db_, pending.id, "cash");
  ASSERT_FALSE(sold);
  EXPECT_EQ(sold.error().key, "writes refused");
  EXPECT_EQ(rows("SELECT status, sold_at, payment_method, expires_at FROM tickets"),
            (std::vector<std::string>{"pending|<null>|<null>|<null>"}));

  // Here the ticket itself is new, so undoing the sale must also remove the ticket. A pending
  // leftover would show as a difference between the snapshots.
  const auto before = snapshot();
  auto fresh = db::sell_new_voucher(db_, plan, "cash", std::nullopt);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(snapshot(), before);
}

// The override of 168 hours replaces the plan's 24 and also sets the expiry, so the voucher runs
// for 7 days from the sale.
TEST_F(Tickets, SellingANewVoucherCreatesAndSellsItInOneStep) {
  const std::string plan = add_plan(PlanSpec().price(800).valid_hours(24));
  auto sold = db::sell_new_voucher(db_, plan, "cash", 168);
  ASSERT_TRUE(sold) << sold.error().key;
  EXPECT_EQ(sold->status, "active");
  EXPECT_EQ(sold->expires_in_hours, 168);
  EXPECT_EQ(sold->expires_at, *sold->sold_at + 168 * 3600);
  EXPECT_EQ(ledger_rows(), 1);
  const std::string off = add_plan(PlanSpec().named("Off").inactive());
  auto refused = db::sell_new_voucher(db_, off, "cash", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "wifi_plan.not_found");
  // Still one ticket, the one sold above: the refused plan left no pending voucher behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 1);
}

// What cancel and delete do to a ticket in each state: (status, touched by a guest) -> result and refund.
struct LifeCase {
  // Also used as the suffix of the test's name, so it must be unique and made of letters, digits
  // and underscores.
  const char* name;
  sales_support::TicketSpec ticket;
  // Number of tickets the cancel changed. Zero means the state did not allow it, which cancel
  // reports as a success and not as an error.
  std::int64_t cancel_result;
  const char* status_after_cancel;
  bool cancel_refunds;
  std::optional<std::int64_t> delete_result;  // none: "ticket.cannot_delete"
  bool delete_refunds;
};

class TicketLife : public Tickets, public ::testing::WithParamInterface<LifeCase> {};

// Cancel and delete each get a ticket of their own made from the same spec, because a cancel
// changes the state that the delete has to be tested on.
TEST_P(TicketLife, CancelAndDeleteFollowTheStateTable) {
  const LifeCase& c = GetParam();
  {
    const std::string id = add_ticket(c.ticket);
    auto n = db::cancel_ticket(db_, id);
    ASSERT_TRUE(n) << n.error().key;
    EXPECT_EQ(*n, c.cancel_result);
    EXPECT_EQ(text("SELECT status FROM tickets WHERE id = '" + id + "'"), c.status_after_cancel);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_ledger WHERE kind = 'refund'"), c.cancel_refunds ? 1 : 0);
    // A second cancel changes nothing.
    auto again = db::cancel_ticket(db_, id);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_ledger WHERE kind = 'refund'"), c.cancel_refunds ? 1 : 0);
  }
  // Clears the refund left by the cancel half, so the count after the delete covers the delete
  // alone.
  exec("DELETE FROM wifi_ledger");
  {
    const std::string id = add_ticket(c.ticket);
    auto n = db::delete_ticket(db_, id);
    // Unlike cancel, delete answers a state it does not allow with an error, and the row must then
    // still be there.
    if (c.delete_result) {
      ASSERT_TRUE(n) << n.error().key;
      EXPECT_EQ(*n, *c.delete_result);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets WHERE id = '" + id + "'"), 0);
    } else {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().key, "ticket.cannot_delete");
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets WHERE id = '" + id + "'"), 1);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_ledger WHERE kind = 'refund'"), c.delete_refunds ? 1 : 0);
  }
}

// An active or inactive ticket can be undone while it has neither a used_at nor a use_count;
// either one alone blocks it. A refund also needs a price, so the free ticket is cancelled without
// one. A ticket past its expiry but still marked active counts as active, so it can be cancelled
// and refunded. A pending ticket can be deleted without a refund but not cancelled.
INSTANTIATE_TEST_SUITE_P(
    States, TicketLife,
    ::testing::Values(
        LifeCase{"pending", TicketSpec("pending"), 0, "pending", false, 1, false},
        LifeCase{"active_unused", TicketSpec("active").sold(100).paid_by("cash"), 1, "cancelled", true,
                 1, true},
        LifeCase{"inactive_unused", TicketSpec("inactive").sold(100).paid_by("cash"), 1, "cancelled",
                 true, 1, true},
        LifeCase{"active_free", TicketSpec("active").price(0).sold(100).paid_by("cash"),
                 1, "cancelled", false, 1, false},
        LifeCase{"active_in_use", TicketSpec("active").sold(100).used(150).uses(1), 0, "active",
                 false, std::nullopt, false},
        LifeCase{"active_counted_use", TicketSpec("active").sold(100).uses(2), 0, "active", false,
                 std::nullopt, false},
        LifeCase{"active_expired_unswept", TicketSpec("active").sold(100).expires(200).paid_by("cash"),
                 1, "cancelled", true, 1, true},
        LifeCase{"used", TicketSpec("used").sold(100).used(150).uses(1), 0, "used", false,
                 std::nullopt, false},
        LifeCase{"expired", TicketSpec("expired").sold(100).expires(200), 0, "expired", false,
                 std::nullopt, false},
        LifeCase{"cancelled", TicketSpec("cancelled").sold(100), 0, "cancelled", false, std::nullopt, false}),
    [](const ::testing::TestParamInfo<LifeCase>& param) { return std::string(param.param.name); });

// The refund keeps a positive amount, 500 and not -500. What sets it apart from a sale is its
// kind, together with the link to the sale it reverses, so sums over the ledger must look at the
// kind.
TEST_F(Tickets, ARefundReversesTheTicketsSaleWithItsMethodAndPrice) {
  const std::string plan = add_plan(PlanSpec().price(500));
  auto sold = db::sell_ticket(db_, one_voucher(plan).id, "cash");
  ASSERT_TRUE(sold);
  const std::string sale_id = text("SELECT id FROM wifi_ledger WHERE kind = 'sale'");
  auto n = db::cancel_ticket(db_, sold->id);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(rows("SELECT kind, ticket_id, payment_method_id, amount_minor, reverses_id FROM wifi_ledger "
                 "WHERE kind = 'refund'"),
            (std::vector<std::string>{"refund|" + sold->id + "|cash|500|" + sale_id}));
  // Without a sale row the refund reverses nothing.
  const std::string orphan = add_ticket(TicketSpec("active").sold(5).paid_by("online"));
  // The method comes from the ticket when there is no sale row to point to. The refund row
  // outlives the deleted ticket and still carries its id, which the query below relies on.
  ASSERT_TRUE(db::delete_ticket(db_, orphan));
  EXPECT_EQ(rows("SELECT payment_method_id, reverses_id FROM wifi_ledger WHERE ticket_id = '" + orphan + "'"),
            (std::vector<std::string>{"online|<null>"}));
}

// The refund and the change to the ticket stand or fall together, for delete and cancel alike.
// Otherwise a paid voucher could vanish, or be cancelled, with no trace of the money going back.
TEST_F(Tickets, ADeleteWhoseRefundFailsKeepsTheTicket) {
  const std::string id = add_ticket(TicketSpec("active").sold(100).paid_by("cash"));
  break_inserts("wifi_ledger");
  auto n = db::delete_ticket(db_, id);
  ASSERT_FALSE(n);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), 1);
  auto c = db::cancel_ticket(db_, id);
  ASSERT_FALSE(c);
  EXPECT_EQ(text("SELECT status FROM tickets"), "active");
}

// An unknown id gives 0, while a ticket that exists in a state that forbids deletion gives an
// error. Repeating a delete is therefore harmless.
TEST_F(Tickets, DeletingAnUnknownTicketIsNoError) {
  auto n = db::delete_ticket(db_, "no-such-ticket");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
}

// --- expiry and the list -------------------------------------------------------------------------------------------

TEST_F(Tickets, TheListSweepsExpiredTicketsFirstAndFiltersByExactStatus) {
  const std::int64_t now = db::now();
  const std::string past = add_ticket(TicketSpec("active").sold(now - 100).expires(now - 1));
  const std::string later = add_ticket(TicketSpec("active").sold(now - 90).expires(now + 3600));
  // Past its expiry but already used, so the sweep leaves it active. The inactive ticket below is
  // overdue as well and is also left alone, since only active tickets are swept.
  const std::string used = add_ticket(TicketSpec("active").sold(now - 80).expires(now - 1).used(now - 50));
  const std::string open = add_ticket(TicketSpec("active").sold(now - 70));
  const std::string inactive = add_ticket(TicketSpec("inactive").sold(now - 60).expires(now - 1));
  // The first ticket is still stored as active when this call starts. It can appear under
  // "expired" only if the sweep runs before the rows are selected.
  auto expired = db::list_tickets(db_, "expired", 1000);
  ASSERT_TRUE(expired) << expired.error().key;
  ASSERT_EQ(expired->size(), 1u);
  EXPECT_EQ(expired->front().id, past);
  for (const auto& id : {later, used, open}) {
    EXPECT_EQ(text("SELECT status FROM tickets WHERE id = '" + id + "'"), "active");
  }
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = '" + inactive + "'"), "inactive");

  // The filter compares the status as it is written, so a capital letter matches nothing and gives
  // an empty list, not an error.
  auto none = db::list_tickets(db_, "Active", 1000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Tickets, AnExpiryEqualToNowIsStillValid) {
  // The sweep compares with a strict "before now"; give the ticket an expiry a little ahead to avoid a race with
  // the clock, and one second behind for the other side.
  const std::int64_t now = db::now();
  const std::string ahead = add_ticket(TicketSpec("active").sold(now - 10).expires(now + 5));
  const std::string behind = add_ticket(TicketSpec("active").sold(now - 10).expires(now - 1));
  auto n = db::expire_tickets(db_);
  ASSERT_TRUE(n);
  // The result is the number of tickets changed. Only the one a second behind counts, and the five
  // seconds on the other side leave room for a slow run.
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = '" + ahead + "'"), "active");
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = '" + behind + "'"), "expired");
}

// The sort key is the sale time, or the creation time when there is no sale: d has 400, a has 300,
// b has 200 and c has 100. The creation time 10 of ticket a plays no part once it is sold.
TEST_F(Tickets, TheListIsNewestSaleFirstWithUnsoldTicketsByCreationAndHonoursTheLimit) {
  const std::string a = add_ticket(TicketSpec("active").sold(300).created(10));
  const std::string b = add_ticket(TicketSpec("pending").created(200));
  const std::string c = add_ticket(TicketSpec("active").sold(100).created(20));
  const std::string d = add_ticket(TicketSpec("pending").created(400));
  auto all = db::list_tickets(db_, std::nullopt, 1000);
  ASSERT_TRUE(all);
  std::vector<std::string> ids;
  for (const auto& t : *all) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{d, a, b, c}));
  EXPECT_EQ(db::list_tickets(db_, std::nullopt, 2)->size(), 2u);
  EXPECT_EQ(db::list_tickets(db_, std::nullopt, 0)->size(), 0u);
  // A limit of -1 returns all four tickets, as SQLite treats a negative LIMIT as none, while 0
  // returns nothing.
  EXPECT_EQ(db::list_tickets(db_, std::nullopt, -1)->size(), 4u);
  EXPECT_EQ(db::list_tickets(db_, "pending", 1000)->size(), 2u);
}

// SQLite uses an index on an expression only when the query spells the same expression, so a
// change to the sort key, the filter or the index definition can silently bring back a full sort.
// The statements are spelled out here and must be kept in step with the ones the store runs.
TEST_F(Tickets, TheListAndItsSweepReadIndexesInsteadOfScanningAndSortingTheTable) {
  // The plans of the list's two statements and of the sweep: each walks an index in the order it needs; none sorts
  // the table or scans it whole.
  struct Case {
    std::string statement;
    std::string index;
  };
  const std::vector<Case> cases = {
      {std::string(db::TICKET_SELECT) + " ORDER BY COALESCE(t.sold_at, t.created_at) DESC LIMIT ?1", "tickets_recent"},
      {std::string(db::TICKET_SELECT) +
           " WHERE t.status = ?1 ORDER BY COALESCE(t.sold_at, t.created_at) DESC LIMIT ?2",
       "tickets_status_recent"},
      {"UPDATE tickets SET status = 'expired' "
       "WHERE status = 'active' AND used_at IS NULL AND expires_at IS NOT NULL AND expires_at < ?1",
       "tickets_due"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // Each plan step comes back as one row whose last column is the description, so a step's text
    // ends right at the newline added below.
    const auto plan = rows("EXPLAIN QUERY PLAN " + c.statement);
    ASSERT_FALSE(plan.empty());
    std::string all;
    for (const auto& step : plan) all += step + "\n";
    const std::string uses = "USING INDEX " + c.index;
    // The name must be followed by a space or a line end, so an index whose name merely begins
    // with the expected one does not pass.
    EXPECT_TRUE(all.find(uses + " ") != std::string::npos || all.find(uses + "\n") != std::string::npos) << all;
    // SQLite reports a separate sorting step as a temporary B-tree. Its absence shows that the
    // index already delivers the rows in order.
    EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
    // A bare "SCAN t" reads the whole table. Walking an index in order is also reported as a scan,
    // but with the index named after it, and that form is allowed.
    EXPECT_EQ(all.find("SCAN t\n"), std::string::npos) << all;
  }
}

// The layout chosen at creation is only a start: each print replaces it, so "auto" becomes "2x8"
// and then "thermal". Stamping an unknown package succeeds and changes nothing.
TEST_F(Tickets, APackageIsStampedPrintedWithTheLatestLayout) {
  const std::string plan = add_plan();
  auto made = db::create_package(db_, {plan, 2, std::nullopt, "a4", "auto"});
  ASSERT_TRUE(made);
  ASSERT_TRUE(db::mark_package_printed(db_, made->package_id, "2x8"));
  ASSERT_TRUE(db::mark_package_printed(db_, made->package_id, "thermal"));
  EXPECT_EQ(text("SELECT a4_layout FROM ticket_packages"), "thermal");
  EXPECT_GT(scalar("SELECT a4_printed_at FROM ticket_packages"), 0);
  const auto before = snapshot();
  ASSERT_TRUE(db::mark_package_printed(db_, "no-such-package", "2x5"));
  EXPECT_EQ(snapshot(), before);
}

// --- portal reads and figures --------------------------------------------------------------------------------------

TEST_F(Tickets, ThePortalGetsEverySoldActiveOrInactiveVoucherWithClampedLimits) {
  const std::int64_t now = db::now();
  const std::string desk = add_ticket(TicketSpec("active").sold(now - 10));
  const std::string member = add_ticket(TicketSpec("active").sold(now - 10));
  const std::string inactive = add_ticket(TicketSpec("inactive").sold(now - 10));
  add_ticket(TicketSpec("active"));  // never sold: no sold_at
  add_ticket(TicketSpec("pending"));
  add_ticket(TicketSpec("used").sold(now - 10));
  // Stored as active but five seconds overdue. It must be swept before the portal's list is read,
  // or an expired voucher would still be handed to the portal.
  const std::string stale = add_ticket(TicketSpec("active").sold(now - 10).expires(now - 5));
  exec("UPDATE tickets SET member_sale = 1 WHERE id = '" + member + "'");
  // Each value lies outside what the portal record can hold. Devices are raised from 0 to 1,
  // negative minutes, megabytes and speeds become 0, and 4294967296 is cut to 4294967295. Without
  // the clamp a narrowing cast would turn that speed into 0 and the -1 into the largest value.
  exec("UPDATE tickets SET max_devices = 0, duration_minutes = -5, data_mb = -10, down_kbps = 4294967296, "
       "up_kbps = -1 WHERE id = '" + desk + "'");
  // The upper end of the device count: 300 is cut to 255, where keeping only the low eight bits
  // would give 44.
  exec("UPDATE tickets SET max_devices = 300 WHERE id = '" + inactive + "'");

  auto list = db::portal_tickets(db_);
  ASSERT_TRUE(list) << list.error().key;
  std::map<std::string, records::PortalTicket> by_id;
  for (const auto& p : *list) by_id[p.ticket_id] = p;
  // Three of the seven tickets remain: the two sold active ones and the inactive one. The unsold,
  // pending, used and overdue tickets are left out.
  EXPECT_EQ(by_id.size(), 3u);
  ASSERT_TRUE(by_id.count(desk) && by_id.count(member) && by_id.count(inactive));
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = '" + stale + "'"), "expired");

  const auto& d = by_id[desk];
  EXPECT_EQ(d.code_hash, code::code_hash("T" + desk).value());
  EXPECT_TRUE(d.code_login_allowed);
  EXPECT_EQ(d.max_devices, 1);
  EXPECT_EQ(d.duration_minutes, 0u);
  EXPECT_EQ(d.data_mb, 0u);
  EXPECT_EQ(d.down_kbps, 4294967295u);
  EXPECT_EQ(d.up_kbps, 0u);
  EXPECT_EQ(by_id[inactive].max_devices, 255);
  // A quota that was never set stays without a value and does not become 0, so it can be told
  // apart from the clamped one above.
  EXPECT_EQ(by_id[inactive].data_mb, std::nullopt);
  // A voucher sold to a member cannot be used to log in by its code, so the hash is withheld as
  // well as the permission.
  EXPECT_EQ(by_id[member].code_hash, std::nullopt);
  EXPECT_FALSE(by_id[member].code_login_allowed);

  // Compares the first 48 characters, which pins the leading keys, their order and that a missing
  // hash is written as null and not left out.
  EXPECT_EQ(json::dump(by_id[member].to_value()).substr(0, 48), R"({"code_hash":null,"code_login_allowed":false,"da)");
}

// Both use columns count: member m1 has first uses at 100 and 50 and a last use at 400, so 400
// wins although it belongs to the ticket with the earlier first use. Member m2 has only an unused
// voucher and is absent from the map, not listed with 0.
TEST_F(Tickets, AMembersLastUseIsTheLatestOfItsVouchers) {
  exec("INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m1', 'a', 'x', 1, 1), "
       "('m2', 'b', 'x', 1, 1)");
  const std::string a = add_ticket(TicketSpec("active").sold(1).used(100));
  const std::string b = add_ticket(TicketSpec("used").sold(1).used(50));
  const std::string c = add_ticket(TicketSpec("active").sold(1));
  exec("UPDATE tickets SET member_id = 'm1' WHERE id IN ('" + a + "', '" + b + "')");
  exec("UPDATE tickets SET last_used_at = 400 WHERE id = '" + b + "'");
  exec("UPDATE tickets SET member_id = 'm2' WHERE id = '" + c + "'");
  auto last = db::member_last_use(db_);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (std::map<std::string, std::int64_t>{{"m1", 400}}));
}

TEST_F(Tickets, TheSalesFiguresCountFromTheTicketsAndAreZeroOnAnEmptyBase) {
  // The two numbers are the starts of the day and of the longer window. With no tickets the sums
  // must come out as 0, though SQL's SUM over no rows gives null.
  auto empty = db::kpis(db_, 1000, 500);
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::dump(empty->to_json()),
            R"({"today_sold_count":0,"today_revenue_minor":0,"month_sold_count":0,"month_revenue_minor":0,)"
            R"("active_count":0,"active_in_use_count":0,"stock_count":0})");

  const std::int64_t now = db::now();
  // Sold exactly at the day's start, so it counts for today; the ticket sold at 999 does not. Both
  // bounds therefore include their first second.
  add_ticket(TicketSpec("active").price(100).sold(1000));                       // today
  add_ticket(TicketSpec("cancelled").price(200).sold(1500));                    // today, still counts
  add_ticket(TicketSpec("active").price(400).sold(999));                        // window only
  add_ticket(TicketSpec("active").price(800).sold(10).expires(now - 1));  // before the window
  // Overdue but already used, so it still counts as active and in use. The unused overdue ticket
  // above it counts as neither.
  add_ticket(TicketSpec("active").price(1).sold(10).expires(now - 1).used(20));
  add_ticket(TicketSpec("pending"));
  add_ticket(TicketSpec("pending"));
  auto k = db::kpis(db_, 1000, 500);
  ASSERT_TRUE(k);
  // Today has 2 sales worth 100 + 200 = 300, and the window has 3 worth 300 + 400 = 700. Active
  // are the tickets priced 100, 400 and 1, of which one is in use, and two pending ones are in
  // stock. The cancelled sale stays in the revenue.
  EXPECT_EQ(*k, (records::Kpis{2, 300, 3, 700, 3, 1, 2}));
}

// A row planted by hand with a value of the wrong storage class fails every read of it with a database error
// naming the column, the one-row read and the list alike; nothing is converted.
TEST_F(Tickets, ARowWithAValueOfTheWrongStorageClassFailsTheReadNamingTheColumn) {
  struct Case {
    const char* column;
    const char* value;  // SQL literal
    const char* key;
  };
  // The literals are chosen to survive SQLite's own conversion: an integer column would store '5'
  // or 2.0 as an integer, but 2.5, a date text and a blob keep their class. The status case is
  // stored as text, but its bytes C3 28 are not valid UTF-8.
  const Case cases[] = {
      {"price_minor", "2.5", "column `price_minor` holds a real where an integer is expected"},
      {"created_at", "'2026-01-01'", "column `created_at` holds a text where an integer is expected"},
      {"sold_at", "x'01'", "column `sold_at` holds a blob where an integer is expected"},
      {"data_mb", "1.5", "column `data_mb` holds a real where an integer is expected"},
      {"member_sale", "'yes'", "column `member_sale` holds a text where an integer is expected"},
      {"code", "x'41'", "column `code` holds a blob where a text is expected"},
      {"status", "CAST(x'C328' AS TEXT)", "column `status` holds a text that is not UTF-8 where a text is expected"},
      {"payment_method", "x'00'", "column `payment_method` holds a blob where a text is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // Leaves one damaged row at a time. A row from an earlier case would make the list fail with
    // that case's key.
    exec("DELETE FROM tickets");
    const std::string id = add_ticket(TicketSpec("active").sold(100).paid_by("cash"));
    // The column and the literal are pasted into the statement because a column name cannot be
    // bound, and the literal has to be evaluated by SQLite to get its storage class.
    exec(std::string("UPDATE tickets SET ") + c.column + " = " + c.value + " WHERE id = '" + id + "'");
    auto one = db::get_ticket(db_, id);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().key, c.key);
    // One damaged row fails the whole list with the same key as the single read. It is not
    // skipped, so the damage cannot pass as a shorter list.
    auto all = db::list_tickets(db_, std::nullopt, 1000);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().key, c.key);
  }
}

}  // namespace
