// The ticket store: readers, generation, packages, sale, cancel, delete, expiry, lists and the portal and
// dashboard reads.
#include "wifi/tickets.hpp"

#include <algorithm>
#include <limits>

#include "base/uuid.hpp"
#include "base/utf8.hpp"
#include "wifi/code.hpp"
#include "wifi/db.hpp"
#include "wifi/ledger.hpp"
#include "wifi/plans.hpp"
#include "wifi/settings.hpp"

namespace db {

namespace {

// The largest package create_package accepts. It also caps the memory generate_tickets reserves up
// front, whatever count it is given.
constexpr std::uint64_t k_max_package = 1000;
// SQLite limits how many parameters one statement may bind, so a long id list is split: 1200 ids
// make queries of 500, 500 and 200.
constexpr std::size_t k_ids_per_query = 500;

// Column positions of TICKET_SELECT: the tickets table in its column order, then the two joined names.
enum TicketColumn : int {
  // The enumerators count up by one from here to c_member_name at 23. A column added to the table
  // needs its name at the same place in this list, or every read after it takes its neighbour's
  // value.
  c_id = 0,
  c_code,
  c_plan_id,
  c_package_id,
  c_status,
  c_duration_minutes,
  c_data_mb,
  c_max_devices,
  c_down_kbps,
  c_up_kbps,
  c_price_minor,
  c_expires_in_hours,
  c_created_at,
  c_sold_at,
  c_expires_at,
  c_used_at,
  // Not read by ticket_from_row, but it holds its place so that c_use_count stays at 17.
  c_last_used_at,
  c_use_count,
  c_used_bytes,
  c_payment_method,
  c_member_id,
  c_member_sale,
  // From here on the values come from the joins, not from the tickets table.
  c_plan_name,
  c_member_name,
};

// Reads one row's columns, remembering the first one that does not fit its field.
class RowReader {
 public:
  explicit RowReader(const sql::Stmt& row) : row_(row) {}

  // A NULL in a required column is noted and an empty string returned, so that a caller can read a
  // whole row without a test after each column and ask status() once at the end.
  std::string text(int col, const char* name) {
    if (row_.is_null(col)) {
      bad(name);
      return {};
    }
    // The statement's read checks the UTF-8 and keeps the complaint for status().
    return row_.text(col);
  }
  // The bytes as stored, checked as text() checks them, valid until the next step.
  std::string_view text_view(int col, const char* name) {
    if (row_.is_null(col)) {
      bad(name);
      return {};
    }
    const std::string_view bytes = row_.text_bytes(col);
    if (!utf8::valid(bytes)) {
      static_cast<void>(row_.text(col));  // remembers the complaint, as an owned read does
      return {};
    }
    return bytes;
  }
  // NULL is a proper value here and leaves no complaint; a text that is present is still checked
  // by text().
  std::optional<std::string> opt_text(int col, const char* name) {
    if (row_.is_null(col)) return std::nullopt;
    return text(col, name);
  }
  // The 0 for a NULL is a placeholder; the caller must drop the row when status() fails.
  std::int64_t i64(int col, const char* name) {
    if (row_.is_null(col)) {
      bad(name);
      return 0;
    }
    return row_.i64(col);
  }
  // Takes no name because NULL is allowed; a value of the wrong storage class is left to the
  // statement's own check.
  std::optional<std::int64_t> opt_i64(int col) const { return row_.opt_i64(col); }

  // The statement's own check of the values comes first: it names the column and the storage class found.
  Status status() const {
    if (auto ok = row_.row_status(); !ok) return ok;
    if (bad_) return fail("invalid value in column `" + std::string(bad_) + "`");
    return {};
  }

