// The settings store: reading with a fallback to the defaults, normalising on save, and rescaling every stored
// amount when the fraction digits change, all or nothing.
#include "wifi/settings.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue_support.hpp"

namespace {

using records::Settings;

// Saves and loads settings against the fixture's database db_, then checks both the returned error
// and the rows left in the tables. A save compares the new fraction digits with those in the kv
// row 'settings', taking 2 when none are stored, and scales four money columns by the matching
// power of ten along with writing the row. Refusals are proved by reading the tables again, often
// as a snapshot() taken before and after. GoogleTest builds a new fixture for each test, but loops
// inside one test share the database, so later rounds must clear or overwrite what earlier ones
// left.
constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();

class SettingsStore : public catalogue_support::Store {
 protected:
  // The other members keep their defaults, so comparing a loaded record with with_digits(n) checks
  // the whole record and not just the digits.
  Settings with_digits(std::uint8_t digits) {
    Settings s;
    s.fraction_digits = digits;
    return s;
  }

  // One amount in each money column, a refund among the ledger rows.
  void seed_amounts(std::int64_t plan, std::int64_t ticket, std::int64_t sale, std::int64_t refund,
                    std::int64_t order) {
    // The ids are fixed, so a test that seeds again empties the four tables first. The two ledger
    // rows share one column, which makes five amounts over four columns.
    add_plan_row("p1", "Hour", plan);
    add_ticket("t1", "p1", "active", ticket, "cash");
    add_ledger("l1", "sale", sale);
    add_ledger("l2", "refund", refund);
    add_online_order("o1", order);
  }

  // Gives the amounts in the order seed_amounts takes them: plan, ticket, sale, refund, order.
  // Each comes as "1500|integer", because SQLite turns an integer product that overflows into a
  // real, and the value alone might not reveal that.
  std::vector<std::string> amounts() {
    std::vector<std::string> out = rows("SELECT price_minor, typeof(price_minor) FROM wifi_plans ORDER BY id");
    for (auto& r : rows("SELECT price_minor, typeof(price_minor) FROM tickets ORDER BY id")) out.push_back(r);
    for (auto& r : rows("SELECT amount_minor, typeof(amount_minor) FROM wifi_ledger ORDER BY id")) out.push_back(r);
    for (auto& r : rows("SELECT amount_minor, typeof(amount_minor) FROM wifi_online_orders ORDER BY order_ref")) {
      out.push_back(r);
    }
    return out;
  }

  std::string stored() { return text("SELECT value FROM kv WHERE key = 'settings'"); }
};

TEST_F(SettingsStore, WithoutAStoredRowEveryReaderGetsTheDefaults) {
  EXPECT_EQ(db::load_settings(db_), Settings::defaults());
  // Loading must not write the defaults back, or the row would exist after a mere read.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kv WHERE key = 'settings'"), 0);
}

TEST_F(SettingsStore, AStoredRowMissingSomeMembersKeepsItsOwnValues) {
  exec(R"(INSERT INTO kv(key, value) VALUES ('settings', '{"venue_name":"Cafe","fraction_digits":3}'))");
  auto s = db::load_settings(db_);
  EXPECT_EQ(s.venue_name, "Cafe");
  EXPECT_EQ(s.fraction_digits, 3);
  EXPECT_EQ(s.accent, "cyan");
}

TEST_F(SettingsStore, SavedSettingsReadBackNormalised) {
  // The first four fields are what is saved, and the want_ fields are what must be read back.
  struct Case {
    std::uint8_t code_letters, fraction_digits, start_hour;
    const char* currency;
    std::uint8_t want_letters, want_digits, want_hour;
    const char* want_currency;
  };
  // Code letters are held to 2..6, so 0 becomes 2 and 255 becomes 6. Fraction digits stop at 3 and
  // the start hour at 23. The currency is trimmed and put in capitals: C2 A0 and E3 80 80 are the
  // UTF-8 forms of the no-break and the ideographic space, so trimming reaches beyond ASCII, and a
  // blank currency ends up empty.
  const Case cases[] = {
      {0, 2, 0, "", 2, 2, 0, ""},          {1, 2, 5, "try", 2, 2, 5, "TRY"},
      {2, 2, 23, " \t eur\n", 2, 2, 23, "EUR"}, {3, 2, 24, "\xC2\xA0UsD\xE3\x80\x80", 3, 2, 23, "USD"},
      {6, 2, 30, "   ", 6, 2, 23, ""},    {9, 2, 255, "GBP", 6, 2, 23, "GBP"},
      {255, 5, 5, "", 6, 3, 5, ""},
  };
  // Each round saves over the row of the one before. The last round moves from 2 to 3 digits, but
  // with no amounts stored there is nothing to rescale.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_letters) + " " + c.currency);
    Settings s;
    s.venue_name = "Cafe";
    s.code_letters = c.code_letters;
    s.fraction_digits = c.fraction_digits;
    s.business_day_start_hour = c.start_hour;
    s.online_currency = c.currency;
    ASSERT_TRUE(db::save_settings(db_, s));
    auto back = db::load_settings(db_);
    EXPECT_EQ(back.code_letters, c.want_letters);
    EXPECT_EQ(back.fraction_digits, c.want_digits);
    EXPECT_EQ(back.business_day_start_hour, c.want_hour);
    EXPECT_EQ(back.online_currency, c.want_currency);
    EXPECT_EQ(back.venue_name, "Cafe");
    // The row holds the normalised record in the writer's exact form, not the values that were
    // passed in.
    EXPECT_EQ(stored(), json::dump(back.to_json()));
  }
}

