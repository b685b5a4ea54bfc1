// Member sales and members' open vouchers.
#include "wifi/member_sales.hpp"

#include <utility>

#include "base/uuid.hpp"
#include "wifi/code.hpp"
#include "wifi/db.hpp"
#include "wifi/ledger.hpp"
#include "wifi/plans.hpp"
#include "wifi/settings.hpp"
#include "wifi/tickets.hpp"

namespace db {

namespace {


// Sells vouchers to members and lists the ones still open. A sale runs in one transaction: plan
// and member are checked, the expiry is worked out, the ticket is inserted under a fresh code,
// read back, entered in the ledger and committed. The two listings first run the expiry sweep,
// then select on the stored status and gather their rows through one shared loop, where a single
// unreadable row fails the whole list.
Result<std::vector<records::Ticket>> collect_tickets(sql::Stmt& st) {
  std::vector<records::Ticket> out;
  for (;;) {
    auto more = st.step();
    if (!more) return more.error();
    if (!*more) break;
    auto t = ticket_from_row(st);
    if (!t) return t.error();
    out.push_back(std::move(*t));
  }
  return out;
}

// "member.not_found" or "member.inactive" unless the member exists and is switched on.
Status check_member(sql::Db& db, const std::string& member_id) {
  auto st = db.prepare("SELECT active FROM members WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, member_id);
  auto row = st->step();
  if (!row) return row.error();
  if (!*row) return fail("member.not_found");
  const bool active = st->i64(0) != 0;
  // Checked before the flag is used, so a failed column read is reported as a database error and
  // not as an inactive member.
  if (auto ok = st->row_status(); !ok) return ok.error();
  if (!active) return fail("member.inactive");
  return {};
}

}  // namespace

Result<records::Ticket> sell_to_member(sql::Db& db, const std::string& plan_id, const std::string& member_id,
                                       const std::string& payment_method_id,
                                       const std::optional<std::int64_t>& validity_hours) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();

  auto plan = load_plan(db, plan_id);
  if (!plan) return plan.error();
  if (!*plan || !(*plan)->active) return fail("wifi_plan.not_found");
  if (auto ok = check_member(db, member_id); !ok) return ok.error();

  const std::uint8_t letters = load_settings(db).code_letters;
  // One reading of the clock serves created_at, sold_at and the expiry, so the three cannot drift
  // apart.
  const std::int64_t at = now();

  // A plan validity of 0 or less means no expiry here (the generator copies it unchanged instead).
  std::optional<std::int64_t> hours;
  // An override of 48 beats a plan's 24; an override of 0 falls through to the 24; with neither
  // above 0, hours stays empty.
  if (validity_hours && *validity_hours > 0) {
    hours = validity_hours;
  } else if ((*plan)->expires_in_hours && *(*plan)->expires_in_hours > 0) {
    hours = (*plan)->expires_in_hours;
  }
  auto expires = expiry_at(at, hours);
  if (!expires) return expires.error();

  auto st = db.prepare(
      "INSERT INTO tickets (id, code, plan_id, package_id, status, duration_minutes, data_mb, max_devices, "
      "down_kbps, up_kbps, price_minor, expires_in_hours, created_at, sold_at, expires_at, payment_method, member_id, "
      "member_sale) "
      "VALUES (?1, ?2, ?3, NULL, 'active', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?12, ?13, ?14, 1)");
  if (!st) return st.error();
  const records::Plan& p = **plan;
  const std::string id = uuid::v4();  // the same id across the attempts
  bool stored = false;
  for (int attempt = 0; attempt < k_code_attempts && !stored; ++attempt) {
    auto code_text = code::new_code(letters);
    if (!code_text) return code_text.error();
    (void)st->reset();
    // The plan's terms are copied into the ticket. A plan without a duration is stored as 0, which
    // the sort in member_tickets places last once the voucher is in use.
    st->bind(1, id)
        .bind(2, *code_text)
        .bind(3, plan_id)
        .bind(4, p.duration_minutes.value_or(0))
        .bind(5, p.data_mb)
        .bind(6, p.max_devices)
        .bind(7, p.down_kbps)
        .bind(8, p.up_kbps)
        .bind(9, p.price_minor)
        .bind(10, hours)
        .bind(11, at)
        .bind(12, *expires)
        .bind(13, payment_method_id)
        .bind(14, member_id);
    auto done = st->run();
    if (done) {
      stored = true;
    } else if (!sql::is_constraint(done.error())) {
      // Only a constraint failure goes round again with a new code; other errors end the sale at
      // once.
      return done.error();
    }
  }
  if (!stored) return fail("ticket.code_exhausted");

  // Read back inside the transaction, because the ledger row takes its price, plan and member from
  // the stored ticket.
  auto sold = get_ticket(db, id);
  if (!sold) return sold.error();
  if (!*sold) return fail("ticket.not_found");
  if (auto ok = ledger::record_sale(db, **sold, payment_method_id); !ok) return ok.error();
  // Commits last, so the voucher and its ledger row are kept together or not at all.
  if (auto ok = tx->commit(); !ok) return ok.error();
  return std::move(**sold);
}

// Sorts by a computed end in seconds. A voucher first used at 1000 with 60 minutes ends at 1000 +
// 3600 = 4600, so an unused one expiring at 4000 comes before it. Those without an end get the
// largest 64-bit value, and sold_at settles ties.
Result<std::vector<records::Ticket>> member_tickets(sql::Db& db, const std::string& member_id) {
  if (auto swept = expire_tickets(db); !swept) return swept.error();
  // The order decides which of several open vouchers a member login uses up first.
  auto st = db.prepare(std::string(TICKET_SELECT) +
                       " WHERE t.member_id = ?1 AND t.sold_at IS NOT NULL "
                       "AND t.status NOT IN ('cancelled', 'expired', 'used') "
                       "ORDER BY CASE "
                       "WHEN t.used_at IS NOT NULL AND t.duration_minutes > 0 THEN t.used_at + t.duration_minutes * 60 "
                       "WHEN t.used_at IS NULL AND t.expires_at IS NOT NULL THEN t.expires_at "
                       "ELSE 9223372036854775807 END, t.sold_at");
  if (!st) return st.error();
  st->bind(1, member_id);
  return collect_tickets(*st);
}

Result<std::vector<records::Ticket>> members_open_tickets(sql::Db& db) {
  // The sweep must come first: the query looks only at the status and never compares expires_at
  // with the clock.
  if (auto swept = expire_tickets(db); !swept) return swept.error();
  auto st = db.prepare(std::string(TICKET_SELECT) +
                       " WHERE t.member_id IS NOT NULL AND t.sold_at IS NOT NULL "
                       "AND t.status NOT IN ('cancelled', 'expired', 'used')");
  if (!st) return st.error();
  return collect_tickets(*st);
}

}  // namespace db