 private:
  void bad(const char* name) {
    if (!bad_) bad_ = name;
  }
  const sql::Stmt& row_;
  // Points at the name the caller passed and does not own it; the callers pass string literals,
  // which outlive the reader.
  const char* bad_ = nullptr;
};

// Runs a statement that is already bound to its end. One unreadable row fails the whole read, so a
// caller never takes a shortened list for a complete one.
Result<std::vector<records::Ticket>> collect(sql::Stmt& st) {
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

// The tickets of the ids in the order of the ids; "ticket.not_found" for an id without a ticket (or given twice).
Result<std::vector<records::Ticket>> in_order(std::map<std::string, records::Ticket>&& found,
                                              const std::vector<std::string>& ids) {
  std::vector<records::Ticket> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    // Extracting the node lets the ticket be moved out instead of copied. It also empties that
    // place in the map, which is why a repeated id fails on its second turn.
    auto node = found.extract(id);
    if (node.empty()) return fail("ticket.not_found");
    out.push_back(std::move(node.mapped()));
  }
  return out;
}

// The validity of a ticket in seconds must fit, or no sale could ever compute its expiry.
Status check_validity_hours(const std::optional<std::int64_t>& hours) {
  std::int64_t secs = 0;
  // Only the overflow matters; the product is thrown away. The largest value that passes is
  // 2562047788015215 hours, and absent hours pass because such a ticket has no expiry.
  if (hours && __builtin_mul_overflow(*hours, std::int64_t{3600}, &secs)) return fail("ticket.validity_invalid");
  return {};
}

// Marks a ticket sold now with the payment method: status "active", `sold_at`, `payment_method` and the expiry
// computed here with checked arithmetic (in SQL an overflowing product would silently become a floating-point
// value). With `only_pending` the ticket must be pending ("ticket.not_pending", also for an unknown id).
Status mark_sold(sql::Db& db, const std::string& id, const std::string& payment_method_id, bool only_pending) {
  // Read once, so that sold_at and the expiry count from the same second.
  const std::int64_t at = now();
  std::optional<std::int64_t> hours;
  {
    // The inner block ends this SELECT before the UPDATE of the same row is prepared.
    auto st = db.prepare("SELECT status, expires_in_hours FROM tickets WHERE id = ?1");
    if (!st) return st.error();
    st->bind(1, id);
    auto row = st->step();
    if (!row) return row.error();
    // With only_pending an unknown id and a ticket already sold give the same error, so the two
    // cannot be told apart by the caller.
    if (!*row) return fail(only_pending ? "ticket.not_pending" : "ticket.not_found");
    if (only_pending && (st->is_null(0) || st->text(0) != "pending")) return fail("ticket.not_pending");
    hours = st->opt_i64(1);
    // A stored value of the wrong type shows up here, before anything is written, instead of being
    // sold with a wrong expiry.
    if (auto ok = st->row_status(); !ok) return ok.error();
  }
  // Without hours this is an absent value, stored as NULL, and expire_tickets then leaves the
  // ticket alone.
  auto expires = expiry_at(at, hours);
  if (!expires) return expires.error();

  // The pending condition is repeated in the UPDATE, so the write itself enforces it and does not
  // rest on the earlier read alone.
  auto st = only_pending
                ? db.prepare("UPDATE tickets SET status = 'active', sold_at = ?2, payment_method = ?3, "
                             "expires_at = ?4 WHERE id = ?1 AND status = 'pending'")
                : db.prepare("UPDATE tickets SET status = 'active', sold_at = ?2, payment_method = ?3, "
                             "expires_at = ?4 WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, id).bind(2, at).bind(3, payment_method_id).bind(4, *expires);
  auto changed = st->run();
  if (!changed) return changed.error();
  // An UPDATE that matches nothing is no database error, so the count is tested; otherwise a sale
  // could be booked for a ticket that did not change.
  if (*changed == 0) return fail(only_pending ? "ticket.not_pending" : "ticket.not_found");
  return {};
}

// Reads the ticket just changed back and books its sale.
Result<records::Ticket> read_back_and_book(sql::Db& db, const std::string& id, const std::string& payment_method_id) {
  // Read after the update, so the ledger gets the stored sold_at and status. It needs the caller's
  // open transaction: when the booking fails, the caller returns before its commit and the sale is
  // not kept without its ledger row.
  auto t = get_ticket(db, id);
  if (!t) return t.error();
  if (!*t) return fail("ticket.not_found");
  if (auto ok = ledger::record_sale(db, **t, payment_method_id); !ok) return ok.error();
  return std::move(**t);
}

// A refund needs money taken for a ticket that was never used: it was sold, its price is above
// zero, and both signs of use, used_at and use_count, are clear. A free ticket can be cancelled
// but books nothing.
bool refund_due(const records::Ticket& t) {
  return t.sold_at.has_value() && t.price_minor > 0 && !t.used_at.has_value() && t.use_count == 0;
}

// A plain cast would wrap, turning 4294967296 into 0. Clamping gives 4294967295 for it, and 0 for
// -5.
std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Keeps an absent value absent, so that it is not confused with a value of 0.
std::optional<std::uint32_t> clamp_u32(const std::optional<std::int64_t>& v) {
  if (!v) return std::nullopt;
  return clamp_u32(*v);
}

// Both portal_ticket and portal_ticket_of build their result here, so a single ticket and a full
// walk apply the same limits and the same member rule.
Result<records::PortalTicket> make_portal_ticket(std::string id, std::string_view code_text, std::int64_t duration_minutes,
                                         const std::optional<std::int64_t>& data_mb, std::int64_t max_devices,
                                         const std::optional<std::int64_t>& down_kbps,
                                         const std::optional<std::int64_t>& up_kbps,
                                         const std::optional<std::int64_t>& expires_at,
                                         const std::optional<std::int64_t>& used_at, bool member_sale) {
  records::PortalTicket p;
  p.ticket_id = std::move(id);
  // A member's voucher is used through the member's own login only; its code never opens the portal.
  if (!member_sale) {
    // The result carries the hash and not the code. A code that cannot be hashed fails the ticket
    // instead of giving one with an empty hash.
    auto hash = code::code_hash(code_text);
    if (!hash) return hash.error();
    p.code_hash = std::move(*hash);
  }
  p.code_login_allowed = !member_sale;
  p.duration_minutes = clamp_u32(duration_minutes);
  // A negative amount is raised to 0 before the cast, which would otherwise make a huge unsigned
  // number of it.
  if (data_mb) p.data_mb = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *data_mb));
  // Kept within 1 to 255 so that it fits the 8-bit field: 0 becomes 1 and 300 becomes 255.
  p.max_devices = static_cast<std::uint8_t>(std::clamp<std::int64_t>(max_devices, 1, 255));
  p.down_kbps = clamp_u32(down_kbps);
  p.up_kbps = clamp_u32(up_kbps);
  p.expires_at = expires_at;
  p.used_at = used_at;
  return p;
}

}  // namespace

