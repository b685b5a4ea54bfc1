// The sales ledger: the two writers and the streamed report.
#include "wifi/ledger.hpp"

#include <map>
#include <optional>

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

struct Group {
  std::optional<std::string> label;
  records::ReportTotals totals;
};

// Column positions of the report query.
enum ReportColumn : int {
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

constexpr const char* k_report =
    "SELECT l.id, l.kind, l.ticket_id, l.plan_id, p.name AS plan_name, l.member_id, "
    "(SELECT full_name FROM members m WHERE m.id = l.member_id) AS member_name, l.payment_method_id, "
    "pm.name AS payment_method_name, l.amount_minor, l.reverses_id, l.created_at "
    "FROM wifi_ledger l LEFT JOIN wifi_plans p ON p.id = l.plan_id "
    "LEFT JOIN payment_methods pm ON pm.id = l.payment_method_id "
    "WHERE l.created_at >= ?1 AND l.created_at <= ?2 ORDER BY l.created_at DESC";

Status add_to_group(std::map<std::string, Group, std::less<>>& groups, const std::optional<std::string>& key,
                    const sql::Stmt& row, int label_column, bool sale, std::int64_t amount) {
  const std::string k = key ? *key : std::string("unknown");
  auto it = groups.find(k);
  if (it == groups.end()) {
    // The first row met is the newest of the group: its name is the label.
    it = groups.emplace(k, Group{row.opt_text(label_column), {}}).first;
  }
  return count_row(it->second.totals, sale, amount);
}

std::vector<records::ReportGroup> to_groups(std::map<std::string, Group, std::less<>>& groups) {
  std::vector<records::ReportGroup> out;
  out.reserve(groups.size());
  // std::map over std::string orders by bytes (char_traits<char>::compare compares as unsigned char).
  for (auto& [key, g] : groups) out.push_back({key, std::move(g.label), g.totals});
  return out;
}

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
                                     std::int64_t row_limit, business_day::Zone zone) {
  const std::int64_t limit = row_limit < 1 ? 1 : row_limit > k_max_row_limit ? k_max_row_limit : row_limit;
  auto st = db.prepare(k_report);
  if (!st) return st.error();
  st->bind(1, from).bind(2, to);

  records::LedgerReport out;
  std::map<std::string, Group, std::less<>> by_method;
  std::map<std::string, Group, std::less<>> by_plan;
  std::map<std::int64_t, records::ReportTotals> by_day;
  business_day::DayKeys days(start_hour, zone);

  for (;;) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) break;
    const std::string kind = st->text(c_kind);
    const bool sale = kind == "sale";
    const std::int64_t amount = st->i64(c_amount_minor);
    const std::int64_t created_at = st->i64(c_created_at);
    if (auto ok = count_row(out.totals, sale, amount); !ok) return ok.error();
    if (auto ok = add_to_group(by_method, st->opt_text(c_payment_method_id), *st, c_payment_method_name, sale, amount);
        !ok) {
      return ok.error();
    }
    if (auto ok = add_to_group(by_plan, st->opt_text(c_plan_id), *st, c_plan_name, sale, amount); !ok) {
      return ok.error();
    }
    if (auto ok = count_row(by_day[days.day_start(created_at)], sale, amount); !ok) return ok.error();
    if (static_cast<std::int64_t>(out.rows.size()) < limit) {
      records::LedgerEntry e;
      e.id = st->text(c_id);
      e.kind = kind;
      e.ticket_id = st->opt_text(c_ticket_id);
      e.plan_id = st->opt_text(c_plan_id);
      e.plan_name = st->opt_text(c_plan_name);
      e.member_id = st->opt_text(c_member_id);
      e.member_name = st->opt_text(c_member_name);
      e.payment_method_id = st->opt_text(c_payment_method_id);
      e.payment_method_name = st->opt_text(c_payment_method_name);
      e.amount_minor = amount;
      e.reverses_id = st->opt_text(c_reverses_id);
      e.created_at = created_at;
      out.rows.push_back(std::move(e));
    }
  }

  out.by_payment_method = to_groups(by_method);
  out.by_plan = to_groups(by_plan);
  out.by_day.reserve(by_day.size());
  for (const auto& [start, totals] : by_day) out.by_day.push_back({start, totals});
  return out;
}

}  // namespace ledger
