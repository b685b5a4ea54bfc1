// The sales ledger: the two writers and the report.
#include "wifi/ledger.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "wifi/db.hpp"

namespace ledger {

namespace {

constexpr const char* k_insert =
    "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor, reverses_id, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

Status insert_row(sql::Db& db, const char* kind, const records::Ticket& t,
                  const std::optional<std::string>& payment_method_id, const std::optional<std::string>& reverses_id) {
  auto st = db.prepare(k_insert);
  if (!st) return st.error();
  st->bind(1, uuid::v4())
      .bind(2, kind)
      .bind(3, t.id)
      .bind(4, t.plan_id)
      .bind(5, t.member_id)
      .bind(6, payment_method_id)
      .bind(7, t.price_minor)
      .bind(8, reverses_id)
      .bind(9, db::now());
  if (auto done = st->run(); !done) return done.error();
  return {};
}

Status add(std::int64_t& into, std::int64_t amount) {
  if (__builtin_add_overflow(into, amount, &into)) return fail("integer overflow");
  return {};
}

Status count_row(records::ReportTotals& t, bool sale, std::int64_t amount) {
  if (sale) {
    if (auto ok = add(t.sales_minor, amount); !ok) return ok;
    if (auto ok = add(t.sales_count, 1); !ok) return ok;
    std::int64_t net = 0;
    if (__builtin_add_overflow(t.net_minor, amount, &net)) return fail("integer overflow");
    t.net_minor = net;
    return {};
  }
  if (auto ok = add(t.refunds_minor, amount); !ok) return ok;
  if (auto ok = add(t.refunds_count, 1); !ok) return ok;
  std::int64_t net = 0;
  if (__builtin_sub_overflow(t.net_minor, amount, &net)) return fail("integer overflow");
  t.net_minor = net;
  return {};
}

constexpr std::string_view k_unknown = "unknown";

// The sums need five narrow columns of each row of the period, which an index holds; the row id places rows of
// one second the way the row query lists them. Stepped newest first, as the rows are listed, so that a sum that
// overflows fails where it always has.
constexpr const char* k_period_sums =
    "SELECT kind, amount_minor, payment_method_id, plan_id, created_at, rowid FROM wifi_ledger "
    "WHERE created_at >= ?1 AND created_at <= ?2 ORDER BY created_at DESC";

enum SumColumn : int { s_kind = 0, s_amount_minor, s_payment_method_id, s_plan_id, s_created_at, s_rowid };

// A group's sums while the rows are stepped. All rows of a group name the same id, so the name joined to its
// newest row is the current name of that id, except in the group "unknown": it gathers the rows without an id and
// also the rows whose id is the text "unknown", so whether its newest row has an id is remembered.
struct Group {
  records::ReportTotals totals;
  std::optional<std::pair<std::int64_t, std::int64_t>> newest;  // (created_at, rowid); group "unknown" only
  bool newest_had_id = true;
};

using Groups = std::unordered_map<std::string, Group>;

Status add_to_group(Groups& groups, std::optional<std::string>&& id, const sql::Stmt& row, bool sale,
                    std::int64_t amount) {
  const bool has_id = id.has_value();
  auto it = groups.try_emplace(has_id ? std::move(*id) : std::string(k_unknown)).first;
  Group& g = it->second;
  if (it->first == k_unknown) {
    const std::pair<std::int64_t, std::int64_t> at{row.i64(s_created_at), row.i64(s_rowid)};
    if (!g.newest || at > *g.newest) {
      g.newest = at;
      g.newest_had_id = has_id;
    }
  }
  return count_row(g.totals, sale, amount);
}

// The groups in ascending byte order of their keys, each labelled with the current name of its newest row's id,
// looked up once per group; a group whose newest row has no id has no label.
Result<std::vector<records::ReportGroup>> labelled(sql::Db& db, const Groups& groups, const char* name_by_id) {
  std::vector<records::ReportGroup> out;
  out.reserve(groups.size());
  auto st = db.prepare(name_by_id);
  if (!st) return st.error();
  for (const auto& [key, g] : groups) {
    records::ReportGroup group{key, std::nullopt, g.totals};
    if (g.newest_had_id) {
      if (auto ok = st->reset(); !ok) return ok.error();
      st->bind(1, key);
      auto row = st->step();
      if (!row) return row.error();
      if (*row) group.label = st->opt_text(0);
      if (auto ok = st->row_status(); !ok) return ok.error();
    }
    out.push_back(std::move(group));
  }
  // std::string orders by bytes (char_traits<char>::compare compares as unsigned char).
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.key < y.key; });
  return out;
}

// Column positions of the row query.
enum RowColumn : int {
  c_id = 0,
  c_kind,
  c_ticket_id,
  c_plan_id,
  c_plan_name,
  c_member_id,
  c_member_name,
  c_payment_method_id,
  c_payment_method_name,
  c_amount_minor,
  c_reverses_id,
  c_created_at,
};

