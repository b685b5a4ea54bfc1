// The plans store: validation in its order, names unique among undeleted plans, positions, soft deletion guarded
// by open vouchers, and reordering as one transaction.
#include "wifi/plans.hpp"

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue_support.hpp"

namespace {

using records::Plan;

// Saves, loads, lists, deletes and reorders plans on a fresh database, then checks both the
// returned results and the stored rows. The function below builds a plan that passes validation,
// and tests change only the fields they are about. The fixture adds short helpers for saving,
// listing names and reading a position. Deleting a plan only marks its row, so many tests go on to
// check what a deleted plan still affects: names, positions, updates and lists.
Plan plan(const std::string& name) {
  Plan p;
  p.name = name;
  p.duration_minutes = 60;
  p.max_devices = 1;
  p.price_minor = 500;
  return p;
}

class PlansStore : public catalogue_support::Store {
 protected:
  // For saves that must succeed. A refusal marks the test as failed with its key and returns an
  // empty id, so the test runs on.
  std::string save_ok(const Plan& p) {
    auto id = db::save_plan(db_, p);
    EXPECT_TRUE(id) << id.error().key;
    return id ? *id : std::string();
  }
  std::vector<std::string> names(bool include_inactive) {
    auto plans = db::list_plans(db_, include_inactive);
    EXPECT_TRUE(plans) << plans.error().key;
    std::vector<std::string> out;
    if (plans) {
      for (const auto& p : *plans) out.push_back(p.name);
    }
    return out;
  }
  // Reads the row directly, so it also works for plans that lists leave out.
  std::int64_t order_of(const std::string& id) {
    return scalar("SELECT sort_order FROM wifi_plans WHERE id = '" + id + "'");
  }
};

TEST_F(PlansStore, RefusalsComeInTheirOrderAndWriteNothing) {
  struct Case {
    const char* what;
    Plan p;
    const char* key;
  };
  // Starts from a valid plan, so a refusal can come only from what the case changes.
  auto with = [](auto change) {
    Plan p = plan("Hour");
    change(p);
    return p;
  };
  // Where a case breaks two rules, the key shows which is checked first: name, allowance, devices,
  // speed, then price. An allowance means positive time or positive data, so zero counts as none.
  // INT64_MAX / 3600 hours still fit as seconds but leave only 1807 below the limit, so adding
  // them to the present time would overflow; one hour more overflows the multiplication itself.
  const Case cases[] = {
      {"blank name, also bad devices", with([](Plan& p) { p.name = " \t\xC2\xA0"; p.max_devices = 0; }),
       "wifi_plan.name_required"},
      {"no allowance", with([](Plan& p) { p.duration_minutes.reset(); }), "wifi_plan.quota_required"},
      {"zero time, no data", with([](Plan& p) { p.duration_minutes = 0; }), "wifi_plan.quota_required"},
      {"zero time and zero data", with([](Plan& p) { p.duration_minutes = 0; p.data_mb = 0; }),
       "wifi_plan.quota_required"},
      {"negative data, also bad price", with([](Plan& p) { p.duration_minutes.reset(); p.data_mb = -1; p.price_minor = 0; }),
       "wifi_plan.quota_required"},
      {"no devices, also bad speed", with([](Plan& p) { p.max_devices = 0; p.down_kbps = 0; }),
       "wifi_plan.devices_invalid"},
      {"eleven devices", with([](Plan& p) { p.max_devices = 11; }), "wifi_plan.devices_invalid"},
      {"zero download, also bad price", with([](Plan& p) { p.down_kbps = 0; p.price_minor = 0; }),
       "wifi_plan.speed_invalid"},
      {"negative upload", with([](Plan& p) { p.up_kbps = -5; }), "wifi_plan.speed_invalid"},
      {"free", with([](Plan& p) { p.price_minor = 0; }), "wifi_plan.price_invalid"},
      {"negative price", with([](Plan& p) { p.price_minor = -100; }), "wifi_plan.price_invalid"},
      // Two sales at such a price would overflow every report that sums them, for good.
      {"price above 10^12", with([](Plan& p) { p.price_minor = 1'000'000'000'001; }), "wifi_plan.price_invalid"},
      {"price of 2^63-1", with([](Plan& p) { p.price_minor = INT64_MAX; }), "wifi_plan.price_invalid"},
      // A voucher that has run out at its sale, and one whose expiry cannot be computed at any sale.
      {"validity of 0 hours", with([](Plan& p) { p.expires_in_hours = 0; }), "ticket.validity_invalid"},
      {"negative validity", with([](Plan& p) { p.expires_in_hours = -24; }), "ticket.validity_invalid"},
      {"validity beyond the clock", with([](Plan& p) { p.expires_in_hours = INT64_MAX / 3600; }),
       "ticket.validity_invalid"},
      {"validity in seconds overflows", with([](Plan& p) { p.expires_in_hours = INT64_MAX / 3600 + 1; }),
       "ticket.validity_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto id = db::save_plan(db_, c.p);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().key, c.key);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_plans"), 0);
}

TEST_F(PlansStore, TheEdgesOfEachRuleAreAccepted) {
  // Takes a name as well, since these plans are all stored together and names must differ.
  auto with = [](const std::string& name, auto change) {
    Plan p = plan(name);
    change(p);
    return p;
  };
  save_ok(with("one device", [](Plan& p) { p.max_devices = 1; }));
  save_ok(with("ten devices", [](Plan& p) { p.max_devices = 10; }));
  // Zero time is accepted once there is data, and in the next case negative data is accepted
  // because the plan still has its 60 minutes.
  save_ok(with("data only", [](Plan& p) { p.duration_minutes = 0; p.data_mb = 500; }));
  save_ok(with("time, negative data", [](Plan& p) { p.data_mb = -3; }));
  save_ok(with("slowest", [](Plan& p) { p.down_kbps = 1; p.up_kbps = 1; }));
  save_ok(with("cheapest", [](Plan& p) { p.price_minor = 1; }));
  // Exactly 10^12 is the highest price accepted; one more is refused in the test above.
  save_ok(with("dearest", [](Plan& p) { p.price_minor = 1'000'000'000'000; }));
  save_ok(with("valid for an hour", [](Plan& p) { p.expires_in_hours = 1; }));
  // 878,400 hours, counting every year as a leap year: far beyond normal use, yet accepted.
  save_ok(with("valid for a century", [](Plan& p) { p.expires_in_hours = 100LL * 366 * 24; }));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_plans"), 9);
}

TEST_F(PlansStore, ANewPlanGetsAUuidAndTheNextPositionWhateverItSent) {
  Plan first = plan("First");
  // Both positions sent, 40 and -7, are ignored, and the plans get 0 and 1.
  first.sort_order = 40;
  Plan second = plan("Second");
  second.sort_order = -7;
  const auto a = save_ok(first);
  const auto b = save_ok(second);
  // The pattern also requires the version digit 4 and a variant digit of 8, 9, a or b, as a random
  // UUID has.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(order_of(a), 0);
  EXPECT_EQ(order_of(b), 1);

  // Deleting the plan at position 1 frees that position: deleted rows do not count when the next
  // one is chosen.
  ASSERT_TRUE(db::delete_plan(db_, b));
  const auto c = save_ok(plan("Third"));
  EXPECT_EQ(order_of(c), 1);
}

TEST_F(PlansStore, SavedValuesReadBackAndAnUpdateStoresItsSortOrder) {
  Plan p = plan("  Day pass \n");
  p.data_mb = 2048;
  p.down_kbps = 5000;
  p.expires_in_hours = 24;
  p.online = false;
  const auto id = save_ok(p);
  auto listed = db::list_plans(db_, true);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // Only the id and the trimmed name may differ from what was sent. The whole records are
  // compared, so a field lost in saving or loading shows up.
  Plan want = p;
  want.id = id;
  want.name = "Day pass";
  EXPECT_EQ(listed->front(), want);
  // Yields 1 only if both times are equal and set.
  EXPECT_EQ(scalar("SELECT created_at = updated_at AND created_at > 0 FROM wifi_plans"), 1);

  // Unlike an insert, an update stores the position it is given, so a caller has to send the
  // current one to keep it.
  want.sort_order = 9;
  want.price_minor = 750;
  want.active = false;
  want.up_kbps = 100;
  EXPECT_EQ(save_ok(want), id);
  auto loaded = db::load_plan(db_, id);
  // The read must succeed and must also find the plan; these are two separate layers of the
  // result.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, want);
}

TEST_F(PlansStore, NamesAreUniqueIgnoringCaseAmongUndeletedPlansOnly) {
  // The name is trimmed before it is stored and compared, so the padded one clashes with hOUR
  // below.
  const auto first = save_ok(plan(" Hour "));
  auto clash = db::save_plan(db_, plan("hOUR"));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().key, "wifi_plan.name_taken");