// The row must come from TICKET_SELECT, since the columns are found by position. All fields are
// read first and checked together at the end, so placeholder values from a bad row never reach the
// caller.
Result<records::Ticket> ticket_from_row(const sql::Stmt& row) {
  RowReader r(row);
  records::Ticket t;
  t.id = r.text(c_id, "id");
  t.code = r.text(c_code, "code");
  t.plan_id = r.text(c_plan_id, "plan_id");
  // Optional because the name comes from a join and may be NULL.
  t.plan_name = r.opt_text(c_plan_name, "plan_name");
  t.package_id = r.opt_text(c_package_id, "package_id");
  t.status = r.text(c_status, "status");
  t.duration_minutes = r.i64(c_duration_minutes, "duration_minutes");
  t.data_mb = r.opt_i64(c_data_mb);
  t.max_devices = r.i64(c_max_devices, "max_devices");
  t.down_kbps = r.opt_i64(c_down_kbps);
  t.up_kbps = r.opt_i64(c_up_kbps);
  t.price_minor = r.i64(c_price_minor, "price_minor");
  t.expires_in_hours = r.opt_i64(c_expires_in_hours);
  t.created_at = r.i64(c_created_at, "created_at");
  t.sold_at = r.opt_i64(c_sold_at);
  t.expires_at = r.opt_i64(c_expires_at);
  t.used_at = r.opt_i64(c_used_at);
  t.use_count = r.i64(c_use_count, "use_count");
  t.used_bytes = r.i64(c_used_bytes, "used_bytes");
  t.payment_method = r.opt_text(c_payment_method, "payment_method");
  t.member_id = r.opt_text(c_member_id, "member_id");
  t.member_name = r.opt_text(c_member_name, "member_name");
  t.member_sale = r.i64(c_member_sale, "member_sale") != 0;
  // When several columns are NULL against the rules, the error names the first one in the order of
  // the reads above, not in table order.
  if (auto ok = r.status(); !ok) return ok.error();
  return t;
}

Result<std::optional<std::int64_t>> validity_override_hours(const std::optional<std::int64_t>& days) {
  // Zero and negative days count as no override, not as a ticket that expires at once.
  if (!days || *days <= 0) return std::optional<std::int64_t>{};
  std::int64_t hours = 0;
  // Two products are checked in turn, days times 24 here and hours times 3600 below, because a
  // number of hours that fits may still overflow as seconds. 30 days give 720 hours.
  if (__builtin_mul_overflow(*days, std::int64_t{24}, &hours)) return fail("ticket.validity_invalid");
  if (auto ok = check_validity_hours(hours); !ok) return ok.error();
  return std::optional<std::int64_t>(hours);
}

