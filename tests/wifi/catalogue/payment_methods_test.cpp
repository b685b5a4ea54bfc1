// The payment methods store: the seeded list, saves and their refusals, the hidden online method, deletion guarded
// by use, reordering, and the check a desk sale runs.
#include "wifi/payment_methods.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue_support.hpp"

namespace {

using records::PaymentMethod;

// Calls the payment method functions directly on a fresh database and compares their results with
// the rows left behind. The seeds are cash, card and an online method that lists leave out, so
// tests that concern the hidden row read it by SQL. Ticket and ledger rows come from the base
// fixture and serve as recorded uses that block a deletion. Refusals are checked by error key, and
// where nothing may change, by comparing snapshots or positions before and after.
class PaymentMethodsStore : public catalogue_support::Store {
 protected:
  // Gives id, name and position per method in list order. A failed read marks the test as failed
  // and yields an empty list.
  std::vector<std::string> listed(bool include_inactive) {
    auto methods = payment_methods::list(db_, include_inactive);
    EXPECT_TRUE(methods) << methods.error().key;
    std::vector<std::string> out;
    if (methods) {
      for (const auto& m : *methods) out.push_back(*m.id + "|" + m.name + "|" + std::to_string(m.sort_order));
    }
    return out;
  }
  // Takes every column, so a change to any of them shows; at(0) throws if the row is gone.
  std::string online_row() { return rows("SELECT * FROM payment_methods WHERE id = 'online'").at(0); }
};

TEST_F(PaymentMethodsStore, AFreshDatabaseListsCashThenCardAndNeverTheOnlineMethod) {
  EXPECT_EQ(listed(false), (std::vector<std::string>{"cash|Cash|0", "card|Card|1"}));
  EXPECT_EQ(listed(true), (std::vector<std::string>{"cash|Cash|0", "card|Card|1"}));
  // Switching the row off by hand shows that asking for inactive methods does not bring it back.
  exec("UPDATE payment_methods SET active = 0 WHERE id = 'online'");
  EXPECT_EQ(listed(true), (std::vector<std::string>{"cash|Cash|0", "card|Card|1"}));
}

TEST_F(PaymentMethodsStore, ANewMethodIsTrimmedAndPlacedAfterEveryRowTheHiddenOneIncluded) {
  // The position 3 sent along is ignored: a new method gets one more than the highest stored
  // position, here 1001.
  auto id = payment_methods::save(db_, PaymentMethod{std::nullopt, "  Bank card \t", "card", true, 3});
  ASSERT_TRUE(id) << id.error().key;
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(rows("SELECT name, method_type, active, sort_order FROM payment_methods WHERE id = '" + *id + "'"),
            (std::vector<std::string>{"Bank card|card|1|1001"}));

  // Visible methods now sit at 0, 1 and 2, yet the next one gets 1001 again: reordering left the
  // hidden row in place, and it still sets the highest position.
  ASSERT_TRUE(payment_methods::reorder(db_, {*id, "card", "cash"}));
  auto next = payment_methods::save(db_, PaymentMethod{std::nullopt, "Bank card", "cash", false, 0});
  ASSERT_TRUE(next) << next.error().key;  // names need not be unique
  EXPECT_EQ(scalar("SELECT sort_order FROM payment_methods WHERE id = '" + *next + "'"), 1001);
  EXPECT_EQ(listed(false), (std::vector<std::string>{*id + "|Bank card|0", "card|Card|1", "cash|Cash|2"}));
}

TEST_F(PaymentMethodsStore, RefusalsComeInTheirOrderAndWriteNothing) {
  struct Case {
    PaymentMethod m;
    const char* key;
  };
  // The first case breaks two rules, and the name is reported before the type. Its C2 A0 bytes are
  // a no-break space, which counts as blank. Types must match exactly, so a capital or a trailing
  // space is refused although names are trimmed. The online id is answered like one that does not
  // exist.
  const Case cases[] = {
      {{std::nullopt, " \xC2\xA0 ", "coins", true, 0}, "payment_method.name_required"},
      {{std::nullopt, "Coins", "Cash", true, 0}, "payment_method.type_invalid"},
      {{std::nullopt, "Coins", "cash ", true, 0}, "payment_method.type_invalid"},
      {{std::nullopt, "Coins", "online", true, 0}, "payment_method.type_invalid"},
      {{std::nullopt, "Coins", "", true, 0}, "payment_method.type_invalid"},
      {{"online", "Web", "card", true, 0}, "payment_method.not_found"},
      {{"nobody", "Web", "card", true, 0}, "payment_method.not_found"},
  };
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m.name + "/" + c.m.method_type);
    auto id = payment_methods::save(db_, c.m);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().key, c.key);
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PaymentMethodsStore, AnUpdateChangesNameTypeAndFlagButKeepsTheStoredOrder) {
  // The position 50 is ignored on an update: the row ends in 0 for inactive and 0 for its old
  // position.
  auto id = payment_methods::save(db_, PaymentMethod{"cash", " Notes ", "card", false, 50});
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "cash");
  EXPECT_EQ(rows("SELECT * FROM payment_methods WHERE id = 'cash'"), (std::vector<std::string>{"cash|Notes|card|0|0"}));
}