  const auto other = save_ok(plan("Day"));
  // A rename goes through the same check as an insert, and the refused one must leave the old name
  // in place.
  Plan rename = plan("HOUR");
  rename.id = other;
  auto renamed = db::save_plan(db_, rename);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().key, "wifi_plan.name_taken");
  EXPECT_EQ(text("SELECT name FROM wifi_plans WHERE id = '" + other + "'"), "Day");

  ASSERT_TRUE(db::delete_plan(db_, first));
  // The name is free again after the deletion. The save makes a new row with a new id; it does not
  // revive the deleted one.
  const auto again = save_ok(plan("hour"));
  EXPECT_NE(again, first);
  EXPECT_EQ(names(true), (std::vector<std::string>{"Day", "hour"}));
}

TEST_F(PlansStore, OnlyAPresentUndeletedIdCanBeUpdated) {
  const auto id = save_ok(plan("Hour"));
  ASSERT_TRUE(db::delete_plan(db_, id));
  // An empty id counts as an id that matches nothing. Only an absent id asks for a new plan, so
  // none of these may fall back to an insert.
  for (const std::string& target : {id, std::string(), std::string("no-such-plan")}) {
    SCOPED_TRACE(target);
    Plan p = plan("Hour");
    p.id = target;
    auto saved = db::save_plan(db_, p);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().key, "wifi_plan.not_found");
  }
  // The one row is the deleted plan, which stays in the table.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_plans"), 1);
  EXPECT_TRUE(db::delete_plan(db_, id));  // deleting again is not an error
  EXPECT_TRUE(db::delete_plan(db_, "no-such-plan"));
}