TEST_F(SettingsStore, AnOnlineCurrencyThatIsNotThreeLettersIsRefusedBeforeAnythingIsWritten) {
  add_plan_row("p1", "Hour", 155);
  // "E R" has three characters, but a space inside is not trimmed. The fifth entry reads as three
  // characters too, yet its first is not an ASCII letter.
  for (const char* currency : {"EU", "EURO", "EU1", "E R", "\xC3\xA9ur", "US$"}) {
    SCOPED_TRACE(currency);
    Settings s = with_digits(3);  // would rescale, were the currency good
    s.online_currency = currency;
    auto saved = db::save_settings(db_, s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().key, "wifi_online.currency_invalid");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM kv WHERE key = 'settings'"), 0);
    // Had the rescale from 2 to 3 digits run before the currency check, this would be 1550.
    EXPECT_EQ(scalar("SELECT price_minor FROM wifi_plans"), 155);
  }
}

TEST_F(SettingsStore, AnUnreadableStoredRowRefusesEverySaveWhileReadsGiveTheDefaults) {
  // In each of these the text is not JSON or the digits member is present but not a u8. A save
  // needs the old digits to work out the factor, so it refuses instead of assuming 2.
  for (const char* bad : {"not json", R"({"fraction_digits":-1})", R"({"fraction_digits":2.5})",
                          R"({"fraction_digits":300})", R"({"fraction_digits":"2"})", R"({"fraction_digits":null})"}) {
    SCOPED_TRACE(bad);
    auto put = db::kv_set(db_, "settings", bad);
    ASSERT_TRUE(put);
    EXPECT_EQ(db::load_settings(db_), Settings::defaults());
    // The second attempt shows that the first refusal did not repair or replace the row.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto saved = db::save_settings(db_, Settings::defaults());
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().key, "settings.unreadable");
    }
    EXPECT_EQ(stored(), bad);
    EXPECT_FALSE(db_.in_transaction());
  }
}

TEST_F(SettingsStore, AStoredRowWithoutReadableFractionDigitsMemberCountsAsTwo) {
  add_plan_row("p1", "Hour", 155);
  // Only the digits matter for the save: the rest of the stored text is replaced whatever it holds.
  for (const char* stored_text : {R"({"venue_name":5})", R"([3])", R"("text")", "{}"}) {
    SCOPED_TRACE(stored_text);
    ASSERT_TRUE(db::kv_set(db_, "settings", stored_text));
    ASSERT_TRUE(db::save_settings(db_, with_digits(2)));
    // 155 reveals a wrong count either way: from 3 digits the save would be refused, as 155 is not
    // a multiple of 10, and from 1 it would become 1550.
    EXPECT_EQ(scalar("SELECT price_minor FROM wifi_plans"), 155);
    EXPECT_EQ(db::load_settings(db_), with_digits(2));
  }
}

