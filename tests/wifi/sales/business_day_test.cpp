// Business days in pinned zones: starts on days when clocks go forward or back, the business date around the
// start hour, the report presets and the sales-figure windows.
#include "wifi/business_day.hpp"

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sales_support.hpp"

namespace {

using business_day::Period;
using business_day::Zone;
using sales_support::utc;

// A missing zone is reported as a non-fatal failure and the null is still returned. day_start
// takes a null zone as UTC, so without this check a machine lacking the zone database would show
// only puzzling wrong times.
Zone zone(const char* name) {
  Zone z = business_day::find_zone(name);
  EXPECT_NE(z, nullptr) << name << " is not in the zone database";
  return z;
}

// Builds the date without checking that it exists, so callers must pass real calendar days.
business_day::Date ymd(int y, unsigned m, unsigned d) { return date::year{y} / date::month{m} / date::day{d}; }

// One row per zone, date and start hour. The expected instant is written in UTC, so it does not
// depend on the zone conversion being tested.
struct StartCase {
  const char* zone;
  business_day::Date date;
  std::uint8_t hour;
  std::int64_t start;  // Unix seconds
  const char* why;
};

// A start hour that the clocks skip moves to the next hour that exists, and one that occurs twice
// means its first occurrence. For Berlin on 29 March, 02:00 CET would be 01:00 UTC, the very
// instant the clock shows 03:00 CEST, so the expected start is 01:00 UTC.
TEST(BusinessDayStart, FindsTheFirstExistingStartHourAcrossClockChanges) {
  const std::vector<StartCase> cases = {
      // Europe/Berlin 2026: forward 02:00 CET -> 03:00 CEST on 29 March, back 03:00 CEST -> 02:00 CET on 25 October.
      {"Europe/Berlin", ymd(2026, 6, 15), 2, utc(2026, 6, 15, 0), "summer: 02:00 CEST"},
      {"Europe/Berlin", ymd(2026, 3, 29), 0, utc(2026, 3, 28, 23), "spring day, midnight exists (CET)"},
      {"Europe/Berlin", ymd(2026, 3, 29), 2, utc(2026, 3, 29, 1), "spring day, 02:00 skipped: 03:00 CEST"},
      {"Europe/Berlin", ymd(2026, 3, 29), 23, utc(2026, 3, 29, 21), "spring day, 23:00 CEST"},
      {"Europe/Berlin", ymd(2026, 10, 25), 0, utc(2026, 10, 24, 22), "autumn day, midnight CEST"},
      {"Europe/Berlin", ymd(2026, 10, 25), 2, utc(2026, 10, 25, 0), "autumn day, 02:00 repeated: the first (CEST)"},
      {"Europe/Berlin", ymd(2026, 10, 25), 23, utc(2026, 10, 25, 22), "autumn day, 23:00 CET"},
      // America/New_York 2026: forward 02:00 EST -> 03:00 EDT on 8 March, back 02:00 EDT -> 01:00 EST on 1 November.
      {"America/New_York", ymd(2026, 3, 8), 0, utc(2026, 3, 8, 5), "spring day, midnight EST"},
      {"America/New_York", ymd(2026, 3, 8), 2, utc(2026, 3, 8, 7), "spring day, 02:00 skipped: 03:00 EDT"},
      {"America/New_York", ymd(2026, 3, 8), 23, utc(2026, 3, 9, 3), "spring day, 23:00 EDT"},
      {"America/New_York", ymd(2026, 11, 1), 1, utc(2026, 11, 1, 5), "autumn day, 01:00 repeated: the first (EDT)"},
      {"America/New_York", ymd(2026, 11, 1), 2, utc(2026, 11, 1, 7), "autumn day, 02:00 EST exists once"},
      {"America/New_York", ymd(2026, 11, 1), 23, utc(2026, 11, 2, 4), "autumn day, 23:00 EST"},
      // America/Havana goes forward at midnight (00:00 CST -> 01:00 CDT), on 8 March 2026.
      {"America/Havana", ymd(2026, 3, 8), 0, utc(2026, 3, 8, 5), "midnight skipped: 01:00 CDT"},
      {"America/Havana", ymd(2026, 3, 8), 23, utc(2026, 3, 9, 3), "23:00 CDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.why);
    auto start = business_day::first_valid_hour(c.date, c.hour, zone(c.zone));
    // Guards the dereference below; a date without a start ends the whole test, not just this row.
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, c.start);
  }
}

// Any hour over 23 is lowered to 23 instead of running into the next date. In the last check 12:00
// UTC is 14:00 CEST, before 23:00, so the day began on 14 June at 23:00 CEST, which is 21:00 UTC.
TEST(BusinessDayStart, AStartHourAbove23ActsAs23) {
  Zone berlin = zone("Europe/Berlin");
  // Two empty results would compare equal as well, so the check after this one pins an actual
  // instant.
  EXPECT_EQ(business_day::first_valid_hour(ymd(2026, 6, 15), 200, berlin),
            business_day::first_valid_hour(ymd(2026, 6, 15), 23, berlin));
  EXPECT_EQ(business_day::day_start(utc(2026, 6, 15, 12), 255, berlin), utc(2026, 6, 14, 21));
}

struct InstantCase {
  const char* zone;
  std::int64_t instant;
  std::uint8_t hour;
  std::int64_t day_start;
  const char* why;
};

// The result is the latest business-day start that is not after the instant. With start hour 2,
// 23:59 UTC on 24 October is 01:59 CEST on the 25th, so the day is still the one that began at
// 00:00 UTC on the 24th. Both passes through 02:30 that night give one start, because the repeated
// hour must not open a second business day.
TEST(BusinessDayOfAnInstant, BelongsToThePreviousDayBeforeTheStartHour) {
  const std::vector<InstantCase> cases = {
      {"Europe/Berlin", utc(2026, 6, 15, 3, 59), 6, utc(2026, 6, 14, 4), "05:59 CEST with start 6: yesterday"},
      {"Europe/Berlin", utc(2026, 6, 15, 4, 0), 6, utc(2026, 6, 15, 4), "06:00 CEST: today"},
      {"Europe/Berlin", utc(2026, 3, 29, 0, 30), 2, utc(2026, 3, 28, 1), "01:30 CET before the skipped 02:00"},
      {"Europe/Berlin", utc(2026, 3, 29, 1, 0), 2, utc(2026, 3, 29, 1), "03:00 CEST right after the jump"},
      {"Europe/Berlin", utc(2026, 10, 25, 0, 30), 2, utc(2026, 10, 25, 0), "first 02:30 (CEST)"},
      {"Europe/Berlin", utc(2026, 10, 25, 1, 30), 2, utc(2026, 10, 25, 0), "second 02:30 (CET): same day"},
      {"Europe/Berlin", utc(2026, 10, 24, 23, 59), 2, utc(2026, 10, 24, 0), "01:59 CEST: previous day"},
      {"Europe/Berlin", utc(2026, 6, 15, 21, 59), 0, utc(2026, 6, 14, 22), "23:59 CEST with start 0"},
      {"Europe/Berlin", utc(2026, 6, 15, 22, 0), 0, utc(2026, 6, 15, 22), "00:00 CEST with start 0"},
      {"Europe/Berlin", utc(2026, 6, 15, 20, 59), 23, utc(2026, 6, 14, 21), "22:59 CEST with start 23"},
      {"Europe/Berlin", utc(2026, 6, 15, 21, 0), 23, utc(2026, 6, 15, 21), "23:00 CEST with start 23"},
      {"America/New_York", utc(2026, 11, 1, 5, 30), 1, utc(2026, 11, 1, 5), "first 01:30 (EDT)"},
      {"America/New_York", utc(2026, 11, 1, 6, 30), 1, utc(2026, 11, 1, 5), "second 01:30 (EST)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.why);
    EXPECT_EQ(business_day::day_start(c.instant, c.hour, zone(c.zone)), c.day_start);
  }
}

// A null zone is valid input. With start hour 5, 04:59 UTC still belongs to the day that began at
// 05:00 UTC on the 14th, and 05:00 exactly opens the 15th.
TEST(BusinessDayOfAnInstant, WithoutAZoneCountsInUtc) {
  EXPECT_EQ(business_day::day_start(utc(2026, 6, 15, 4, 59), 5, nullptr), utc(2026, 6, 14, 5));
  EXPECT_EQ(business_day::today(utc(2026, 6, 15, 5), 5, nullptr), ymd(2026, 6, 15));
}

// Besides the two integer limits, the third value fits easily in 64 bits but lies more than 100
// million years ahead, beyond the years the date library can hold. Each comes back as it went in,
// with no overflow on the way.
TEST(BusinessDayOfAnInstant, LeavesAnInstantOutsideTheCalendarUnchanged) {
  Zone berlin = zone("Europe/Berlin");
  for (std::int64_t t : {INT64_MAX, INT64_MIN, std::int64_t{4'000'000'000'000'000}}) {
    EXPECT_EQ(business_day::day_start(t, 5, berlin), t);
  }
}

// Checks the calendar date, where the tests above check the starting instant. The last two lines
// use the same instant, 06:00 CEST, with start hours 6 and 0: it is the first second of one
// business day and well inside the other, yet the date is the same.
TEST(BusinessDayToday, IsYesterdayBeforeTheStartHour) {
  Zone berlin = zone("Europe/Berlin");
  EXPECT_EQ(business_day::today(utc(2026, 6, 15, 3, 30), 6, berlin), ymd(2026, 6, 14));  // 05:30 CEST
  EXPECT_EQ(business_day::today(utc(2026, 6, 15, 4, 0), 6, berlin), ymd(2026, 6, 15));   // 06:00 CEST
  EXPECT_EQ(business_day::today(utc(2026, 6, 15, 4, 0), 0, berlin), ymd(2026, 6, 15));
}

// The day-by-day keys of the report must give what day_start gives, instant by instant, across clock changes
// (including a half-hour change) and in any order.
TEST(BusinessDayKeys, AgreeWithDayStartEverywhere) {
  // Holds midnight UTC of the date of each change, not the exact moment; the three days scanned on
  // either side make up for the difference.
  struct ZoneChanges {
    const char* name;
    std::int64_t spring;
    std::int64_t autumn;
  };
  const ZoneChanges zones[] = {
      {"Europe/Berlin", utc(2026, 3, 29), utc(2026, 10, 25)},
      {"America/New_York", utc(2026, 3, 8), utc(2026, 11, 1)},
      {"America/Havana", utc(2026, 3, 8), utc(2026, 11, 1)},
      {"Australia/Lord_Howe", utc(2026, 10, 4), utc(2026, 4, 5)},  // half-hour changes, southern seasons
  };
  // The fixed seed repeats the same random instants on every run with the same standard library,
  // so a failure can be reproduced.
  std::mt19937_64 gen(7);
  for (const auto& zc : zones) {
    Zone z = zone(zc.name);
    // Hour 0 is skipped in Havana in spring, hour 2 is skipped in Berlin and New York, and 23 puts
    // nearly the whole calendar day before the start.
    for (std::uint8_t hour : {0, 2, 23}) {
      SCOPED_TRACE(std::string(zc.name) + " hour " + std::to_string(hour));
      // Newest first, as the report reads, every 10 minutes over three days either side of each change.
      for (std::int64_t change : {zc.autumn, zc.spring}) {
        // One object serves the whole walk, so whatever it may keep from one call must not spoil
        // the answer to the next. Each change gets a fresh one.
        business_day::DayKeys keys(hour, z);
        for (std::int64_t t = change + 3 * 86400; t >= change - 3 * 86400; t -= 600) {
          ASSERT_EQ(keys.day_start(t), business_day::day_start(t, hour, z)) << t;
        }
      }
      // Random jumps over the year replace the steady walk backwards, again on a single object, so
      // the answers cannot depend on neighbouring instants being asked in turn.
      business_day::DayKeys shuffled(hour, z);
      std::uniform_int_distribution<std::int64_t> any(utc(2026, 1, 1), utc(2027, 1, 1));
      for (int i = 0; i < 300; ++i) {
        const std::int64_t t = any(gen);
        ASSERT_EQ(shuffled.day_start(t), business_day::day_start(t, hour, z)) << t;
      }
    }
  }
}

// Both ends of the expected period are inclusive: `to` is the last second before the next business
// day starts.
struct RangeCase {
  const char* preset;
  std::int64_t now;
  std::uint8_t hour;
  Period period;
  const char* why;
};

// Periods are counted in calendar days and each end is then converted on its own, so a clock
// change inside makes them an hour shorter or longer. For last7Days on 30 March, six days back is
// 24 March, 02:00 CET or 01:00 UTC, while the end is one second before 02:00 CEST on the 31st, or
// 00:00 UTC.
TEST(ReportRange, GivesExactPeriodsAcrossClockChanges) {
  const std::int64_t spring = utc(2026, 3, 30, 10);  // Monday 12:00 CEST, the day after the clocks went forward
  const std::int64_t autumn = utc(2026, 10, 26, 12);  // Monday 13:00 CET, the day after the clocks went back
  const std::vector<RangeCase> cases = {
      {"today", spring, 2, {utc(2026, 3, 30, 0), utc(2026, 3, 31, 0) - 1}, "a 24-hour day"},
      {"yesterday", spring, 2, {utc(2026, 3, 29, 1), utc(2026, 3, 30, 0) - 1}, "23 hours: starts at 03:00 CEST"},
      {"last7Days", spring, 2, {utc(2026, 3, 24, 1), utc(2026, 3, 31, 0) - 1}, "seven business days"},
      {"thisMonth", spring, 2, {utc(2026, 3, 1, 1), utc(2026, 3, 31, 0) - 1}, "from the 1st, 02:00 CET"},
      {"last30Days", spring, 2, {utc(2026, 3, 1, 1), utc(2026, 3, 31, 0) - 1}, "30 days back is the 1st"},
      {"last90Days", spring, 2, {utc(2025, 12, 31, 1), utc(2026, 3, 31, 0) - 1}, "back into last year"},
      {"yesterday", autumn, 2, {utc(2026, 10, 25, 0), utc(2026, 10, 26, 1) - 1}, "25 hours: from the first 02:00"},
      {"today", autumn, 0, {utc(2026, 10, 25, 23), utc(2026, 10, 26, 23) - 1}, "midnight CET"},
      {"yesterday", autumn, 0, {utc(2026, 10, 24, 22), utc(2026, 10, 25, 23) - 1}, "midnight CEST to midnight CET"},
      {"today", spring, 23, {utc(2026, 3, 29, 21), utc(2026, 3, 30, 21) - 1}, "before 23:00 today is yesterday"},
      // 1 April, 01:30 CEST, start hour 2: the business date is still 31 March, so this month is March.
      {"thisMonth", utc(2026, 3, 31, 23, 30), 2, {utc(2026, 3, 1, 1), utc(2026, 4, 1, 0) - 1}, "still March"},
      {"today", utc(2026, 3, 31, 23, 30), 2, {utc(2026, 3, 31, 0), utc(2026, 4, 1, 0) - 1}, "still 31 March"},
  };
  Zone berlin = zone("Europe/Berlin");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + ": " + c.why);
    auto p = business_day::report_range(c.preset, c.now, c.hour, berlin);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->from, c.period.from);
    EXPECT_EQ(p->to, c.period.to);
  }
}

// Moves hour by hour across the New York change of 1 November. Since `to` is inclusive, the next
// period must begin exactly one second later; otherwise a sale at the boundary would count twice
// or not at all. The instant asked about must also lie inside today.
TEST(ReportRange, ConsecutivePeriodsNeitherOverlapNorLeaveAGap) {
  Zone ny = zone("America/New_York");
  for (std::int64_t now = utc(2026, 10, 30); now < utc(2026, 11, 4); now += 3600) {
    auto today = business_day::report_range("today", now, 2, ny);
    auto yesterday = business_day::report_range("yesterday", now, 2, ny);
    ASSERT_TRUE(today && yesterday);
    EXPECT_EQ(yesterday->to + 1, today->from) << now;
    EXPECT_LE(today->from, now);
    EXPECT_GE(today->to, now);
  }
}

// Presets match exactly, with no case folding or trimming. The null zone is valid input, so the
// name alone causes the refusal.
TEST(ReportRange, AnUnknownOrMisspelledPresetGivesNoPeriod) {
  for (const char* name : {"Today", "TODAY", "last7days", "", "lastYear", "today "}) {
    EXPECT_FALSE(business_day::report_range(name, utc(2026, 6, 15, 12), 5, nullptr)) << name;
  }
}

// Today is the thirtieth day, so the window opens 29 calendar days earlier. Taking off 29 times
// 86400 seconds would give 00:00 UTC on 1 March, an hour too early, because the clocks went
// forward in between.
TEST(KpiWindow, SpansThirtyBusinessDaysIncludingToday) {
  Zone berlin = zone("Europe/Berlin");
  // 30 March 2026, 12:00 CEST, start hour 2: today began at 02:00 CEST; 29 days earlier is 1 March, 02:00 CET.
  auto [today, month] = business_day::kpi_window(utc(2026, 3, 30, 10), 2, berlin);
  EXPECT_EQ(today, utc(2026, 3, 30, 0));
  EXPECT_EQ(month, utc(2026, 3, 1, 1));
  // Before the start hour the window still belongs to the previous business day.
  auto [early_today, early_month] = business_day::kpi_window(utc(2026, 3, 30, 23, 30), 2, berlin);  // 01:30 on the 31st
  EXPECT_EQ(early_today, utc(2026, 3, 30, 0));
  EXPECT_EQ(early_month, utc(2026, 3, 1, 1));
}

// Three spellings of TZ lead to a zone name: the plain name, one with a leading colon, and a path
// below the zoneinfo directory.
TEST(LocalZone, FollowsTheTzVariable) {
  const char* old = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the text that getenv points to. The
  // pointer itself then serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "America/New_York", 1);
  ASSERT_NE(business_day::local_zone(), nullptr);
  EXPECT_EQ(business_day::local_zone()->name(), "America/New_York");
  ::setenv("TZ", ":Europe/Berlin", 1);
  EXPECT_EQ(business_day::local_zone()->name(), "Europe/Berlin");
  ::setenv("TZ", "/usr/share/zoneinfo/Asia/Tokyo", 1);
  EXPECT_EQ(business_day::local_zone()->name(), "Asia/Tokyo");
  // TZ belongs to the whole process, so later tests would see a leftover value. A variable that
  // was unset is removed again, not set to empty text.
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

}  // namespace