Result<std::optional<std::int64_t>> expiry_at(std::int64_t sold_at, const std::optional<std::int64_t>& hours) {
  if (!hours) return std::optional<std::int64_t>{};
  std::int64_t secs = 0;
  std::int64_t at = 0;
  // The addition runs only if the product fitted. Sold at 1000000 with 24 hours, secs is 86400 and
  // the expiry 1086400.
  if (__builtin_mul_overflow(*hours, std::int64_t{3600}, &secs) || __builtin_add_overflow(sold_at, secs, &at)) {
    return fail("ticket.validity_invalid");
  }
  return std::optional<std::int64_t>(at);
}

Result<std::optional<records::Ticket>> get_ticket(sql::Db& db, const std::string& id) {
  auto st = db.prepare(std::string(TICKET_SELECT) + " WHERE t.id = ?1");
  if (!st) return st.error();
  st->bind(1, id);
  auto row = st->step();
  if (!row) return row.error();
  // No such ticket is a success with an empty value; each caller decides whether that is an error.
  if (!*row) return std::optional<records::Ticket>{};
  auto t = ticket_from_row(*st);
  if (!t) return t.error();
  return std::optional<records::Ticket>(std::move(*t));
}

// Ids without a ticket are simply missing from the map, and a repeated id has one entry. An empty
// list runs no query.
Result<std::map<std::string, records::Ticket>> tickets_by_ids(sql::Db& db, const std::vector<std::string>& ids) {
  std::map<std::string, records::Ticket> out;
  for (std::size_t begin = 0; begin < ids.size(); begin += k_ids_per_query) {
    const std::size_t n = std::min(k_ids_per_query, ids.size() - begin);
    // Only placeholders are added to the text; the ids themselves are bound.
    std::string sql = std::string(TICKET_SELECT) + " WHERE t.id IN (";
    // The first placeholder has no comma before it, so three ids give "?,?,?".
    for (std::size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
    sql += ")";
    auto st = db.prepare(sql);
    if (!st) return st.error();
    // SQLite numbers parameters from 1, while the ids of this part start at begin.
    for (std::size_t i = 0; i < n; ++i) st->bind(static_cast<int>(i + 1), ids[begin + i]);
    auto chunk = collect(*st);
    if (!chunk) return chunk.error();
    for (auto& t : *chunk) {
      // The key is copied before the ticket is moved. With both in one call, the move could empty
      // t.id before the key is taken from it.
      std::string key = t.id;
      out.insert_or_assign(std::move(key), std::move(t));
    }
  }
  return out;
}

Result<std::vector<records::Ticket>> tickets_in_order(sql::Db& db, const std::vector<std::string>& ids) {
  auto found = tickets_by_ids(db, ids);
  if (!found) return found.error();
  return in_order(std::move(*found), ids);
}

Result<std::vector<records::Ticket>> package_tickets(sql::Db& db, const std::string& package_id) {
  // Tickets made in one call share one created_at, so within a package this order comes down to
  // the code. create_package returns its tickets in the order they were made instead.
  auto st = db.prepare(std::string(TICKET_SELECT) + " WHERE t.package_id = ?1 ORDER BY t.created_at, t.code");
  if (!st) return st.error();
  st->bind(1, package_id);
  return collect(*st);
}

// Inserts count pending tickets one by one and gives their ids in that order. It opens no
// transaction itself: the caller needs one, or the tickets stored before a failure would stay.
Result<std::vector<std::string>> generate_tickets(sql::Db& db, const records::Plan& plan, const std::string& plan_id,
                                                  std::uint64_t count,
                                                  const std::optional<std::int64_t>& override_hours,
                                                  const std::optional<std::string>& package_id) {
  // The override replaces the plan's validity entirely; the check below therefore covers whichever
  // of the two is in force.
  const std::optional<std::int64_t> hours = override_hours ? override_hours : plan.expires_in_hours;
  if (auto ok = check_validity_hours(hours); !ok) return ok.error();
  // Read once for the batch, so all its codes are drawn with the same setting.
  const std::uint8_t letters = load_settings(db).code_letters;
  const std::int64_t at = now();

  // The plan's limits and price are copied into each ticket, so a later change of the plan does
  // not alter tickets already made. One prepared statement serves every insert.
  auto st = db.prepare(
      "INSERT INTO tickets (id, code, plan_id, package_id, status, duration_minutes, data_mb, max_devices, down_kbps, "
      "up_kbps, price_minor, expires_in_hours, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!st) return st.error();

  std::vector<std::string> ids;
  // Only a hint for memory; a larger count still works and lets the vector grow.
  ids.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, k_max_package)));
  for (std::uint64_t n = 0; n < count; ++n) {
    std::string id = uuid::v4();
    bool stored = false;
    // A new code may collide with one already stored, so a few draws are allowed for each ticket.
    // The count starts afresh with the next ticket.
    for (int attempt = 0; attempt < k_code_attempts && !stored; ++attempt) {
      auto code_text = code::new_code(letters);
      if (!code_text) return code_text.error();
      (void)st->reset();
      // All parameters are bound again on each attempt. The id stays the same across attempts, and
      // only the code is new.
      st->bind(1, id)
          .bind(2, *code_text)
          .bind(3, plan_id)
          .bind(4, package_id)
          .bind(5, plan.duration_minutes.value_or(0))
          .bind(6, plan.data_mb)
          .bind(7, plan.max_devices)
          .bind(8, plan.down_kbps)
          .bind(9, plan.up_kbps)
          .bind(10, plan.price_minor)
          .bind(11, hours)
          .bind(12, at);
      auto done = st->run();
      if (done) {
        // A constraint failure falls through both branches and leads to another draw, while any
        // other database error ends the whole run at once.
        stored = true;
      } else if (!sql::is_constraint(done.error())) {
        return done.error();
      }
    }
    // Given up after k_code_attempts failed draws. The caller's transaction is then left without a
    // commit, so the batch is not stored in part.
    if (!stored) return fail("ticket.code_exhausted");
    ids.push_back(std::move(id));
  }
  return ids;
}

