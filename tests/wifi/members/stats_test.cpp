// Member statistics as pure functions: the counters, each member's package and its remainder, the reading of the
// gateway's session objects, and the start of the calendar month across clock changes.
#include "wifi/member_stats.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "wifi/business_day.hpp"

namespace {

using records::Member;
using records::PackageRemaining;
using records::Ticket;

constexpr std::int64_t k_now = 1'700'000'000;

Member member(const std::string& id, bool active = true, std::int64_t created_at = 0) {
  Member m;
  m.id = id;
  m.username = id;
  m.active = active;
  m.created_at = created_at;
  return m;
}

// An open member ticket; `used_minutes_ago` set means in use since then.
Ticket ticket(const std::string& member_id, std::int64_t duration_minutes, std::optional<std::int64_t> used_minutes_ago,
              std::optional<std::int64_t> expires_at = std::nullopt, const std::string& id = "") {
  Ticket t;
  t.id = id.empty() ? member_id + "-" + std::to_string(duration_minutes) : id;
  t.status = "active";
  t.member_id = member_id;
  t.duration_minutes = duration_minutes;
  t.sold_at = k_now - 100000;
  if (used_minutes_ago) t.used_at = k_now - *used_minutes_ago * 60;
  t.expires_at = expires_at;
  return t;
}

class Overview : public ::testing::Test {
 protected:
  records::MembersOverview run(std::int64_t now = k_now) {
    return member_stats::overview({members, tickets, last_use, online, month_start, now});
  }
  std::optional<PackageRemaining> package_of(const std::string& id, std::int64_t now = k_now) {
    auto o = run(now);
    return o.extras.at(id).package;
  }