TEST_F(SettingsStore, MoreDigitsMultiplyAllFourMoneyColumnsTogetherWithTheNewSettings) {
  seed_amounts(1500, 1500, 1500, 700, 2500);
  ASSERT_TRUE(db::save_settings(db_, with_digits(2)));  // first save, digits unchanged: nothing rescaled
  EXPECT_EQ(amounts(), (std::vector<std::string>{"1500|integer", "1500|integer", "1500|integer", "700|integer",
                                                  "2500|integer"}));

  ASSERT_TRUE(db::save_settings(db_, with_digits(3)));
  EXPECT_EQ(amounts(), (std::vector<std::string>{"15000|integer", "15000|integer", "15000|integer", "7000|integer",
                                                  "25000|integer"}));
  EXPECT_EQ(db::load_settings(db_).fraction_digits, 3);
  // Only amounts are rescaled. The order keeps its currency although the saved settings have an
  // empty online_currency.
  EXPECT_EQ(text("SELECT currency FROM wifi_online_orders"), "TRY");

  ASSERT_TRUE(db::save_settings(db_, with_digits(3)));  // unchanged digits touch no amount
  EXPECT_EQ(scalar("SELECT price_minor FROM wifi_plans"), 15000);

  ASSERT_TRUE(db::save_settings(db_, with_digits(2)));  // back again: every amount ends in 0
  EXPECT_EQ(amounts(), (std::vector<std::string>{"1500|integer", "1500|integer", "1500|integer", "700|integer",
                                                  "2500|integer"}));
}

TEST_F(SettingsStore, FewerDigitsRefuseWhenAnyColumnHoldsAnAmountThatWouldRound) {
  // Each column in turn holds the one amount that is not a multiple of 10.
  const std::int64_t odd = 1505;
  // Going from 3 digits to 2 divides by 10, and 1505 would become 150.5. The ledger's odd amount
  // is in the refund row, so a check that looked at sales alone would miss it.
  const std::vector<std::vector<std::int64_t>> cases = {
      {odd, 1500, 1500, 700, 2500}, {1500, odd, 1500, 700, 2500}, {1500, 1500, 1500, odd, 2500},
      {1500, 1500, 1500, 700, odd}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    exec("DELETE FROM wifi_plans; DELETE FROM tickets; DELETE FROM wifi_ledger; DELETE FROM wifi_online_orders;");
    // Writing the row directly sets the old count to 3 without rescaling anything, which
    // db::save_settings would have done.
    ASSERT_TRUE(db::kv_set(db_, "settings", R"({"fraction_digits":3})"));
    const auto& a = cases[i];
    seed_amounts(a[0], a[1], a[2], a[3], a[4]);
    const auto before = snapshot();
    auto saved = db::save_settings(db_, with_digits(2));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().key, "fractionDigitsChangeWouldRound");
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(SettingsStore, TheFirstSaveCountsTheStoredDigitsAsTwo) {
  add_plan_row("p1", "Hour", 150);
  // From the assumed 2 digits to 0 the divisor is 100, so 150 would become 1.5. After the update
  // below, 1500 gives 15 and 300 gives 3.
  auto refused = db::save_settings(db_, with_digits(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "fractionDigitsChangeWouldRound");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kv WHERE key = 'settings'"), 0);

  exec("UPDATE wifi_plans SET price_minor = 1500");
  add_ledger("l1", "sale", 300);
  ASSERT_TRUE(db::save_settings(db_, with_digits(0)));
  EXPECT_EQ(scalar("SELECT price_minor FROM wifi_plans"), 15);
  EXPECT_EQ(scalar("SELECT amount_minor FROM wifi_ledger"), 3);
}

TEST_F(SettingsStore, MoreDigitsRefuseWhenAnyProductWouldNotFitAndChangeNothing) {
  // The largest amounts that still fit once multiplied by 10 are accepted; one step beyond in any column is not.
  const std::int64_t top = k_max / 10;
  // Division truncates towards zero, so top is 922337203685477580 and bottom is its negative.
  // Times 10 they end in 5800, within the limits that end in 5807 and 5808, while one step further
  // ends in 5810 and does not fit.
  const std::int64_t bottom = k_min / 10;
  // The amounts of 1 would scale without trouble, so a single bad amount has to stop all the
  // others.
  const std::vector<std::vector<std::int64_t>> refused = {
      {top + 1, 1, 1, 1, 1}, {1, top + 1, 1, 1, 1}, {1, 1, 1, top + 1, 1}, {1, 1, 1, 1, top + 1},
      {1, 1, bottom - 1, 1, 1}, {1, 1, 1, 1, k_max}};
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i);
    exec("DELETE FROM wifi_plans; DELETE FROM tickets; DELETE FROM wifi_ledger; DELETE FROM wifi_online_orders;");
    ASSERT_TRUE(db::kv_set(db_, "settings", R"({"fraction_digits":2})"));
    const auto& a = refused[i];
    seed_amounts(a[0], a[1], a[2], a[3], a[4]);
    const auto before = snapshot();
    auto saved = db::save_settings(db_, with_digits(3));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().key, "fractionDigitsChangeTooLarge");
    EXPECT_EQ(snapshot(), before);
  }

  exec("DELETE FROM wifi_plans; DELETE FROM tickets; DELETE FROM wifi_ledger; DELETE FROM wifi_online_orders;");
  // The stored row still says 2 digits, because every refused save in the loop left it alone, so
  // this save multiplies by 10 again.
  seed_amounts(top, top, bottom, top, top);
  ASSERT_TRUE(db::save_settings(db_, with_digits(3)));
  const std::string t = std::to_string(top * 10) + "|integer";
  const std::string b = std::to_string(bottom * 10) + "|integer";
  EXPECT_EQ(amounts(), (std::vector<std::string>{t, t, b, t, t}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM wifi_ledger WHERE typeof(amount_minor) = 'real'"), 0);
}

TEST_F(SettingsStore, AStoredDigitCountFarAboveTheNewOneIsTooLargeAChange) {
  add_plan_row("p1", "Hour", 100);
  // 40 fits a u8, so the row is readable. The trouble is the factor of 10^38, beyond what
  // code::pow10 gives.
  ASSERT_TRUE(db::kv_set(db_, "settings", R"({"fraction_digits":40})"));
  auto saved = db::save_settings(db_, with_digits(2));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().key, "fractionDigitsChangeTooLarge");
  EXPECT_EQ(stored(), R"({"fraction_digits":40})");
  EXPECT_EQ(scalar("SELECT price_minor FROM wifi_plans"), 100);

  // 20 to 2 is a factor of 10^18, which still fits: every amount must then be a multiple of it.
  ASSERT_TRUE(db::kv_set(db_, "settings", R"({"fraction_digits":20})"));
  // The plan still costs 100, which is no multiple of 10^18, so the complaint is now about
  // rounding and not about size.
  auto rounding = db::save_settings(db_, with_digits(2));
  ASSERT_FALSE(rounding);
  EXPECT_EQ(rounding.error().key, "fractionDigitsChangeWouldRound");
}

