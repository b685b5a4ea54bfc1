// JSON forms of the voucher and sales-figure records.
#include "records/tickets.hpp"

namespace records {

namespace {

using json::opt;

}  // namespace

// Turns voucher and sales records into JSON and works out a voucher's time and data allowances.
// The writers fill an object member by member, and the order of the assignments is the order of
// the output, except in PortalTicket::to_value, whose SortedJson orders members by name. Nested
// records go through their own writers: LedgerReport calls those of its totals, groups, days and
// rows, while groups and days share ReportTotals::put_inline so that the five sums have the same
// names everywhere.
Json Ticket::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["code"] = code;
  j["plan_id"] = plan_id;
  j["plan_name"] = opt(plan_name);
  j["package_id"] = opt(package_id);
  j["status"] = status;
  j["duration_minutes"] = duration_minutes;
  j["data_mb"] = opt(data_mb);
  j["max_devices"] = max_devices;
  j["down_kbps"] = opt(down_kbps);
  j["up_kbps"] = opt(up_kbps);
  j["price_minor"] = price_minor;
  j["expires_in_hours"] = opt(expires_in_hours);
  j["created_at"] = created_at;
  j["sold_at"] = opt(sold_at);
  j["expires_at"] = opt(expires_at);
  j["used_at"] = opt(used_at);
  j["use_count"] = use_count;
  j["used_bytes"] = used_bytes;
  j["payment_method"] = opt(payment_method);
  j["member_id"] = opt(member_id);
  j["member_name"] = opt(member_name);
  j["member_sale"] = member_sale;
  return j;
}

// An empty list gives an empty array, not null.
Json to_json(const std::vector<Ticket>& tickets) {
  Json out = Json::array();
  for (const auto& t : tickets) out.push_back(t.to_json());
  return out;
}

std::optional<std::int64_t> total_secs(std::int64_t duration_minutes) {
  std::int64_t secs = 0;
  // The builtin returns true when the product does not fit, and the test then stops before looking
  // at the wrapped value in secs. 90 minutes give 5400; 0 and -5 give none.
  if (__builtin_mul_overflow(duration_minutes, std::int64_t{60}, &secs) || secs <= 0) return std::nullopt;
  return secs;
}

std::optional<std::int64_t> total_bytes(const std::optional<std::int64_t>& data_mb) {
  if (!data_mb) return std::nullopt;
  std::int64_t bytes = 0;
  // Only a product that does not fit is refused, so an allowance of 0 stays 0 and does not become
  // none: 500 gives 500,000,000.
  if (__builtin_mul_overflow(*data_mb, std::int64_t{1'000'000}, &bytes)) return std::nullopt;
  return bytes;
}

Json PackageTickets::to_json() const {
  Json j = Json::object();
  j["package_id"] = package_id;
  // The qualified name is needed: inside the class, the member to_json hides the free function
  // that takes a list.
  j["tickets"] = records::to_json(tickets);
  return j;
}

SortedJson PortalTicket::to_value() const {
  SortedJson j = SortedJson::object();
  j["ticket_id"] = ticket_id;
  // Both arms of the conditional need one type, so value and null are each wrapped in SortedJson.
  // The member stays in the document as null when there is no hash.
  j["code_hash"] = code_hash ? SortedJson(*code_hash) : SortedJson(nullptr);
  j["duration_minutes"] = duration_minutes;
  j["data_mb"] = data_mb ? SortedJson(*data_mb) : SortedJson(nullptr);
  j["max_devices"] = max_devices;
  j["down_kbps"] = down_kbps ? SortedJson(*down_kbps) : SortedJson(nullptr);
  j["up_kbps"] = up_kbps ? SortedJson(*up_kbps) : SortedJson(nullptr);
  j["expires_at"] = expires_at ? SortedJson(*expires_at) : SortedJson(nullptr);
  j["used_at"] = used_at ? SortedJson(*used_at) : SortedJson(nullptr);
  j["code_login_allowed"] = code_login_allowed;
  return j;
}

// Call it after the record's own members are set, so that they come first. A member of the same
// name already in `out` would be overwritten.
void ReportTotals::put_inline(Json& out) const {
  out["sales_minor"] = sales_minor;
  out["sales_count"] = sales_count;
  out["refunds_minor"] = refunds_minor;
  out["refunds_count"] = refunds_count;
  out["net_minor"] = net_minor;
}

Json ReportTotals::to_json() const {
  Json j = Json::object();
  put_inline(j);
  return j;
}

Json ReportGroup::to_json() const {
  Json j = Json::object();
  j["key"] = key;
  j["label"] = opt(label);
  // The sums lie flat beside key and label, whereas LedgerReport nests its own under "totals".
  totals.put_inline(j);
  return j;
}

Json ReportDay::to_json() const {
  Json j = Json::object();
  j["day_start"] = day_start;
  totals.put_inline(j);
  return j;
}

Json LedgerEntry::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["kind"] = kind;
  j["ticket_id"] = opt(ticket_id);
  j["plan_id"] = opt(plan_id);
  j["plan_name"] = opt(plan_name);
  j["member_id"] = opt(member_id);
  j["member_name"] = opt(member_name);
  j["payment_method_id"] = opt(payment_method_id);
  j["payment_method_name"] = opt(payment_method_name);
  j["amount_minor"] = amount_minor;
  j["reverses_id"] = opt(reverses_id);
  j["created_at"] = created_at;
  return j;
}

Json LedgerReport::to_json() const {
  Json j = Json::object();
  j["totals"] = totals.to_json();
  // Starting from Json::array() makes a report without payment methods answer with an empty array
  // instead of null; the three lists below do the same.
  Json methods = Json::array();
  for (const auto& g : by_payment_method) methods.push_back(g.to_json());
  j["by_payment_method"] = std::move(methods);
  Json plans = Json::array();
  for (const auto& g : by_plan) plans.push_back(g.to_json());
  j["by_plan"] = std::move(plans);
  Json days = Json::array();
  for (const auto& d : by_day) days.push_back(d.to_json());
  j["by_day"] = std::move(days);
  Json entries = Json::array();
  for (const auto& r : rows) entries.push_back(r.to_json());
  j["rows"] = std::move(entries);
  return j;
}

Json Kpis::to_json() const {
  Json j = Json::object();
  j["today_sold_count"] = today_sold_count;
  j["today_revenue_minor"] = today_revenue_minor;
  j["month_sold_count"] = month_sold_count;
  j["month_revenue_minor"] = month_revenue_minor;
  j["active_count"] = active_count;
  j["active_in_use_count"] = active_in_use_count;
  j["stock_count"] = stock_count;
  return j;
}

}  // namespace records
