// The start-up migration steps. No table records what has been applied: each step's own guard (IF NOT EXISTS, a
// tolerated "duplicate column name", INSERT OR IGNORE, a NULL check) makes it a no-op on a current database, so
// the whole sequence runs on every open. db::init_schema runs it in one transaction with the schema script, so an
// interrupted run leaves nothing behind and the next open does it all.
#include "wifi/migrations.hpp"

#include <string>
#include <utility>
#include <vector>

#include "access/roles.hpp"
#include "wifi/members.hpp"

namespace migrations {

Status run_tolerant(sql::Db& db, std::string_view statement) {
  Error failure;
  auto st = db.prepare(statement);
  if (!st) {
    failure = st.error();
  } else if (auto done = st->run(); !done) {
    failure = done.error();
  } else {
    return {};
  }
  // The engine reports an ALTER on an added column at prepare time and a CREATE of an existing object when it runs.
  const std::string& text = failure.key;
  if (text.find("duplicate column name") != std::string::npos || text.find("already exists") != std::string::npos) {
    return {};
  }
  return failure;
}

Status backfill_username_fold(sql::Db& db) {
  // Read every row first: updating while the SELECT is still stepping over the same table is not allowed to
  // change what the SELECT sees.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto st = db.prepare("SELECT id, username FROM members WHERE username_fold IS NULL");
    if (!st) return st.error();
    for (;;) {
      auto row = st->step();
      if (!row) return row.error();
      if (!*row) break;
      rows.emplace_back(st->text(0), st->text(1));
    }
  }
  for (const auto& [id, username] : rows) {
    auto st = db.prepare("UPDATE members SET username_fold = ?2 WHERE id = ?1");
    if (!st) return st.error();
    st->bind(1, id).bind(2, members::fold_username(members::trim_unicode(username)));
    if (auto done = st->run(); !done) return done.error();
  }
  return {};
}

Status backfill_ledger(sql::Db& db) {
  // Every sold voucher gets its sale row, except a cancelled one whose refund was never booked: the ledger holds
  // nothing for it, and a sale row alone would count money that was given back.
  constexpr const char* k_sales = R"sql(
INSERT OR IGNORE INTO wifi_ledger
  (id, kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor, reverses_id, created_at)
SELECT 'legacy-sale:' || t.id, 'sale', t.id, t.plan_id, t.member_id, t.payment_method, t.price_minor, NULL,
       t.sold_at
FROM tickets t
WHERE t.sold_at IS NOT NULL
  AND (t.status <> 'cancelled'
       OR EXISTS (SELECT 1 FROM wifi_ledger r WHERE r.kind = 'refund' AND r.ticket_id = t.id))
  AND NOT EXISTS (SELECT 1 FROM wifi_ledger s WHERE s.kind = 'sale' AND s.ticket_id = t.id)
)sql";
  // A refund whose voucher was deleted before sales were recorded gets a sale dated at the refund, so the pair
  // nets to zero on that day. Of several refunds of one voucher the earliest supplies the row (the id repeats).
  constexpr const char* k_orphan_refunds = R"sql(
INSERT OR IGNORE INTO wifi_ledger
  (id, kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor, reverses_id, created_at)
SELECT 'legacy-sale:' || r.ticket_id, 'sale', r.ticket_id, r.plan_id, r.member_id, r.payment_method_id,
       r.amount_minor, NULL, r.created_at
FROM wifi_ledger r
WHERE r.kind = 'refund'
  AND r.reverses_id IS NULL
  AND r.ticket_id IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM tickets t WHERE t.id = r.ticket_id)
  AND NOT EXISTS (SELECT 1 FROM wifi_ledger s WHERE s.kind = 'sale' AND s.ticket_id = r.ticket_id)
ORDER BY r.created_at, r.id
)sql";
  for (const char* statement : {k_sales, k_orphan_refunds}) {
    auto st = db.prepare(statement);
    if (!st) return st.error();
    if (auto done = st->run(); !done) return done.error();
  }
  return {};
}