Result<std::vector<std::string>> create_tickets_for_plan(sql::Db& db, const std::string& plan_id, std::uint64_t count,
                                                         const std::optional<std::int64_t>& override_hours,
                                                         const std::optional<std::string>& package_id) {
  auto plan = load_plan(db, plan_id);
  if (!plan) return plan.error();
  // An inactive plan gives the same error as a missing or deleted one: no new tickets can be made
  // from it.
  if (!*plan || !(*plan)->active) return fail("wifi_plan.not_found");
  return generate_tickets(db, **plan, plan_id, count, override_hours, package_id);
}

Result<std::vector<records::Ticket>> create_vouchers(sql::Db& db, const std::string& plan_id, std::uint64_t count,
                                                     const std::optional<std::int64_t>& override_hours) {
  // Declared outside the block because the ids are needed after the transaction has ended.
  std::vector<std::string> ids;
  {
    auto tx = sql::Tx::begin(db);
    if (!tx) return tx.error();
    auto made = create_tickets_for_plan(db, plan_id, count, override_hours, std::nullopt);
    if (!made) return made.error();
    if (auto ok = tx->commit(); !ok) return ok.error();
    // Taken over only after the commit has succeeded.
    ids = std::move(*made);
  }
  return tickets_in_order(db, ids);
}

Result<records::PackageTickets> create_package(sql::Db& db, const PackageInput& in) {
  // Both ends are allowed: 1 and 1000 pass, 0 and 1001 fail. This runs before the transaction, so
  // a bad quantity touches nothing.
  if (in.quantity < 1 || in.quantity > k_max_package) return fail("ticket.quantity_invalid");
  // Turns down a bad override before a transaction is opened. generate_tickets checks again, since
  // without an override the plan's own hours apply.
  if (auto ok = check_validity_hours(in.override_hours); !ok) return ok.error();
  records::PackageTickets out;
  out.package_id = uuid::v4();
  std::vector<std::string> ids;
  {
    // The package row and its tickets are stored together or not at all. The package goes in
    // first, and a missing or inactive plan is found only afterwards, which is why the commit has
    // to come last.
    auto tx = sql::Tx::begin(db);
    if (!tx) return tx.error();
    auto st = db.prepare(
        "INSERT INTO ticket_packages(id, plan_id, quantity, print_mode, a4_layout, created_at) "
        "VALUES (?1,?2,?3,?4,?5,?6)");
    if (!st) return st.error();
    // The cast to a signed number cannot change the quantity, as it is at most 1000 here.
    st->bind(1, out.package_id)
        .bind(2, in.plan_id)
        .bind(3, static_cast<std::int64_t>(in.quantity))
        .bind(4, in.print_mode)
        .bind(5, in.a4_layout)
        .bind(6, now());
    if (auto done = st->run(); !done) return done.error();
    auto made = create_tickets_for_plan(db, in.plan_id, in.quantity, in.override_hours, out.package_id);
    if (!made) return made.error();
    if (auto ok = tx->commit(); !ok) return ok.error();
    ids = std::move(*made);
  }
  // Read back through the package's index, whose entries for the new tickets lie together, rather than looking
  // up each random id on its own; then put them in the order they were made.
  auto st = db.prepare(std::string(TICKET_SELECT) + " WHERE t.package_id = ?1");
  if (!st) return st.error();
  st->bind(1, out.package_id);
  auto read = collect(*st);
  if (!read) return read.error();
  std::map<std::string, records::Ticket> found;
  for (auto& t : *read) {
    std::string key = t.id;
    found.insert_or_assign(std::move(key), std::move(t));
  }
  // Also proves that the read was complete: a ticket that was made but not read back gives
  // "ticket.not_found".
  auto tickets = in_order(std::move(found), ids);
  if (!tickets) return tickets.error();
  out.tickets = std::move(*tickets);
  return out;
}

