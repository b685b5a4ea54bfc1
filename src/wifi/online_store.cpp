// The settlement of paid online orders.
#include "wifi/online_store.hpp"

#include <optional>
#include <utility>

#include "wifi/db.hpp"
#include "wifi/ledger.hpp"
#include "wifi/plans.hpp"
#include "wifi/tickets.hpp"

namespace db {

namespace {

constexpr const char* k_online_method = "online";

}  // namespace

Result<records::Ticket> fulfil_online_order(sql::Db& db, const std::string& order_ref, const std::string& plan_id,
                                            std::int64_t amount_minor) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();

  std::optional<std::string> settled;
  {
    auto st = db.prepare("SELECT ticket_id FROM wifi_online_orders WHERE order_ref = ?1");
    if (!st) return st.error();
    st->bind(1, order_ref);
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return fail("wifi_online.order_unknown");
    settled = st->opt_text(0);
    if (auto ok = st->row_status(); !ok) return ok.error();
  }
  if (settled) {
    // Settled before: the voucher, the ledger row and the order were written together, so there is nothing to add.
    auto t = get_ticket(db, *settled);
    if (!t) return t.error();
    if (!*t) return fail("ticket.not_found");
    return std::move(**t);
  }

  auto plan = load_plan(db, plan_id);
  if (!plan) return plan.error();
  if (!*plan) return fail("wifi_plan.not_found");
  auto made = generate_tickets(db, **plan, plan_id, 1, std::nullopt, std::nullopt);
  if (!made) return made.error();
  if (made->empty()) return fail("ticket.not_found");
  const std::string id = made->front();

  const std::int64_t at = now();
  // The expiry is computed here with checked arithmetic: in SQL an overflowing sum would quietly become a
  // floating-point value and the voucher would expire at a nonsense time.
  auto expires = expiry_at(at, (*plan)->expires_in_hours);
  if (!expires) return expires.error();
  {
    auto st = db.prepare(
        "UPDATE tickets SET status = 'active', sold_at = ?2, payment_method = 'online', price_minor = ?3, "
        "expires_at = ?4 WHERE id = ?1");
    if (!st) return st.error();
    st->bind(1, id).bind(2, at).bind(3, amount_minor).bind(4, *expires);
    if (auto done = st->run(); !done) return done.error();
  }

  auto sold = get_ticket(db, id);
  if (!sold) return sold.error();
  if (!*sold) return fail("ticket.not_found");
  if (auto ok = ledger::record_sale(db, **sold, k_online_method); !ok) return ok.error();
  {
    auto st = db.prepare(
        "UPDATE wifi_online_orders SET ticket_id = ?2, status = 'sold', updated_at = ?3 WHERE order_ref = ?1");
    if (!st) return st.error();
    st->bind(1, order_ref).bind(2, id).bind(3, at);
    if (auto done = st->run(); !done) return done.error();
  }
  if (auto ok = tx->commit(); !ok) return ok.error();
  return std::move(**sold);
}

}  // namespace db
