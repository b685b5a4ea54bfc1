// The desk's voucher and sales-figure records: Ticket and PackageTickets (command replies), PortalTicket (what the
// gateway receives for a voucher), and the ledger report with its rows, totals, groups and days, and Kpis. All of
// them are only written. Writers give every field in table order, an absent optional value as null; PortalTicket
// is a generic value whose members sort by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace records {

// One voucher as the front end sees it: the code, the plan values copied at creation, the status and the sale,
// expiry, usage and member fields.
struct Ticket {
  std::string id;
  std::string code;
  std::string plan_id;
  std::optional<std::string> plan_name;
  std::optional<std::string> package_id;
  std::string status;  // "pending", "active", "inactive", "expired", "used", "cancelled"
  std::int64_t duration_minutes = 0;
  std::optional<std::int64_t> data_mb;
  std::int64_t max_devices = 1;
  std::optional<std::int64_t> down_kbps;
  std::optional<std::int64_t> up_kbps;
  std::int64_t price_minor = 0;
  std::optional<std::int64_t> expires_in_hours;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> sold_at;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> used_at;
  std::int64_t use_count = 0;
  std::int64_t used_bytes = 0;
  std::optional<std::string> payment_method;
  std::optional<std::string> member_id;
  std::optional<std::string> member_name;
  bool member_sale = false;

  Json to_json() const;
  bool operator==(const Ticket&) const = default;
};

Json to_json(const std::vector<Ticket>& tickets);

// The time allowance in seconds (`duration_minutes` × 60) when it is above 0 and fits a signed 64-bit integer;
// otherwise none, so that a display never shows a wrapped number.
std::optional<std::int64_t> total_secs(std::int64_t duration_minutes);
// The data allowance in bytes (`data_mb` × 1,000,000, decimal megabytes) when there is one and the product fits a
// signed 64-bit integer; otherwise none.
std::optional<std::int64_t> total_bytes(const std::optional<std::int64_t>& data_mb);

// A new printed package: its id and its tickets in creation order.
struct PackageTickets {
  std::string package_id;
  std::vector<Ticket> tickets;

  Json to_json() const;
};

// A voucher as the gateway's guest portal receives it. The limits are narrowed to the gateway's types when the
// record is built; the code itself never appears, only its hash, and not even that for a member's voucher.
struct PortalTicket {
  std::string ticket_id;
  std::optional<std::string> code_hash;
  std::uint32_t duration_minutes = 0;
  std::optional<std::uint64_t> data_mb;
  std::uint8_t max_devices = 1;
  std::optional<std::uint32_t> down_kbps;
  std::optional<std::uint32_t> up_kbps;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> used_at;
  bool code_login_allowed = true;

  // A generic value with its members sorted by name, for embedding in the documents sent to the gateway.
  SortedJson to_value() const;
  bool operator==(const PortalTicket&) const = default;
};

// The sums of a period (or of a group or day). A "sale" row adds, every other kind subtracts.
struct ReportTotals {
  std::int64_t sales_minor = 0;
  std::int64_t sales_count = 0;
  std::int64_t refunds_minor = 0;
  std::int64_t refunds_count = 0;
  std::int64_t net_minor = 0;

  Json to_json() const;
  // Writes the five members into `out` after whatever it holds (the inline form of groups and days).
  void put_inline(Json& out) const;
  bool operator==(const ReportTotals&) const = default;
};

// A sum per payment method or per plan: `key` the id or "unknown", `label` the current name of the newest row's.
struct ReportGroup {
  std::string key;
  std::optional<std::string> label;
  ReportTotals totals;

  Json to_json() const;
};

// A sum per business day, keyed by the day's start in Unix seconds.
struct ReportDay {
  std::int64_t day_start = 0;
  ReportTotals totals;

  Json to_json() const;
};

// One ledger row with the current names of its plan, member and payment method.
struct LedgerEntry {
  std::string id;
  std::string kind;
  std::optional<std::string> ticket_id;
  std::optional<std::string> plan_id;
  std::optional<std::string> plan_name;
  std::optional<std::string> member_id;
  std::optional<std::string> member_name;
  std::optional<std::string> payment_method_id;
  std::optional<std::string> payment_method_name;
  std::int64_t amount_minor = 0;
  std::optional<std::string> reverses_id;
  std::int64_t created_at = 0;

  Json to_json() const;
};

// The reply of wifi_ledger_report.
struct LedgerReport {
  ReportTotals totals;
  std::vector<ReportGroup> by_payment_method;  // ascending by key (bytes)
  std::vector<ReportGroup> by_plan;            // ascending by key (bytes)
  std::vector<ReportDay> by_day;               // ascending by day_start
  std::vector<LedgerEntry> rows;               // newest first, at most the row limit

  Json to_json() const;
};

// The dashboard counters: the reply of wifi_kpis.
struct Kpis {
  std::int64_t today_sold_count = 0;
  std::int64_t today_revenue_minor = 0;
  std::int64_t month_sold_count = 0;
  std::int64_t month_revenue_minor = 0;
  std::int64_t active_count = 0;
  std::int64_t active_in_use_count = 0;
  std::int64_t stock_count = 0;

  Json to_json() const;
  bool operator==(const Kpis&) const = default;
};

}  // namespace records