  std::vector<Member> members;
  std::vector<Ticket> tickets;
  std::map<std::string, std::int64_t> last_use;
  std::unordered_set<std::string> online;
  std::int64_t month_start = k_now - 86400;
};

TEST_F(Overview, CountsEveryMemberOnceAndGivesEachAnEntry) {
  members = {member("a", true, month_start - 1), member("b", false, month_start), member("c", true, k_now)};
  online = {"b", "ghost"};  // an inactive member can be online; an unknown id counts for nobody
  last_use = {{"a", 1234}, {"ghost", 99}};
  tickets = {ticket("c", 60, std::nullopt), ticket("ghost", 60, std::nullopt)};
  auto o = run();
  EXPECT_EQ(o.counts, (records::MemberCounts{2, 1, 1, 2, 1}));
  ASSERT_EQ(o.extras.size(), 3u);
  EXPECT_EQ(o.extras.at("a"), (records::MemberActivity{false, 1234, std::nullopt}));
  EXPECT_EQ(o.extras.at("b"), (records::MemberActivity{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(o.extras.at("c").package, (PackageRemaining{3600, 0}));
  EXPECT_EQ(o.sessions, records::SessionsState::ok);
}

TEST_F(Overview, ThePackageRemainderFollowsTheChosenVoucher) {
  struct Case {
    const char* what;
    std::vector<Ticket> tickets;
    std::int64_t now;
    std::optional<PackageRemaining> want;
  } cases[] = {
      {"no voucher", {}, k_now, std::nullopt},
      {"in use 20 of 60 minutes", {ticket("m", 60, 20)}, k_now, PackageRemaining{2400, 0}},
      {"in use 70 of 60 minutes: run out", {ticket("m", 60, 70)}, k_now, std::nullopt},
      {"exactly at its end", {ticket("m", 60, 60)}, k_now, std::nullopt},
      {"unused 90 minutes", {ticket("m", 90, std::nullopt)}, k_now, PackageRemaining{5400, 0}},
      {"unused without a duration", {ticket("m", 0, std::nullopt)}, k_now, PackageRemaining{std::nullopt, 0}},
      {"in use without a duration", {ticket("m", 0, 100000)}, k_now, PackageRemaining{std::nullopt, 0}},
      {"unused and past its expiry", {ticket("m", 60, std::nullopt, k_now)}, k_now, std::nullopt},
      {"one in use and two unused",
       {ticket("m", 120, std::nullopt, k_now + 60, "u1"), ticket("m", 60, 10, std::nullopt, "in"),
        ticket("m", 30, std::nullopt, std::nullopt, "u2")},
       k_now,
       PackageRemaining{3000, 2}},
      {"unlimited in use and one more", {ticket("m", 0, 5, std::nullopt, "x"), ticket("m", 60, std::nullopt)}, k_now,
       PackageRemaining{std::nullopt, 1}},
      {"an end too late to add up", {ticket("m", std::numeric_limits<std::int64_t>::max() / 60, 1)}, k_now,
       PackageRemaining{std::numeric_limits<std::int64_t>::max() - k_now, 0}},
      {"a duration too large to multiply", {ticket("m", std::numeric_limits<std::int64_t>::max() / 2, std::nullopt)},
       k_now, PackageRemaining{std::numeric_limits<std::int64_t>::max(), 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    members = {member("m")};
    tickets = c.tickets;
    auto o = run(c.now);
    EXPECT_EQ(o.extras.at("m").package, c.want);
    EXPECT_EQ(o.counts.with_package, c.want ? 1u : 0u);
  }
}

TEST_F(Overview, BetweenEqualVouchersTheEarlierInTheListIsChosen) {
  members = {member("m")};
  // Both unused and never expiring: equal keys. The first has 30 minutes, the second 90.
  tickets = {ticket("m", 30, std::nullopt, std::nullopt, "first"),
             ticket("m", 90, std::nullopt, std::nullopt, "second")};
  EXPECT_EQ(package_of("m"), (PackageRemaining{1800, 1}));
  // The earlier end wins over list order among unused vouchers.
  tickets = {ticket("m", 30, std::nullopt, k_now + 7200, "late"), ticket("m", 90, std::nullopt, k_now + 3600, "soon")};
  EXPECT_EQ(package_of("m"), (PackageRemaining{5400, 1}));
}

TEST(MemberSessions, OnlyAMembersSessionWithATextTicketIdCounts) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {Json{{"member", true}, {"ticket_id", "t1"}}, "t1"},
      {Json{{"member", "true"}, {"ticket_id", "t1"}}, std::nullopt},
      {Json{{"member", false}, {"ticket_id", "t1"}}, std::nullopt},
      {Json{{"member", true}}, std::nullopt},
      {Json{{"member", true}, {"ticket_id", 5}}, std::nullopt},
      {Json{{"ticket_id", "t1"}}, std::nullopt},
      {Json("t1"), std::nullopt},
  };
  for (const auto& [session, want] : cases) {
    SCOPED_TRACE(json::dump(session));
    EXPECT_EQ(member_stats::member_session_ticket(session), want);
  }
  Json list = Json::array();
  for (const auto& [session, want] : cases) list.push_back(session);
  list.push_back(Json{{"member", true}, {"ticket_id", "t2"}});
  EXPECT_EQ(member_stats::live_member_ticket_ids(list), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(member_stats::live_member_ticket_ids(Json{{"sessions", list}}).empty());
}

TEST(MonthStart, IsLocalMidnightOfTheFirstDayAcrossClockChanges) {
  using business_day::find_zone;
  struct Case {
    const char* zone;
    std::int64_t now;
    std::int64_t want;
  } cases[] = {
      {"Europe/Berlin", 1710504000 /* 2024-03-15 12:00 UTC */, 1709247600 /* 2024-02-29 23:00 UTC */},
      {"Europe/Berlin", 1709247600, 1709247600},      // the instant itself belongs to its month
      {"Europe/Berlin", 1709247599, 1706742000},      // one second earlier: February
      {"America/Havana", 1605000000, 1604203200},     // midnight repeated: the earlier instant
      {"America/Asuncion", 1508000000, 0},            // midnight skipped on 2017-10-01
      {"", 1710504000, 1709251200},                   // no zone: UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now));
    auto zone = find_zone(c.zone);
    if (*c.zone != '\0') {
      ASSERT_NE(zone, nullptr);
    }
    EXPECT_EQ(member_stats::month_start(c.now, zone), c.want);
  }
}

}  // namespace