// The newest rows with the current names of their plan, member and payment method: joined for the rows kept only.
// The index on created_at is named so that rows of one second keep the order in which they have always been listed.
constexpr const char* k_newest_rows =
    "SELECT l.id, l.kind, l.ticket_id, l.plan_id, p.name AS plan_name, l.member_id, "
    "(SELECT full_name FROM members m WHERE m.id = l.member_id) AS member_name, l.payment_method_id, "
    "pm.name AS payment_method_name, l.amount_minor, l.reverses_id, l.created_at "
    "FROM wifi_ledger l INDEXED BY wifi_ledger_created LEFT JOIN wifi_plans p ON p.id = l.plan_id "
    "LEFT JOIN payment_methods pm ON pm.id = l.payment_method_id "
    "WHERE l.created_at >= ?1 AND l.created_at <= ?2 ORDER BY l.created_at DESC, l.rowid DESC "
    "LIMIT ?3 OFFSET ?4";

}  // namespace

Status record_sale(sql::Db& db, const records::Ticket& ticket, const std::string& payment_method_id) {
  return insert_row(db, "sale", ticket, payment_method_id, std::nullopt);
}

Status record_refund(sql::Db& db, const records::Ticket& ticket) {
  std::optional<std::string> reverses;
  {
    auto st = db.prepare(
        "SELECT id FROM wifi_ledger WHERE ticket_id = ?1 AND kind = 'sale' ORDER BY created_at DESC LIMIT 1");
    if (!st) return st.error();
    st->bind(1, ticket.id);
    auto row = st->step();
    if (!row) return row.error();
    if (*row) reverses = st->opt_text(0);
    if (auto ok = st->row_status(); !ok) return ok.error();
  }
  return insert_row(db, "refund", ticket, ticket.payment_method, reverses);
}

Result<records::LedgerReport> report(sql::Db& db, std::int64_t from, std::int64_t to, std::uint8_t start_hour,
                                     std::int64_t row_limit, business_day::Zone zone, std::int64_t row_offset) {
  const std::int64_t limit = row_limit < 1 ? 1 : row_limit > k_max_row_limit ? k_max_row_limit : row_limit;
  // The sums and the rows are read in one transaction when the caller has none open, so both see one snapshot.
  std::optional<sql::Tx> snapshot;
  if (!db.in_transaction()) {
    auto tx = sql::Tx::begin(db);
    if (!tx) return tx.error();
    snapshot.emplace(std::move(*tx));
  }
  records::LedgerReport out;
  Groups by_method;
  Groups by_plan;
  std::map<std::int64_t, records::ReportTotals> by_day;
  {
    auto st = db.prepare(k_period_sums);
    if (!st) return st.error();
    st->bind(1, from).bind(2, to);
    business_day::DayKeys days(start_hour, zone);
    // Rows come in time order, so a day's rows come together: its sums are looked up once per run of rows.
    records::ReportTotals* day = nullptr;
    std::int64_t day_key = 0;
    for (;;) {
      auto more = st->step();
      if (!more) return more.error();
      if (!*more) break;
      const bool sale = st->text(s_kind) == "sale";
      const std::int64_t amount = st->i64(s_amount_minor);
      const std::int64_t created_at = st->i64(s_created_at);
      if (auto ok = count_row(out.totals, sale, amount); !ok) return ok.error();
      if (auto ok = add_to_group(by_method, st->opt_text(s_payment_method_id), *st, sale, amount); !ok) {
        return ok.error();
      }
      if (auto ok = add_to_group(by_plan, st->opt_text(s_plan_id), *st, sale, amount); !ok) return ok.error();
      const std::int64_t key = days.day_start(created_at);
      if (day == nullptr || key != day_key) {
        day = &by_day[key];
        day_key = key;
      }
      if (auto ok = count_row(*day, sale, amount); !ok) return ok.error();
    }
  }

  auto methods = labelled(db, by_method, "SELECT name FROM payment_methods WHERE id = ?1");
  if (!methods) return methods.error();
  out.by_payment_method = std::move(*methods);
  auto plans = labelled(db, by_plan, "SELECT name FROM wifi_plans WHERE id = ?1");
  if (!plans) return plans.error();
  out.by_plan = std::move(*plans);
  out.by_day.reserve(by_day.size());
  for (const auto& [start, totals] : by_day) out.by_day.push_back({start, totals});
  if (out.totals.sales_count == 0 && out.totals.refunds_count == 0) return out;

  auto st = db.prepare(k_newest_rows);
  if (!st) return st.error();
  st->bind(1, from).bind(2, to).bind(3, limit).bind(4, row_offset < 0 ? std::int64_t{0} : row_offset);
  out.rows.reserve(static_cast<std::size_t>(std::min(limit, out.totals.sales_count + out.totals.refunds_count)));
  for (;;) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) break;
    records::LedgerEntry e;
    e.id = st->text(c_id);
    e.kind = st->text(c_kind);
    e.ticket_id = st->opt_text(c_ticket_id);
    e.plan_id = st->opt_text(c_plan_id);
    e.plan_name = st->opt_text(c_plan_name);
    e.member_id = st->opt_text(c_member_id);
    e.member_name = st->opt_text(c_member_name);
    e.payment_method_id = st->opt_text(c_payment_method_id);
    e.payment_method_name = st->opt_text(c_payment_method_name);
    e.amount_minor = st->i64(c_amount_minor);
    e.reverses_id = st->opt_text(c_reverses_id);
    e.created_at = st->i64(c_created_at);
    out.rows.push_back(std::move(e));
  }
  return out;
}

}  // namespace ledger
