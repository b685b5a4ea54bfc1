// Plans store.
#include "wifi/plans.hpp"

#include "base/uuid.hpp"
#include "wifi/db.hpp"
#include "wifi/members.hpp"
#include "wifi/tickets.hpp"

namespace db {

namespace {

// Column positions of "SELECT *" on wifi_plans. `online` was added last by a migration, so it follows the
// bookkeeping columns on every database, old or new.
enum PlanColumn : int {
  col_id = 0,
  col_name = 1,
  col_duration_minutes = 2,
  col_data_mb = 3,
  col_max_devices = 4,
  col_down_kbps = 5,
  col_up_kbps = 6,
  col_price_minor = 7,
  col_expires_in_hours = 8,
  col_sort_order = 9,
  col_active = 10,
  // Positions 11 to 13 are deleted, created_at and updated_at, which no plan record carries, hence
  // the jump from 10.
  col_online = 14,
};

// The highest price a plan may have. Sums of many sales stay far from the 64-bit limit, so the ledger report and
// the dashboard figures never overflow because of one absurd price.
constexpr std::int64_t k_max_price_minor = 1'000'000'000'000;

// Gives the first rule broken, so the order of the checks decides which key the caller sees. The
// name comes in separately because it must be the trimmed one that gets stored, not the raw
// p.name.
Status validate(const records::Plan& p, const std::string& name) {
  if (name.empty()) return fail("wifi_plan.name_required");
  // Zero or a negative quota counts as absent, and one positive quota is enough: duration 0 with
  // 500 MB passes, duration 0 with no data limit does not.
  const bool has_time = p.duration_minutes && *p.duration_minutes > 0;
  const bool has_data = p.data_mb && *p.data_mb > 0;
  if (!has_time && !has_data) return fail("wifi_plan.quota_required");
  if (p.max_devices < 1 || p.max_devices > 10) return fail("wifi_plan.devices_invalid");
  // A missing speed passes, but a speed that is given must be at least 1; zero is not a way to
  // write "no limit".
  if ((p.down_kbps && *p.down_kbps < 1) || (p.up_kbps && *p.up_kbps < 1)) return fail("wifi_plan.speed_invalid");
  // The lower bound rules out free plans. At the upper bound of 10^12, about 9.2 million sales
  // still fit in a signed 64-bit sum.
  if (p.price_minor < 1 || p.price_minor > k_max_price_minor) return fail("wifi_plan.price_invalid");
  // A validity below an hour sells a voucher that has run out already, and one whose expiry cannot be computed
  // would fail every sale: both are refused now, with the key the sale would give.
  if (p.expires_in_hours && *p.expires_in_hours < 1) return fail("ticket.validity_invalid");
  // Only the error matters here; the computed time is dropped, since each sale works out its own
  // expiry from its own moment.
  if (auto expiry = expiry_at(now(), p.expires_in_hours); !expiry) return expiry.error();
  return {};
}

// Shared by the insert and the update in save_plan, so a clash of names gives the same key on both
// paths; other errors pass through unchanged.
Error write_failure(const Error& e) {
  // The one constraint a valid plan can break is the unique index on undeleted names.
  if (sql::is_constraint(e)) return fail("wifi_plan.name_taken");
  return e;
}

// Deleted plans are ignored, so their positions can be given out again: undeleted plans at 0, 1
// and 4 give 5, and none at all gives 0.
std::int64_t next_position(sql::Db& db) {
  auto next = sql::query_i64(db, "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM wifi_plans WHERE deleted=0");
  if (!next || !*next) return 0;
  return **next;
}

// Expects a prepared SELECT * statement with its parameters bound. An error on a later row
// discards the plans gathered so far, so a caller never gets a partial list.
Result<std::vector<records::Plan>> collect_plans(sql::Stmt& st) {
  std::vector<records::Plan> out;
  for (;;) {
    auto row = st.step();
    if (!row) return row.error();
    if (!*row) break;
    out.push_back(plan_from_row(st));
  }
  return out;
}

}  // namespace

// The row must come from SELECT * on wifi_plans, with the statement standing on a row. Nullable
// columns are read as optionals, which keeps "not set" apart from a stored zero.
records::Plan plan_from_row(const sql::Stmt& row) {
  records::Plan p;
  p.id = row.text(col_id);
  p.name = row.text(col_name);
  p.duration_minutes = row.opt_i64(col_duration_minutes);
  p.data_mb = row.opt_i64(col_data_mb);
  p.max_devices = row.i64(col_max_devices);
  p.down_kbps = row.opt_i64(col_down_kbps);
  p.up_kbps = row.opt_i64(col_up_kbps);
  p.price_minor = row.i64(col_price_minor);
  p.expires_in_hours = row.opt_i64(col_expires_in_hours);
  p.sort_order = row.i64(col_sort_order);
  p.active = row.i64(col_active) != 0;
  p.online = row.i64(col_online) != 0;
  return p;
}

// created_at settles equal positions, which arise when reorder_plans is given only some of the
// plans.
Result<std::vector<records::Plan>> list_plans(sql::Db& db, bool include_inactive) {
  auto st = include_inactive
                ? db.prepare("SELECT * FROM wifi_plans WHERE deleted = 0 ORDER BY sort_order, created_at")
                : db.prepare("SELECT * FROM wifi_plans WHERE deleted = 0 AND active = 1 ORDER BY sort_order, created_at");
  if (!st) return st.error();
  return collect_plans(*st);
}

// An unknown id and a deleted plan both give an empty optional, not an error, and callers choose
// their own key for it. The active flag is not checked, which lets fulfil_online_order sell a plan
// switched off after the order.
Result<std::optional<records::Plan>> load_plan(sql::Db& db, const std::string& id) {
  auto st = db.prepare("SELECT * FROM wifi_plans WHERE id = ?1 AND deleted = 0");
  if (!st) return st.error();
  st->bind(1, id);
  auto row = st->step();
  if (!row) return row.error();
  if (!*row) return std::optional<records::Plan>{};
  auto plan = plan_from_row(*st);
  if (auto ok = st->row_status(); !ok) return ok.error();
  return std::optional<records::Plan>(std::move(plan));
}

// The validation runs before any write and covers updates too, so an edit must satisfy every rule
// even if it changes one field.
Result<std::string> save_plan(sql::Db& db, const records::Plan& p) {
  const std::string name = members::trim_unicode(p.name);
  if (auto ok = validate(p, name); !ok) return ok.error();
  const std::int64_t at = now();

  if (!p.id) {
    std::string id = uuid::v4();
    // A new plan goes to the end, whatever sort_order the record carries.
    const std::int64_t position = next_position(db);
    auto st = db.prepare(
        "INSERT INTO wifi_plans (id, name, duration_minutes, data_mb, max_devices, down_kbps, up_kbps, price_minor, "
        "expires_in_hours, sort_order, active, deleted, created_at, updated_at, online) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, ?12, ?12, ?13)");
    if (!st) return st.error();
    st->bind(1, id)
        .bind(2, name)
        .bind(3, p.duration_minutes)
        .bind(4, p.data_mb)
        .bind(5, p.max_devices)
        .bind(6, p.down_kbps)
        .bind(7, p.up_kbps)
        .bind(8, p.price_minor)
        .bind(9, p.expires_in_hours)
        .bind(10, position)
        .bind(11, p.active)
        .bind(12, at)
        .bind(13, p.online);
    if (auto done = st->run(); !done) return write_failure(done.error());
    return id;
  }

  // Unlike the insert, this writes the record's sort_order, so a caller editing a plan must pass
  // its current position back or the plan moves. created_at is left alone.
  auto st = db.prepare(
      "UPDATE wifi_plans SET name = ?2, duration_minutes = ?3, data_mb = ?4, max_devices = ?5, down_kbps = ?6, "
      "up_kbps = ?7, price_minor = ?8, expires_in_hours = ?9, sort_order = ?10, active = ?11, updated_at = ?12, "
      "online = ?13 WHERE id = ?1 AND deleted = 0");
  if (!st) return st.error();
  st->bind(1, *p.id)
      .bind(2, name)
      .bind(3, p.duration_minutes)
      .bind(4, p.data_mb)
      .bind(5, p.max_devices)
      .bind(6, p.down_kbps)
      .bind(7, p.up_kbps)
      .bind(8, p.price_minor)
      .bind(9, p.expires_in_hours)
      .bind(10, p.sort_order)
      .bind(11, p.active)
      .bind(12, at)
      .bind(13, p.online);
  auto changed = st->run();
  if (!changed) return write_failure(changed.error());
  // No row matches when the id is unknown or the plan is deleted, so a deleted plan cannot be
  // edited back into use.
  if (*changed == 0) return fail("wifi_plan.not_found");
  return *p.id;
}

// The plan is only marked deleted: its row stays for the tickets and ledger rows that carry its
// id, while its name becomes free because the unique index covers undeleted names. A plan with
// only cancelled vouchers can go; a single pending one blocks it.
Status delete_plan(sql::Db& db, const std::string& id) {
  auto count = db.prepare(
      "SELECT COUNT(*) FROM tickets WHERE plan_id = ?1 AND status IN ('pending','active','inactive')");
  if (!count) return count.error();
  count->bind(1, id);
  auto row = count->step();
  if (!row) return row.error();
  if (*row && count->i64(0) > 0) return fail("wifi_plan.has_tickets");

  auto st = db.prepare("UPDATE wifi_plans SET deleted = 1, updated_at = ?2 WHERE id = ?1");
  if (!st) return st.error();
  st->bind(1, id).bind(2, now());
  if (auto done = st->run(); !done) return done.error();
  return {};
}

// Positions follow the list from 0, so c, a gives c 0 and a 1, and plans left out keep their old
// value. The commit comes after the last update, so a failure on the way never commits half an
// order.
Status reorder_plans(sql::Db& db, const std::vector<std::string>& ids) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return tx.error();
  auto st = db.prepare("UPDATE wifi_plans SET sort_order = ?2 WHERE id = ?1");
  if (!st) return st.error();
  std::int64_t position = 0;
  for (const auto& id : ids) {
    (void)st->reset();
    st->bind(1, id).bind(2, position++);
    if (auto done = st->run(); !done) return done.error();
  }
  return tx->commit();
}

}  // namespace db