// An id without a package changes no row and still succeeds.
Status mark_package_printed(sql::Db& db, const std::string& package_id, const std::string& layout) {
  auto st = db.prepare("UPDATE ticket_packages SET a4_printed_at=?2, a4_layout=?3 WHERE id=?1");
  if (!st) return st.error();
  st->bind(1, package_id).bind(2, now()).bind(3, layout);
  if (auto done = st->run(); !done) return done.error();
  return {};
}

Result<records::Ticket> sell_ticket(sql::Db& db, const std::string& id, const std::string& payment_method_id) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();
  // Asks for a pending ticket, so one already sold is not sold or booked a second time. Marking,
  // reading back and booking share the transaction, and nothing counts until the commit.
  if (auto ok = mark_sold(db, id, payment_method_id, true); !ok) return ok.error();
  auto sold = read_back_and_book(db, id, payment_method_id);
  if (!sold) return sold.error();
  if (auto ok = tx->commit(); !ok) return ok.error();
  return sold;
}

Result<records::Ticket> sell_new_voucher(sql::Db& db, const std::string& plan_id, const std::string& payment_method_id,
                                         const std::optional<std::int64_t>& override_hours) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();
  auto made = create_tickets_for_plan(db, plan_id, 1, override_hours, std::nullopt);
  if (!made) return made.error();
  if (made->empty()) return fail("ticket.not_found");
  // Copied out because both steps below need the id of the one ticket made.
  const std::string id = made->front();
  // Needs no pending test: the ticket was inserted a moment ago in this same transaction.
  if (auto ok = mark_sold(db, id, payment_method_id, false); !ok) return ok.error();
  auto sold = read_back_and_book(db, id, payment_method_id);
  if (!sold) return sold.error();
  if (auto ok = tx->commit(); !ok) return ok.error();
  return sold;
}

Result<std::int64_t> cancel_ticket(sql::Db& db, const std::string& id) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();
  // Read before the update, so that the refund is judged and booked from the ticket as it stood
  // before it was cancelled.
  auto before = get_ticket(db, id);
  if (!before) return before.error();
  // Pending, expired and cancelled tickets do not match, nor does one with any sign of use. They
  // give a count of 0, not an error.
  auto st = db.prepare(
      "UPDATE tickets SET status = 'cancelled' "
      "WHERE id = ?1 AND status IN ('active','inactive') AND used_at IS NULL AND use_count = 0");
  if (!st) return st.error();
  st->bind(1, id);
  auto changed = st->run();
  if (!changed) return changed.error();
  // The count guards against a double refund: a second cancel finds the status "cancelled",
  // changes no row and books nothing, although the ticket still has its sold_at and price.
  if (*changed > 0 && *before && refund_due(**before)) {
    if (auto ok = ledger::record_refund(db, **before); !ok) return ok.error();
  }
  if (auto ok = tx->commit(); !ok) return ok.error();
  return *changed;
}

