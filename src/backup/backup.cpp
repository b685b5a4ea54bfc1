// The counts of a database, one statement each.
#include "backup/backup.hpp"

namespace backup {

namespace {
Result<std::int64_t> count(sql::Db& db, std::string_view statement) {
  auto v = sql::query_i64(db, statement);
  if (!v) return v.error();
  return v->value_or(0);
}
}  // namespace

Json Counts::to_json() const {
  Json j = Json::object();
  j["members"] = members;
  j["vouchers"] = vouchers;
  j["ledger_rows"] = ledger_rows;
  j["ledger_total_minor"] = ledger_total_minor;
  return j;
}

Result<Counts> read_counts(sql::Db& db) {
  Counts c;
  auto members = count(db, "SELECT COUNT(*) FROM members");
  if (!members) return members.error();
  c.members = *members;
  auto vouchers = count(db, "SELECT COUNT(*) FROM tickets");
  if (!vouchers) return vouchers.error();
  c.vouchers = *vouchers;
  auto rows = count(db, "SELECT COUNT(*) FROM wifi_ledger");
  if (!rows) return rows.error();
  c.ledger_rows = *rows;
  auto total = count(db,
                     "SELECT COALESCE(SUM(CASE WHEN kind = 'sale' THEN amount_minor ELSE -amount_minor END), 0) "
                     "FROM wifi_ledger");
  if (!total) return total.error();
  c.ledger_total_minor = *total;
  return c;
}

}  // namespace backup