TEST_F(SettingsStore, AFailureHalfwayThroughTheRescaleLeavesEveryAmountAndTheSettingsAsTheyWere) {
  seed_amounts(1500, 1500, 1500, 700, 2500);
  // Storing the row first means the snapshot includes settings, so a row written ahead of the
  // failed update would show up as a difference.
  ASSERT_TRUE(db::save_settings(db_, with_digits(2)));
  // The last of the four updates fails after the first three have run.
  exec("CREATE TRIGGER refuse_orders BEFORE UPDATE ON wifi_online_orders BEGIN SELECT RAISE(ABORT, 'orders locked'); END;");
  const auto before = snapshot();
  auto saved = db::save_settings(db_, with_digits(3));
  ASSERT_FALSE(saved);
  // The trigger's own message reaches the caller as the error key.
  EXPECT_EQ(saved.error().key, "orders locked");
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(db_.in_transaction());
}

TEST(Pow10, GivesPowersUpToTenToTheEighteenth) {
  EXPECT_EQ(*code::pow10(0), 1);
  EXPECT_EQ(*code::pow10(1), 10);
  EXPECT_EQ(*code::pow10(18), 1000000000000000000);
  // 10^18 is the largest power of ten an int64 can hold, as 10^19 exceeds its maximum of about
  // 9.22 * 10^18. An exponent of 19 therefore has to be refused, not wrapped round.
  for (unsigned n : {19u, 40u, 255u}) {
    auto p = code::pow10(n);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().key, "fractionDigitsChangeTooLarge");
  }
}

}  // namespace