Result<std::int64_t> delete_ticket(sql::Db& db, const std::string& id) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();
  auto found = get_ticket(db, id);
  if (!found) return found.error();
  // Nothing has been written at this point, so the transaction needs no commit.
  if (!*found) return std::int64_t{0};
  // Refers to the copy in memory, which stays usable for the refund after the row is gone.
  const records::Ticket& t = **found;

  std::int64_t deleted = 0;
  // A pending ticket is stock that was not sold, so it is removed without a refund.
  if (t.status == "pending") {
    auto st = db.prepare("DELETE FROM tickets WHERE id=?1 AND status='pending'");
    if (!st) return st.error();
    st->bind(1, id);
    auto n = st->run();
    if (!n) return n.error();
    deleted = *n;
  } else if (t.status == "active" || t.status == "inactive") {
    // Either sign of use rules out deletion, so a ticket that has been used keeps its row.
    if (t.used_at || t.use_count != 0) return fail("ticket.cannot_delete");
    auto st = db.prepare("DELETE FROM tickets WHERE id=?1");
    if (!st) return st.error();
    st->bind(1, id);
    auto n = st->run();
    if (!n) return n.error();
    deleted = *n;
    // Use was ruled out above, so the tests left are those for a price and a sale. The ticket is
    // removed either way, but without both it books no refund.
    if (deleted > 0 && t.price_minor > 0 && t.sold_at) {
      if (auto ok = ledger::record_refund(db, t); !ok) return ok.error();
    }
  } else {
    // Any other status, such as "expired" or "cancelled", ends here and the row stays.
    return fail("ticket.cannot_delete");
  }
  if (auto ok = tx->commit(); !ok) return ok.error();
  return deleted;
}

// Only active, unused tickets with an expiry are swept, and the result is how many changed. The
// comparison is strict: a ticket whose expires_at equals the current second stays active until the
// next one.
Result<std::int64_t> expire_tickets(sql::Db& db) {
  auto lease = db.cached(
      "UPDATE tickets SET status = 'expired' "
      "WHERE status = 'active' AND used_at IS NULL AND expires_at IS NOT NULL AND expires_at < ?1");
  if (!lease) return lease.error();
  return (*lease)->bind(1, now()).run();
}

Result<std::vector<records::Ticket>> list_tickets(sql::Db& db, const std::optional<std::string>& status,
                                                  std::int64_t limit) {
  // Swept first, so an overdue ticket is listed as expired and no longer turns up under "active".
  if (auto swept = expire_tickets(db); !swept) return swept.error();
  if (status) {
    // Newest first, by the time of sale or, for a ticket not yet sold, the time it was made. The
    // status is compared as given, so an unknown one gives an empty list.
    auto st = db.prepare(std::string(TICKET_SELECT) +
                         " WHERE t.status = ?1 ORDER BY COALESCE(t.sold_at, t.created_at) DESC LIMIT ?2");
    if (!st) return st.error();
    st->bind(1, *status).bind(2, limit);
    return collect(*st);
  }
  auto st = db.prepare(std::string(TICKET_SELECT) + " ORDER BY COALESCE(t.sold_at, t.created_at) DESC LIMIT ?1");
  if (!st) return st.error();
  st->bind(1, limit);
  return collect(*st);
}

// For a ticket already in memory; the result matches what the walk over the table gives for the
// same row.
Result<records::PortalTicket> portal_ticket(const records::Ticket& t) {
  return make_portal_ticket(t.id, t.code, t.duration_minutes, t.data_mb, t.max_devices, t.down_kbps, t.up_kbps,
                            t.expires_at, t.used_at, t.member_sale);
}

// Hands each sold active or inactive ticket to the callback without building a full Ticket. The id
// and code in the view point into the statement's current row, so a callback that keeps them must
// copy them before it returns.
Status each_portal_row(sql::Db& db, const std::function<Status(const PortalRowView&)>& row) {
  if (auto swept = expire_tickets(db); !swept) return swept.error();
  // The push runs it every few minutes: kept prepared on the connection.
  auto lease = db.cached(
      "SELECT id, code, duration_minutes, data_mb, max_devices, down_kbps, up_kbps, expires_at, used_at, member_sale "
      "FROM tickets WHERE sold_at IS NOT NULL AND status IN ('active','inactive')");
  if (!lease) return lease.error();
  sql::Stmt& st = **lease;
  // One view is reused for all rows, and every field is set again on each pass.
  PortalRowView view;
  for (;;) {
    auto more = st.step();
    if (!more) return more.error();
    if (!*more) break;
    // Made anew for each row, since a reader keeps its first complaint and has no way to clear it.
    RowReader r(st);
    view.id = r.text_view(0, "id");
    view.code = r.text_view(1, "code");
    view.duration_minutes = r.i64(2, "duration_minutes");
    view.data_mb = r.opt_i64(3);
    view.max_devices = r.i64(4, "max_devices");
    view.down_kbps = r.opt_i64(5);
    view.up_kbps = r.opt_i64(6);
    view.expires_at = r.opt_i64(7);
    view.used_at = r.opt_i64(8);
    view.member_sale = r.i64(9, "member_sale") != 0;
    if (auto ok = r.status(); !ok) return ok.error();
    // An error from the callback stops the walk and becomes its result.
    if (auto ok = row(view); !ok) return ok.error();
  }
  return {};
}