TEST_F(PaymentMethodsStore, SwitchingCountsVisibleMethodsAndNeverTouchesTheOnlineOne) {
  const auto online = online_row();
  EXPECT_EQ(*payment_methods::set_active(db_, "online", false), 0);
  EXPECT_EQ(online_row(), online);
  EXPECT_EQ(*payment_methods::set_active(db_, "nobody", false), 0);
  EXPECT_EQ(*payment_methods::set_active(db_, "card", false), 1);
  EXPECT_EQ(*payment_methods::set_active(db_, "card", false), 1);  // unchanged still counts
  EXPECT_EQ(listed(false), (std::vector<std::string>{"cash|Cash|0"}));
}

TEST_F(PaymentMethodsStore, AMethodNamedByAnyTicketOrLedgerRowCannotBeDeleted) {
  // One use of each sort: cash is named only by a ticket, card only by a ledger row, so each table
  // must block a deletion by itself.
  add_ticket("t1", "p", "pending", 100, "cash");
  add_ledger("l1", "sale", 100, "card");  // its ticket is gone; the ledger row alone counts
  for (const char* id : {"cash", "card"}) {
    SCOPED_TRACE(id);
    auto removed = payment_methods::remove(db_, id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().key, "payment_method.in_use");
  }
  // The two refused methods and the hidden online one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_methods"), 3);
}

TEST_F(PaymentMethodsStore, AUseRecordedInAnotherLetterCaseStillCounts) {
  // Rows written before sales stored the method's own id.
  add_ticket("t1", "p", "active", 100, "CASH");
  auto removed = payment_methods::remove(db_, "cash");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().key, "payment_method.in_use");
  add_ledger("l1", "sale", 100, "Card");
  EXPECT_EQ(payment_methods::remove(db_, "card").error().key, "payment_method.in_use");
}

TEST_F(PaymentMethodsStore, AnUnusedMethodIsDeletedAndTheOnlineOneNever) {
  ASSERT_TRUE(payment_methods::remove(db_, "cash"));
  EXPECT_EQ(listed(true), (std::vector<std::string>{"card|Card|1"}));
  // A second deletion is an error here, unlike for plans, where it succeeds.
  EXPECT_EQ(payment_methods::remove(db_, "cash").error().key, "payment_method.not_found");
  EXPECT_EQ(payment_methods::remove(db_, "online").error().key, "payment_method.not_found");
  // Use is checked before existence: once a ledger row names the online method, the answer turns
  // from not_found to in_use. Either way the row stays.
  add_ledger("l1", "sale", 100, "online");
  EXPECT_EQ(payment_methods::remove(db_, "online").error().key, "payment_method.in_use");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_methods WHERE id = 'online'"), 1);
}