Status seed_payment_methods(sql::Db& db) {
  auto count = sql::query_i64(db, "SELECT COUNT(*) FROM payment_methods");
  if (!count) return count.error();
  if (!*count) return fail("Query returned no rows");
  // Seeded once, into an empty table only: an operator who deleted "cash" or "card" does not get them back.
  if (**count > 0) return {};
  if (auto ok = db.exec(
          "INSERT INTO payment_methods (id, name, method_type, active, sort_order) VALUES ('cash', 'Cash', 'cash', 1, 0)");
      !ok) {
    return ok;
  }
  return db.exec(
      "INSERT INTO payment_methods (id, name, method_type, active, sort_order) VALUES ('card', 'Card', 'card', 1, 1)");
}

Status ensure_online_method(sql::Db& db) {
  return db.exec(
      "INSERT OR IGNORE INTO payment_methods (id, name, method_type, active, sort_order) "
      "VALUES ('online', 'Online', 'online', 1, 1000)");
}

Result<std::int64_t> user_version(sql::Db& db) {
  auto v = sql::query_i64(db, "PRAGMA user_version");
  if (!v) return v.error();
  if (!*v) return fail("Query returned no rows");
  return **v;
}

Status run_all(sql::Db& db) {
  for (const char* statement : {
           "ALTER TABLE tickets ADD COLUMN member_id TEXT REFERENCES members(id) ON DELETE SET NULL",
           "ALTER TABLE tickets ADD COLUMN member_sale INTEGER NOT NULL DEFAULT 0",
           "CREATE INDEX IF NOT EXISTS tickets_member ON tickets(member_id)",
           "ALTER TABLE members ADD COLUMN username_fold TEXT",
       }) {
    if (auto ok = run_tolerant(db, statement); !ok) return ok;
  }
  if (auto ok = backfill_username_fold(db); !ok) return ok;
  if (auto ok = run_tolerant(db, "CREATE INDEX IF NOT EXISTS members_username_fold ON members(username_fold)"); !ok) {
    return ok;
  }
  if (auto ok = backfill_ledger(db); !ok) return ok;
  if (auto ok = run_tolerant(db, "ALTER TABLE wifi_plans ADD COLUMN online INTEGER NOT NULL DEFAULT 1"); !ok) {
    return ok;
  }
  if (auto ok = run_tolerant(db, "CREATE INDEX IF NOT EXISTS wifi_online_orders_status ON wifi_online_orders(status)");
      !ok) {
    return ok;
  }
  // Indexes for the desk's frequent reads: the voucher list newest first (with and without a status), the expiry
  // sweep that runs before it, and the ledger report's sums, which then read the index alone.
  for (const char* statement : {
           "CREATE INDEX IF NOT EXISTS tickets_recent ON tickets(COALESCE(sold_at, created_at))",
           "CREATE INDEX IF NOT EXISTS tickets_status_recent ON tickets(status, COALESCE(sold_at, created_at))",
           "CREATE INDEX IF NOT EXISTS tickets_due ON tickets(status, used_at, expires_at)",
           "CREATE INDEX IF NOT EXISTS wifi_ledger_sums "
           "ON wifi_ledger(created_at, kind, amount_minor, payment_method_id, plan_id)",
       }) {
    if (auto ok = run_tolerant(db, statement); !ok) return ok;
  }
  if (auto ok = seed_payment_methods(db); !ok) return ok;
  if (auto ok = ensure_online_method(db); !ok) return ok;
  if (auto ok = roles::migrate(db); !ok) return ok;

  // Schema version 1. A higher version (a newer program's database) is left as it is.
  auto version = user_version(db);
  if (!version) return version.error();
  if (*version > 0) return {};
  return db.exec("PRAGMA user_version = 1");
}

}  // namespace migrations