TEST_F(PlansStore, OpenVouchersKeepAPlanFromBeingDeleted) {
  struct Case {
    const char* status;
    bool blocks;
  };
  // An inactive voucher still blocks the deletion; only the three finished states let the plan go.
  const Case cases[] = {{"pending", true},  {"active", true},     {"inactive", true},
                        {"used", false},    {"expired", false},   {"cancelled", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Plans whose deletion is refused stay in place, so each round needs a new name.
    const auto id = save_ok(plan("Plan " + std::to_string(n)));
    std::string ticket = "t";
    // The counter moves on only here, so the plan and its ticket carry the same number.
    ticket += std::to_string(n++);
    add_ticket(ticket, id, c.status, 500);
    auto deleted = db::delete_plan(db_, id);
    if (c.blocks) {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error().key, "wifi_plan.has_tickets");
      EXPECT_EQ(scalar("SELECT deleted FROM wifi_plans WHERE id = '" + id + "'"), 0);
    } else {
      ASSERT_TRUE(deleted) << deleted.error().key;
      EXPECT_EQ(scalar("SELECT deleted FROM wifi_plans WHERE id = '" + id + "'"), 1);
    }
  }
}

TEST_F(PlansStore, ListsHideDeletedPlansAndInactiveOnesUnlessAsked) {
  Plan off = plan("Off");
  off.active = false;
  save_ok(plan("On"));
  save_ok(off);
  ASSERT_TRUE(db::delete_plan(db_, save_ok(plan("Gone"))));
  EXPECT_EQ(names(false), (std::vector<std::string>{"On"}));
  // Asking for inactive plans brings back Off but not Gone: the deleted mark hides a plan either
  // way.
  EXPECT_EQ(names(true), (std::vector<std::string>{"On", "Off"}));
}

