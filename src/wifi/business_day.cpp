// Business days over the system's zone database (Howard Hinnant's tz library reading /usr/share/zoneinfo).
// The library reports its own failures by exceptions; they are caught here and the zone then acts as UTC.
#include "wifi/business_day.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

namespace business_day {

namespace {

using std::chrono::hours;
using std::chrono::seconds;

constexpr std::int64_t k_day = 86400;

// Instants whose local date could leave the calendar the date library represents (years -32767 to 32767) are
// not converted. Two days of margin cover every zone offset.
constexpr std::int64_t days_of(date::year_month_day d) {
  return static_cast<std::int64_t>(date::sys_days{d}.time_since_epoch().count());
}
constexpr std::int64_t k_min_instant = days_of(date::year{-32767} / 1 / 1) * k_day + 2 * k_day;
constexpr std::int64_t k_max_instant = days_of(date::year{32767} / 12 / 31) * k_day - 2 * k_day;

bool in_range(std::int64_t instant) { return instant >= k_min_instant && instant <= k_max_instant; }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The offset in force at `instant` and the span [begin, end) over which it holds.
struct Offset {
  std::int64_t offset = 0;
  std::int64_t begin = INT64_MIN;
  std::int64_t end = INT64_MAX;
};

Offset offset_at(std::int64_t instant, Zone zone) {
  if (zone == nullptr) return {};
  try {
    const auto info = zone->get_info(date::sys_seconds{seconds{instant}});
    return {info.offset.count(), info.begin.time_since_epoch().count(), info.end.time_since_epoch().count()};
  } catch (...) {
    return {};
  }
}

// The instant at which the local clock shows `local` (seconds since 1970-01-01 00:00 local), the earlier one when
// it shows it twice; none when it never does.
std::optional<std::int64_t> instant_of_local(std::int64_t local, Zone zone) {
  if (zone == nullptr) return local;
  try {
    const auto info = zone->get_info(date::local_seconds{seconds{local}});
    switch (info.result) {
      case date::local_info::unique:
      case date::local_info::ambiguous:
        // For a repeated hour `first` is the offset before the clocks went back, the larger one: the earlier instant.
        return local - info.first.offset.count();
      case date::local_info::nonexistent:
        return std::nullopt;
    }
  } catch (...) {
  }
  return local;
}

// The business date (days since 1970-01-01) of a local time.
std::int64_t business_days_of_local(std::int64_t local, std::uint8_t hour) {
  std::int64_t days = floor_div(local, k_day);
  const std::int64_t local_hour = (local - days * k_day) / 3600;
  if (local_hour < hour) --days;
  return days;
}

Date date_of_days(std::int64_t days) {
  return Date{date::sys_days{date::days{static_cast<date::days::rep>(days)}}};
}

std::int64_t start_or(std::optional<std::int64_t> start, std::int64_t fallback) { return start ? *start : fallback; }

Zone try_locate(std::string name) {
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

Zone find_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  return try_locate(std::string(name));
}

Zone local_zone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    constexpr std::string_view k_prefix = "/usr/share/zoneinfo/";
    if (name.substr(0, k_prefix.size()) == k_prefix) name.remove_prefix(k_prefix.size());
    if (Zone z = find_zone(name)) return z;
  }
  try {
    return date::current_zone();
  } catch (...) {
    return nullptr;
  }
}

std::uint8_t clamp_hour(std::uint8_t start_hour) { return start_hour > 23 ? std::uint8_t{23} : start_hour; }

Date today(std::int64_t now, std::uint8_t start_hour, Zone zone) {
  const std::uint8_t h = clamp_hour(start_hour);
  if (!in_range(now)) now = now < 0 ? k_min_instant : k_max_instant;
  const std::int64_t local = now + offset_at(now, zone).offset;
  return date_of_days(business_days_of_local(local, h));
}

std::optional<std::int64_t> first_valid_hour(Date d, std::uint8_t start_hour, Zone zone) {
  if (!d.ok()) return std::nullopt;
  const std::uint8_t h = clamp_hour(start_hour);
  const std::int64_t midnight = static_cast<std::int64_t>(date::sys_days{d}.time_since_epoch().count()) * k_day;
  std::array<int, 24> order{};
  std::size_t n = 0;
  for (int k = h; k <= 23; ++k) order[n++] = k;
  for (int k = h - 1; k >= 0; --k) order[n++] = k;
  for (int k : order) {
    if (auto instant = instant_of_local(midnight + std::int64_t{k} * 3600, zone)) return instant;
  }
  return std::nullopt;
}

std::int64_t day_start(std::int64_t instant, std::uint8_t start_hour, Zone zone) {
  if (!in_range(instant)) return instant;
  const std::uint8_t h = clamp_hour(start_hour);
  const std::int64_t local = instant + offset_at(instant, zone).offset;
  return start_or(first_valid_hour(date_of_days(business_days_of_local(local, h)), h, zone), 0);
}

std::pair<std::int64_t, std::int64_t> kpi_window(std::int64_t now, std::uint8_t start_hour, Zone zone) {
  const Date t = today(now, start_hour, zone);
  const Date month_first = Date{date::sys_days{t} - date::days{29}};
  return {start_or(first_valid_hour(t, start_hour, zone), 0),
          start_or(first_valid_hour(month_first, start_hour, zone), 0)};
}

std::optional<Period> report_range(std::string_view preset, std::int64_t now, std::uint8_t start_hour, Zone zone) {
  const Date t = today(now, start_hour, zone);
  const date::sys_days td{t};
  date::sys_days first;
  date::sys_days last = td;
  if (preset == "today") {
    first = td;
  } else if (preset == "yesterday") {
    first = td - date::days{1};
    last = first;
  } else if (preset == "last7Days") {
    first = td - date::days{6};
  } else if (preset == "thisMonth") {
    first = date::sys_days{t.year() / t.month() / 1};
  } else if (preset == "last30Days") {
    first = td - date::days{29};
  } else if (preset == "last90Days") {
    first = td - date::days{89};
  } else {
    return std::nullopt;
  }
  const auto from = first_valid_hour(Date{first}, start_hour, zone);
  const auto next = first_valid_hour(Date{last + date::days{1}}, start_hour, zone);
  return Period{start_or(from, 0), next ? *next - 1 : -1};
}

std::int64_t DayKeys::day_start(std::int64_t instant) {
  if (!in_range(instant)) return instant;
  if (!have_span_ || instant < span_begin_ || instant >= span_end_) {
    const Offset o = offset_at(instant, zone_);
    offset_ = o.offset;
    span_begin_ = o.begin;
    span_end_ = o.end;
    have_span_ = true;
  }
  const std::int64_t days = business_days_of_local(instant + offset_, hour_);
  if (!have_day_ || days != day_) {
    day_ = static_cast<std::int32_t>(days);
    day_value_ = start_or(first_valid_hour(date_of_days(days), hour_, zone_), 0);
    have_day_ = true;
  }
  return day_value_;
}

}  // namespace business_day
