// Payment methods store.
#include "wifi/payment_methods.hpp"

#include "base/uuid.hpp"
#include "wifi/members.hpp"

namespace payment_methods {

namespace {

// Column positions of "SELECT *" on payment_methods.
enum MethodColumn : int { c_id = 0, c_name = 1, c_method_type = 2, c_active = 3, c_sort_order = 4 };

// Reads by position, so the statement must be a SELECT * already stepped to a row; a column list
// in another order would fill the wrong fields.
records::PaymentMethod from_row(const sql::Stmt& row) {
  records::PaymentMethod m;
  m.id = row.text(c_id);
  m.name = row.text(c_name);
  m.method_type = row.text(c_method_type);
  m.active = row.i64(c_active) != 0;
  m.sort_order = row.i64(c_sort_order);
  return m;
}

// MAX over an empty table is NULL, which COALESCE turns into -1, so the first method gets 0. On a
// freshly seeded table the highest value is the online row's 1000, so the first added method gets
// 1001. A failed query falls back to 0.
std::int64_t next_position(sql::Db& db) {
  auto next = sql::query_i64(db, "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM payment_methods");
  if (!next || !*next) return 0;
  return **next;
}

}  // namespace

Result<std::vector<records::PaymentMethod>> list(sql::Db& db, bool include_inactive) {
  auto st = include_inactive
                ? db.prepare("SELECT * FROM payment_methods WHERE method_type <> 'online' ORDER BY sort_order")
                : db.prepare(
                      "SELECT * FROM payment_methods WHERE active = 1 AND method_type <> 'online' ORDER BY sort_order");
  if (!st) return st.error();
  std::vector<records::PaymentMethod> out;
  for (;;) {
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    out.push_back(from_row(*st));
  }
  return out;
}

Result<std::string> save(sql::Db& db, const records::PaymentMethod& m) {
  // The trimmed name is both checked and stored, so a name made of blanks counts as missing.
  const std::string name = members::trim_unicode(m.name);
  if (name.empty()) return fail("payment_method.name_required");
  // Refusing every type but these two also keeps a caller from creating a second online row or
  // turning a visible method into a hidden one.
  if (m.method_type != "cash" && m.method_type != "card") return fail("payment_method.type_invalid");

  if (!m.id) {
    std::string id = uuid::v4();
    const std::int64_t position = next_position(db);
    auto st = db.prepare(
        "INSERT INTO payment_methods (id, name, method_type, active, sort_order) VALUES (?1,?2,?3,?4,?5)");
    if (!st) return st.error();
    st->bind(1, id).bind(2, name).bind(3, m.method_type).bind(4, m.active).bind(5, position);
    if (auto done = st->run(); !done) {
      if (sql::is_constraint(done.error())) return fail("payment_method.name_taken");
      return done.error();
    }
    return id;
  }

  // sort_order is left out of the SET list, so saving never moves an existing method.
  auto st = db.prepare(
      "UPDATE payment_methods SET name=?2, method_type=?3, active=?4 WHERE id=?1 AND method_type <> 'online'");
  if (!st) return st.error();
  st->bind(1, *m.id).bind(2, name).bind(3, m.method_type).bind(4, m.active);
  auto changed = st->run();
  if (!changed) return changed.error();
  // SQLite counts a matched row as changed even when its values stay the same, so zero means that
  // no row matched.
  if (*changed == 0) return fail("payment_method.not_found");
  return *m.id;
}

Result<std::int64_t> set_active(sql::Db& db, const std::string& id, bool active) {
  auto st = db.prepare("UPDATE payment_methods SET active = ?2 WHERE id = ?1 AND method_type <> 'online'");
  if (!st) return st.error();
  st->bind(1, id).bind(2, active);
  return st->run();
}

// The count and the delete are two statements with no transaction here, so the caller's lock is
// what keeps a sale from naming the method in between.
Status remove(sql::Db& db, const std::string& id) {
  // Uses are counted ignoring ASCII case: sales once stored the id as the cashier typed it ("CASH" for "cash"),
  // and such a row still names this method.
  auto uses = db.prepare(
      "SELECT (SELECT COUNT(*) FROM tickets WHERE payment_method = ?1 COLLATE NOCASE) + "
      "(SELECT COUNT(*) FROM wifi_ledger WHERE payment_method_id = ?1 COLLATE NOCASE)");
  if (!uses) return uses.error();
  uses->bind(1, id);
  auto row = uses->step();
  if (!row) return row.error();
  if (*row && uses->i64(0) > 0) return fail("payment_method.in_use");

  auto st = db.prepare("DELETE FROM payment_methods WHERE id = ?1 AND method_type <> 'online'");
  if (!st) return st.error();
  st->bind(1, id);
  auto deleted = st->run();
  if (!deleted) return deleted.error();
  if (*deleted == 0) return fail("payment_method.not_found");
  return {};
}

// Ids left out keep their old sort_order and may tie with a listed one. An unknown id still uses
// up a position: b, x, a with x unknown gives b 0 and a 2. For a repeated id the last position
// wins.
Status reorder(sql::Db& db, const std::vector<std::string>& ids) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();
  auto st = db.prepare("UPDATE payment_methods SET sort_order = ?2 WHERE id = ?1");
  if (!st) return st.error();
  std::int64_t position = 0;
  for (const auto& id : ids) {
    (void)st->reset();
    st->bind(1, id).bind(2, position++);
    if (auto done = st->run(); !done) return done.error();
  }
  return tx->commit();
}

// The comparison in ORDER BY yields 1 for an exact match and 0 otherwise, so descending order puts
// the exact one first. Given CASH, the row cash is found and "cash" is returned.
Result<std::string> ensure_active(sql::Db& db, const std::string& id) {
  // An exact match wins over one that differs only in case, should two such rows ever exist.
  auto st = db.prepare(
      "SELECT id FROM payment_methods WHERE id = ?1 COLLATE NOCASE AND active = 1 AND method_type <> 'online' "
      "ORDER BY id = ?1 DESC LIMIT 1");
  if (!st) return st.error();
  st->bind(1, id);
  auto row = st->step();
  if (!row) return row.error();
  if (!*row) return fail("invalidPaymentMethod");
  std::string found = st->text(0);
  if (auto ok = st->row_status(); !ok) return ok.error();
  return found;
}

}  // namespace payment_methods