TEST_F(PlansStore, EqualPositionsAreListedByCreationTime) {
  // Written by SQL to fix the creation times. Later is inserted before Earlier, so insertion order
  // would give the wrong list; First leads through its position -1 although it was created last.
  exec(
      "INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, sort_order, created_at, updated_at) "
      "VALUES ('b', 'Later', 60, 1, 100, 0, 20, 20), ('a', 'Earlier', 60, 1, 100, 0, 10, 10), "
      "('c', 'First', 60, 1, 100, -1, 30, 30)");
  EXPECT_EQ(names(false), (std::vector<std::string>{"First", "Earlier", "Later"}));
}

TEST_F(PlansStore, ReorderingGivesListPositionsAndIgnoresUnknownIds) {
  const auto a = save_ok(plan("A"));
  const auto b = save_ok(plan("B"));
  const auto c = save_ok(plan("C"));
  // Positions are indexes in the given list, and an unknown id still uses one up: b gets 0, nobody
  // takes 1, a gets 2. Plan c keeps its 2, so two plans may share a position.
  ASSERT_TRUE(db::reorder_plans(db_, {b, "nobody", a}));
  EXPECT_EQ(order_of(b), 0);
  EXPECT_EQ(order_of(a), 2);
  EXPECT_EQ(order_of(c), 2);  // not in the list: keeps its position
  // Updates run in list order: c is set to 0, a to 1, then c again to 2.
  ASSERT_TRUE(db::reorder_plans(db_, {c, a, c}));
  EXPECT_EQ(order_of(c), 2);  // a repeated id ends at its last position
  EXPECT_EQ(order_of(a), 1);
  ASSERT_TRUE(db::reorder_plans(db_, {}));
}

TEST_F(PlansStore, AFailedReorderChangesNoPosition) {
  const auto a = save_ok(plan("A"));
  const auto b = save_ok(plan("B"));
  const auto c = save_ok(plan("C"));
  // The refused plan comes last in the list, so b and a have already been given 0 and 1 when it
  // fails. Finding a at 0 and b at 1 shows that both were rolled back.
  exec("CREATE TRIGGER refuse_c BEFORE UPDATE OF sort_order ON wifi_plans WHEN OLD.id = '" + c +
       "' BEGIN SELECT RAISE(ABORT, 'plan locked'); END;");
  auto done = db::reorder_plans(db_, {b, a, c});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().key, "plan locked");
  EXPECT_EQ(order_of(a), 0);
  EXPECT_EQ(order_of(b), 1);
  // The failure must also end the transaction, or later writes on this connection would join it
  // and stay uncommitted.
  EXPECT_FALSE(db_.in_transaction());
}

// A plan row planted by hand with a value of the wrong storage class fails the read naming the column.
TEST_F(PlansStore, ARowWithAValueOfTheWrongStorageClassFailsTheReadNamingTheColumn) {
  struct Case {
    const char* column;
    const char* value;
    const char* key;
  };
  // These values keep their own storage class because an integer column cannot convert them:
  // fractions stay real, words stay text, and a blob is never converted.
  const Case cases[] = {
      {"price_minor", "2.5", "column `price_minor` holds a real where an integer is expected"},
      {"max_devices", "'two'", "column `max_devices` holds a text where an integer is expected"},
      {"duration_minutes", "x'3c'", "column `duration_minutes` holds a blob where an integer is expected"},
      {"expires_in_hours", "0.5", "column `expires_in_hours` holds a real where an integer is expected"},
      {"online", "'yes'", "column `online` holds a text where an integer is expected"},
      {"name", "x'41'", "column `name` holds a blob where a text is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // A fresh row in each round leaves one bad column at a time, so the error can name only that
    // one.
    exec("DELETE FROM wifi_plans");
    add_plan_row("p1", "Hour", 500);
    exec(std::string("UPDATE wifi_plans SET ") + c.column + " = " + c.value + " WHERE id = 'p1'");
    // Loading one plan and listing them all must fail with the same key, so a bad row is neither
    // skipped nor read as some default.
    auto one = db::load_plan(db_, "p1");
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().key, c.key);
    auto all = db::list_plans(db_, true);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().key, c.key);
  }
}

}  // namespace