Result<records::PortalTicket> portal_ticket_of(const PortalRowView& row) {
  // The id is copied because the result outlives the row; the code is only read, to be hashed.
  return make_portal_ticket(std::string(row.id), row.code, row.duration_minutes, row.data_mb, row.max_devices,
                            row.down_kbps, row.up_kbps, row.expires_at, row.used_at, row.member_sale);
}

Result<std::vector<records::PortalTicket>> portal_tickets(sql::Db& db) {
  std::vector<records::PortalTicket> out;
  // The first ticket that cannot be converted fails the whole list, so no shortened list is
  // returned.
  auto walked = each_portal_row(db, [&out](const PortalRowView& row) -> Status {
    auto ticket = portal_ticket_of(row);
    if (!ticket) return ticket.error();
    out.push_back(std::move(*ticket));
    return {};
  });
  if (!walked) return walked.error();
  return out;
}

Result<std::map<std::string, std::int64_t>> member_last_use(sql::Db& db) {
  // Takes the latest use over all tickets of a member; where last_used_at is NULL, used_at counts.
  // With tickets at (NULL, 100) and (250, 90) for last_used_at and used_at, the result is 250.
  // Members without any use are left out of the map.
  auto st = db.prepare(
      "SELECT member_id, MAX(COALESCE(last_used_at, used_at)) FROM tickets "
      "WHERE member_id IS NOT NULL AND COALESCE(last_used_at, used_at) IS NOT NULL GROUP BY member_id");
  if (!st) return st.error();
  std::map<std::string, std::int64_t> out;
  for (;;) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) break;
    // Grouped by member id, the rows mostly come in the map's own order: the hint makes each insert cheap.
    out.insert_or_assign(out.end(), st->text(0), st->i64(1));
  }
  return out;
}

// All figures come from one pass over the tickets table, so they describe the same moment.
Result<records::Kpis> kpis(sql::Db& db, std::int64_t today_start, std::int64_t window_start) {
  // In SQLite a comparison is 1 or 0, so SUM counts the matches; an unsold ticket compares as NULL
  // and is skipped. SUM over no rows is NULL, hence the COALESCE. The active count leaves out
  // unused tickets past their expiry, so it needs no expire_tickets call first.
  auto st = db.prepare(
      "SELECT "
      "COALESCE(SUM(sold_at >= ?1), 0), "
      "COALESCE(SUM(CASE WHEN sold_at >= ?1 THEN price_minor ELSE 0 END), 0), "
      "COALESCE(SUM(sold_at >= ?2), 0), "
      "COALESCE(SUM(CASE WHEN sold_at >= ?2 THEN price_minor ELSE 0 END), 0), "
      "COALESCE(SUM(status = 'active' AND NOT (used_at IS NULL AND expires_at IS NOT NULL AND expires_at < ?3)), 0), "
      "COALESCE(SUM(status = 'active' AND used_at IS NOT NULL), 0), "
      "COALESCE(SUM(status = 'pending'), 0) "
      "FROM tickets");
  if (!st) return st.error();
  // The current time decides which active tickets are already overdue; the two window starts are
  // inclusive.
  st->bind(1, today_start).bind(2, window_start).bind(3, now());
  auto row = st->step();
  if (!row) return row.error();
  records::Kpis k;
  if (!*row) return k;
  k.today_sold_count = st->i64(0);
  k.today_revenue_minor = st->i64(1);
  k.month_sold_count = st->i64(2);
  k.month_revenue_minor = st->i64(3);
  k.active_count = st->i64(4);
  k.active_in_use_count = st->i64(5);
  k.stock_count = st->i64(6);
  // The reads above do not fail one by one, so a value of the wrong type in any figure is caught
  // here.
  if (auto ok = st->row_status(); !ok) return ok.error();
  return k;
}

}  // namespace db
