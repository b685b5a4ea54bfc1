// Business days: the venue's sales day begins at a local start hour (0 to 23; larger values act as 23), so a sale
// after midnight and before that hour belongs to the previous day. Pure functions of a time zone, an instant and
// the start hour; the caller passes the zone (local_zone() in the application, a pinned zone in tests) and the
// current time. No state, no lock, any thread. Nothing here fails: a date whose start hour cannot be found gives 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <date/date.h>
#include <date/tz.h>

namespace business_day {

// A time zone of the system's zone database; nullptr stands for UTC.
using Zone = const date::time_zone*;

// The process's local zone: the zone named by the TZ environment variable when the database knows it (a leading
// ":" and a "/usr/share/zoneinfo/" prefix are allowed), else the system's configured zone, else UTC (nullptr).
Zone local_zone();
// The zone of that name, or nullptr when the database does not know it (tests pin zones with it).
Zone find_zone(std::string_view name);

using Date = date::year_month_day;

// A period in Unix seconds, both ends inclusive.
struct Period {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool operator==(const Period&) const = default;
};

// The start hour as every function uses it: at most 23.
std::uint8_t clamp_hour(std::uint8_t start_hour);

// The business date of `now`: its local date, or the day before while the local hour is below the start hour.
Date today(std::int64_t now, std::uint8_t start_hour, Zone zone);

// The start of business date `d` in Unix seconds: the first instant at which the local clock shows d at hour h,
// trying h..23 and then h-1 down to 0 when the hour does not exist (clocks going forward); the earlier instant
// when the hour is repeated (clocks going back). None when no hour of the day exists.
std::optional<std::int64_t> first_valid_hour(Date d, std::uint8_t start_hour, Zone zone);

// The start of the business day containing `instant`, or 0 when that day has no start; an instant whose date lies
// outside the calendar the zone database supports is returned unchanged.
std::int64_t day_start(std::int64_t instant, std::uint8_t start_hour, Zone zone);

// (start of today's business day, start of the business day 29 days before it): the sales figures' two windows;
// each 0 when the day has no start.
std::pair<std::int64_t, std::int64_t> kpi_window(std::int64_t now, std::uint8_t start_hour, Zone zone);

// The period of a report preset ("today", "yesterday", "last7Days", "thisMonth", "last30Days", "last90Days",
// compared byte for byte), from the start of its first business day to one second before the start of the day
// after its last; `from` 0 and `to` -1 where a start cannot be found. None for any other name.
std::optional<Period> report_range(std::string_view preset, std::int64_t now, std::uint8_t start_hour, Zone zone);

// Assigns business days to a stream of instants cheaply: the zone's offset is looked up again only when an instant
// leaves the span in which the last offset holds, and a day's start only when the business date changes. Gives
// exactly what day_start gives. Not thread-safe; one per report.
class DayKeys {
 public:
  DayKeys(std::uint8_t start_hour, Zone zone) : hour_(clamp_hour(start_hour)), zone_(zone) {}
  std::int64_t day_start(std::int64_t instant);

 private:
  std::uint8_t hour_;
  Zone zone_;
  bool have_span_ = false;
  std::int64_t span_begin_ = 0;
  std::int64_t span_end_ = 0;
  std::int64_t offset_ = 0;
  bool have_day_ = false;
  std::int32_t day_ = 0;  // days since 1970-01-01 of the cached business date
  std::int64_t day_value_ = 0;
};

}  // namespace business_day