TEST_F(PaymentMethodsStore, ReorderingSkipsUnknownIdsAndAnEmptyListChangesNothing) {
  // The unknown id comes last, so the known ones get 0 and 1 without a gap.
  ASSERT_TRUE(payment_methods::reorder(db_, {"card", "cash", "nobody"}));
  EXPECT_EQ(listed(true), (std::vector<std::string>{"card|Card|0", "cash|Cash|1"}));
  const auto before = snapshot();
  ASSERT_TRUE(payment_methods::reorder(db_, {}));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PaymentMethodsStore, AFailedReorderChangesNoPosition) {
  // Only cash refuses the update. Card comes first in the list, so its move to 0 has already run
  // when cash fails; finding card at 1 afterwards proves that it was undone.
  exec("CREATE TRIGGER refuse_cash BEFORE UPDATE OF sort_order ON payment_methods WHEN OLD.id = 'cash' "
       "BEGIN SELECT RAISE(ABORT, 'cash locked'); END;");
  auto done = payment_methods::reorder(db_, {"card", "cash"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().key, "cash locked");
  EXPECT_EQ(listed(true), (std::vector<std::string>{"cash|Cash|0", "card|Card|1"}));
}

TEST_F(PaymentMethodsStore, ASaleCheckGivesTheStoredIdForAnyLetterCase) {
  struct Case {
    const char* given;
    const char* stored;  // nullptr: refused
  };
  // An inactive method must be refused at a sale even though it exists.
  exec("UPDATE payment_methods SET active = 0 WHERE id = 'card'");
  auto added = payment_methods::save(db_, PaymentMethod{std::nullopt, "Voucher", "cash", true, 0});
  ASSERT_TRUE(added);
  // Ids are generated in lower case, so this spelling differs from the stored one. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  const std::string upper_uuid = [&] {
    std::string u = *added;
    for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
  }();
  // The pointers taken from upper_uuid and added stay valid because neither string changes while
  // the cases are in use.
  const Case cases[] = {{"cash", "cash"}, {"CASH", "cash"}, {"Cash", "cash"}, {upper_uuid.c_str(), added->c_str()},
                        {"card", nullptr}, {"online", nullptr}, {"ONLINE", nullptr}, {"nobody", nullptr},
                        {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto id = payment_methods::ensure_active(db_, c.given);
    if (c.stored) {
      ASSERT_TRUE(id) << id.error().key;
      EXPECT_EQ(*id, c.stored);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().key, "invalidPaymentMethod");
    }
  }
}

// A method row planted by hand with a value of the wrong storage class fails the read naming the column.
TEST_F(PaymentMethodsStore, ARowWithAValueOfTheWrongStorageClassFailsTheReadNamingTheColumn) {
  struct Case {
    const char* column;
    const char* value;
    const char* key;
  };
  // SQLite keeps a value in its own storage class when the column cannot convert it: 1.5 has a
  // fraction and 'first' is no number, so neither becomes an integer. The cast turns the single
  // byte FF into text, which is not valid UTF-8.
  const Case cases[] = {
      {"active", "1.5", "column `active` holds a real where an integer is expected"},
      {"sort_order", "'first'", "column `sort_order` holds a text where an integer is expected"},
      {"name", "x'43'", "column `name` holds a blob where a text is expected"},
      {"method_type", "CAST(x'FF' AS TEXT)", "column `method_type` holds a text that is not UTF-8 where a text is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // All four columns are put right first, so the value planted next is the only bad one and the
    // error must name its column.
    exec("UPDATE payment_methods SET active = 1, sort_order = 0, name = 'Cash', method_type = 'cash' WHERE id = 'cash'");
    exec(std::string("UPDATE payment_methods SET ") + c.column + " = " + c.value + " WHERE id = 'cash'");
    auto all = payment_methods::list(db_, true);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().key, c.key);
  }
}

}  // namespace
