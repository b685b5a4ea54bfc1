// Member statistics as pure functions: the counters, each member's package and its remainder, the reading of the
// gateway's session objects, and the start of the calendar month across clock changes.
#include "wifi/member_stats.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "wifi/business_day.hpp"
#include "wifi/db.hpp"
#include "wifi/member_sales.hpp"
#include "wifi/members.hpp"
#include "wifi/tickets.hpp"

namespace {

using records::Member;
using records::PackageRemaining;
using records::Ticket;

// A fixed time keeps the pure tests independent of the clock, so remainders can be stated as exact
// seconds.
constexpr std::int64_t k_now = 1'700'000'000;

// The default creation time of 0 lies before the fixture's month start, so a member counts as new
// only when a test gives a later time.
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
  // The default id is built from the member and the duration. Two vouchers of one member with the
  // same duration would share it, so such tests must pass ids of their own.
  t.id = id.empty() ? member_id + "-" + std::to_string(duration_minutes) : id;
  t.status = "active";
  t.member_id = member_id;
  t.duration_minutes = duration_minutes;
  // Every voucher gets the same sale time, so the sale can never decide between two of them.
  t.sold_at = k_now - 100000;
  // Minutes become seconds here: 20 minutes ago gives `k_now` - 1200.
  if (used_minutes_ago) t.used_at = k_now - *used_minutes_ago * 60;
  t.expires_at = expires_at;
  return t;
}

// Tests fill the fields below and call `run`, which turns the full records into the narrow rows
// that `overview` takes. No database is involved.
class Overview : public ::testing::Test {
 protected:
  // Both loops keep the order of the lists, which matters because equal vouchers are decided by
  // their place in the list.
  records::MembersOverview run(std::int64_t now = k_now) {
    std::vector<member_stats::MemberRow> member_rows;
    for (const auto& m : members) member_rows.push_back(member_stats::member_row(m));
    std::vector<member_stats::OpenTicket> open;
    for (const auto& t : tickets) open.push_back(member_stats::open_ticket(t));
    return member_stats::overview({member_rows, open, last_use, online, month_start, now});
  }
  // `at` throws for an unknown id, so a member without an entry cannot pass for a member without a
  // package.
  std::optional<PackageRemaining> package_of(const std::string& id, std::int64_t now = k_now) {
    auto o = run(now);
    return o.extras.at(id).package;
  }

  std::vector<Member> members;
  std::vector<Ticket> tickets;
  std::map<std::string, std::int64_t> last_use;
  std::unordered_set<std::string> online;
  // One day before `k_now`, so tests can place members on either side of the start of the month.
  std::int64_t month_start = k_now - 86400;
};

// The counters are active, inactive, online, new this month and with a package. Here a and c are
// active and b is inactive, b alone is online, b and c are new, and only c holds a voucher, which
// gives 2, 1, 1, 2, 1.
TEST_F(Overview, CountsEveryMemberOnceAndGivesEachAnEntry) {
  // a was created one second before the month and b exactly at its start, so the first instant has
  // to count as part of the month.
  members = {member("a", true, month_start - 1), member("b", false, month_start), member("c", true, k_now)};
  online = {"b", "ghost"};  // an inactive member can be online; an unknown id counts for nobody
  last_use = {{"a", 1234}, {"ghost", 99}};
  tickets = {ticket("c", 60, std::nullopt), ticket("ghost", 60, std::nullopt)};
  auto o = run();
  EXPECT_EQ(o.counts, (records::MemberCounts{2, 1, 1, 2, 1}));
  ASSERT_EQ(o.extras.size(), 3u);
  EXPECT_EQ(o.extras.at("a"), (records::MemberActivity{false, 1234, std::nullopt}));
  EXPECT_EQ(o.extras.at("b"), (records::MemberActivity{true, std::nullopt, std::nullopt}));
  // An unused voucher has its full duration left, 60 minutes or 3600 seconds, and no other voucher
  // stands behind it.
  EXPECT_EQ(o.extras.at("c").package, (PackageRemaining{3600, 0}));
  EXPECT_EQ(o.sessions, records::SessionsState::ok);
}

// An id listed twice (the store's key forbids it; a caller's list may not) keeps one entry, which both share, and
// every listing counts.
TEST_F(Overview, AnIdListedTwiceHasOneEntryAndCountsForEachListing) {
  // The two listings of a differ in `active`, so one counts as active and the other as inactive.
  // Online and with a package both reach 2 through a alone, since each listing adds its own.
  members = {member("a"), member("b", false), member("a", false), member("c")};
  online = {"a"};
  last_use = {{"a", 50}, {"c", 70}};
  tickets = {ticket("a", 60, std::nullopt), ticket("a", 30, std::nullopt, std::nullopt, "a2")};
  auto o = run();
  EXPECT_EQ(o.counts, (records::MemberCounts{2, 2, 2, 0, 2}));
  ASSERT_EQ(o.extras.size(), 3u);
  std::vector<std::string> order;
  // The entries keep the order in which ids first appeared, so the second listing of a does not
  // move it behind b.
  for (const auto& [id, activity] : o.extras.entries()) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  // The two unused vouchers are equal in rank, so the first gives 3600 seconds and the second is
  // counted as one more.
  EXPECT_EQ(o.extras.at("a"), (records::MemberActivity{true, 50, PackageRemaining{3600, 1}}));
  EXPECT_EQ(o.extras.at("c"), (records::MemberActivity{false, 70, std::nullopt}));
}

// A voucher in use has its duration less the time since its first use, an unused one its full
// duration, and one without a duration has no number at all.
TEST_F(Overview, ThePackageRemainderFollowsTheChosenVoucher) {
  // A remainder of exactly 0 means no package, and so does an expiry equal to now. With 10 of 60
  // minutes used, the voucher in use is chosen with 3000 seconds left, although an unused one
  // expires in 60 seconds. In the last two cases a sum or product that would overflow stops at the
  // largest 64-bit value, so a huge duration never turns negative.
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
    // The counter must agree with the entry: a member whose vouchers have all run out does not
    // count as having a package.
    EXPECT_EQ(o.counts.with_package, c.want ? 1u : 0u);
  }
}

TEST_F(Overview, BetweenEqualVouchersTheEarlierInTheListIsChosen) {
  members = {member("m")};
  // Both unused and never expiring: equal keys. The first has 30 minutes, the second 90.
  tickets = {ticket("m", 30, std::nullopt, std::nullopt, "first"),
             ticket("m", 90, std::nullopt, std::nullopt, "second")};
  // The first voucher's 30 minutes give 1800 seconds. Choosing the second would give 5400.
  EXPECT_EQ(package_of("m"), (PackageRemaining{1800, 1}));
  // The earlier end wins over list order among unused vouchers.
  tickets = {ticket("m", 30, std::nullopt, k_now + 7200, "late"), ticket("m", 90, std::nullopt, k_now + 3600, "soon")};
  // The chosen voucher expires in 3600 seconds but reports its 90 minutes as 5400. The expiry
  // decides the rank of an unused voucher and whether it still counts, and does not shorten the
  // remainder.
  EXPECT_EQ(package_of("m"), (PackageRemaining{5400, 1}));
}

// The overview's own narrow reads against the full records the rest of the desk reads, on one store holding
// every kind of voucher a member can have: the same answer, member by member.
class OverviewReads : public ::testing::Test {
 protected:
  // Each test gets its own in-memory database with the schema in place. A fatal failure in SetUp
  // keeps GoogleTest from running the test body on a database that is not ready.
  void SetUp() override {
    auto opened = sql::Db::open_memory();
    ASSERT_TRUE(opened);
    db_ = std::move(*opened);
    ASSERT_TRUE(db::init_schema(db_));
  }
  // GoogleTest's fatal assertions need a function returning void. A failure here ends only this
  // helper and not the calling test, which goes on with its next line.
  void exec(const std::string& text) {
    auto ok = db_.exec(text);
    ASSERT_TRUE(ok) << ok.error().key;
  }
  sql::Db db_;
};

TEST_F(OverviewReads, GiveTheSameOverviewAsTheFullRecords) {
  // The real clock is needed, because `db::members_open_tickets` takes no time and judges expiries
  // by itself.
  const std::int64_t now = db::now();
  const std::string n = std::to_string(now);
  exec("INSERT INTO wifi_plans (id, name, created_at, updated_at) VALUES ('p', 'Hour', 1, 1);"
       "INSERT INTO members (id, username, password_hash, full_name, active, created_at, updated_at) VALUES "
       "('ma', 'a', 'h', 'Zed', 1, 5, 5), ('mb', 'b', 'h', 'Amy', 0, " + n + ", 5), ('mc', 'c', 'h', '', 1, 7, 7),"
       "('md', 'd', 'h', 'Dee', 1, 9, 9);");
  // ma: in use with time left, an unused one with an expiry, an unused one without; a cancelled, a used and an
  // unsold one that never count. mb: only an unused voucher whose expiry has passed (the sweep takes it). mc: in
  // use with its time up, and one without a duration. md: nothing.
  exec("INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, used_at, expires_at, "
       "member_id, member_sale) VALUES "
       "('a1', 'C1', 'p', 'active', 60, 1, 10, " + std::to_string(now - 600) + ", NULL, 'ma', 1),"
       "('a2', 'C2', 'p', 'active', 30, 1, 11, NULL, " + std::to_string(now + 7200) + ", 'ma', 1),"
       "('a3', 'C3', 'p', 'inactive', 90, 1, 12, NULL, NULL, 'ma', 1),"
       "('a4', 'C4', 'p', 'cancelled', 60, 1, 13, NULL, NULL, 'ma', 1),"
       "('a5', 'C5', 'p', 'used', 60, 1, 14, 20, NULL, 'ma', 1),"
       "('a6', 'C6', 'p', 'pending', 60, 1, NULL, NULL, NULL, 'ma', 1),"
       "('b1', 'C7', 'p', 'active', 60, 1, 15, NULL, " + std::to_string(now - 1) + ", 'mb', 1),"
       "('c1', 'C8', 'p', 'active', 10, 1, 16, " + std::to_string(now - 3600) + ", NULL, 'mc', 1),"
       "('c2', 'C9', 'p', 'active', 0, 1, 17, " + std::to_string(now - 50) + ", NULL, 'mc', 1),"
       "('x1', 'CA', 'p', 'active', 60, 1, 18, NULL, NULL, NULL, 0);"
       "UPDATE tickets SET last_used_at = used_at WHERE used_at IS NOT NULL;");
  auto last_use = db::member_last_use(db_);
  ASSERT_TRUE(last_use);
  const std::unordered_set<std::string> online = {"mc"};
  // The month starts a day ago. Only mb was created after that, as the other members have creation
  // times of a few seconds.
  const std::int64_t month = now - 86400;

  // The narrow reads run before the full ones, so they cannot profit from a status that the full
  // reads may write to the lapsed voucher.
  auto narrow_members = member_stats::read_members(db_);
  auto narrow_open = member_stats::read_open_tickets(db_);
  ASSERT_TRUE(narrow_members) << narrow_members.error().key;
  ASSERT_TRUE(narrow_open) << narrow_open.error().key;
  const auto narrow = member_stats::overview({*narrow_members, *narrow_open, *last_use, online, month, now});

  // This list has to contain inactive members too, because mb is the one inactive member in the
  // expected counters.
  auto full_members = members::list(db_, std::nullopt, true);
  auto full_open = db::members_open_tickets(db_);
  ASSERT_TRUE(full_members && full_open);
  std::vector<member_stats::MemberRow> member_rows;
  for (const auto& m : *full_members) member_rows.push_back(member_stats::member_row(m));
  std::vector<member_stats::OpenTicket> open;
  for (const auto& t : *full_open) open.push_back(member_stats::open_ticket(t));
  const auto full = member_stats::overview({member_rows, open, *last_use, online, month, now});

  EXPECT_EQ(narrow.counts, full.counts);
  // The activities compare by id, so the two member lists may come in different orders.
  EXPECT_EQ(narrow.extras, full.extras);
  // And what that answer is, so that both cannot be wrong together.
  EXPECT_EQ(narrow.counts, (records::MemberCounts{3, 1, 1, 1, 2}));
  // a1 has used 600 of its 3600 seconds, which leaves 3000. The two more are a2 and a3, so a
  // voucher with the status "inactive" counts as open as well.
  EXPECT_EQ(narrow.extras.at("ma").package, (PackageRemaining{3000, 2}));
  // A voucher that has lapsed leaves the member without a package, but the member keeps an entry.
  EXPECT_EQ(narrow.extras.at("mb").package, std::nullopt);
  // c1 had 10 minutes and was first used an hour ago, so it is neither chosen nor counted as one
  // more. c2 has no duration and therefore no remainder to state.
  EXPECT_EQ(narrow.extras.at("mc").package, (PackageRemaining{std::nullopt, 0}));
  EXPECT_EQ(narrow.extras.at("md"), (records::MemberActivity{false, std::nullopt, std::nullopt}));
}

// The overview the command reads in one pass over the members' vouchers against the separate reads of the open
// vouchers and the last-use map joined by `overview`: per member, in the counters and in the reply's text.
TEST_F(OverviewReads, OnePassGivesTheAnswerAndTheReplyOfTheSeparateReads) {
  // Taken once and handed to both ways of reading, so a second that passes between them cannot
  // change a remainder.
  const std::int64_t now = db::now();
  // Gives a time relative to now as text for the SQL below; negative offsets lie in the past.
  const auto at = [&](std::int64_t offset) { return std::to_string(now + offset); };
  exec("INSERT INTO wifi_plans (id, name, created_at, updated_at) VALUES ('p', 'Hour', 1, 1);");
  // Many members, so that the reply's order is not trivial: each third holds an unused voucher, each fifth one in
  // use with a last use, each seventh one used up long ago whose last use still counts; the rest have nothing.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 300) "
       "INSERT INTO members (id, username, password_hash, active, created_at, updated_at) "
       "SELECT 'g' || i, 'g' || i, 'h', i % 4 != 0, " + at(-86400 * 40) + " + i * 9000, 1 FROM n;"
       "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, used_at, "
       "last_used_at, expires_at, member_id, member_sale) "
       "SELECT 'u' || id, 'U' || id, 'p', 'active', 60, 1, 10, NULL, NULL, NULL, id, 1 FROM members "
       "WHERE substr(id, 2) % 3 = 0;"
       "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, used_at, "
       "last_used_at, expires_at, member_id, member_sale) "
       "SELECT 'i' || id, 'I' || id, 'p', 'active', 90, 1, 10, " + at(-1200) + ", " + at(-60) + " - substr(id, 2), "
       "NULL, id, 1 FROM members WHERE substr(id, 2) % 5 = 0;"
       "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, used_at, "
       "last_used_at, expires_at, member_id, member_sale) "
       "SELECT 'x' || id, 'X' || id, 'p', 'used', 60, 1, 10, 100, 200 + substr(id, 2), NULL, id, 1 FROM members "
       "WHERE substr(id, 2) % 7 = 0;");
  // Each case becomes a member of its own with the listed vouchers and the answer worked out by
  // hand, so an error shared by both ways of reading still shows.
  struct Case {
    const char* what;
    const char* member;
    std::string tickets;  // rows of (id, status, duration, sold_at, used_at, last_used_at, expires_at)
    std::optional<records::PackageRemaining> package;
    std::optional<std::int64_t> last_used_at;
  };
  // The last use is the latest over all of a member's vouchers, whatever their status: in "c-gone"
  // the cancelled one supplies it. Where a voucher has no last use, its first use stands in, so
  // "c-several" expects now - 600 although its `last_used_at` values are NULL.
  const Case cases[] = {
      {"no vouchers", "c-none", "", std::nullopt, std::nullopt},
      {"in use, unused with an expiry and unused without: the one in use, two more", "c-several",
       "('s1', 'active', 120, 10, NULL, NULL, " + at(7200) + "), ('s2', 'active', 60, 10, " + at(-600) + ", NULL, NULL),"
       "('s3', 'active', 30, 10, NULL, NULL, NULL)",
       records::PackageRemaining{3000, 2}, now - 600},
      {"equal unused vouchers: the earlier one", "c-tie",
       "('t1', 'active', 30, 10, NULL, NULL, NULL), ('t2', 'active', 90, 10, NULL, NULL, NULL)",
       records::PackageRemaining{1800, 1}, std::nullopt},
      {"equal vouchers in use: the earlier one", "c-tie-in-use",
       "('w1', 'active', 0, 10, " + at(-50) + ", NULL, NULL), ('w2', 'inactive', 0, 10, " + at(-40) + ", NULL, NULL)",
       records::PackageRemaining{std::nullopt, 1}, now - 40},
      {"time up, past its expiry, cancelled, unsold: none, the latest use of all", "c-gone",
       "('r1', 'active', 10, 10, " + at(-3600) + ", " + at(-3000) + ", NULL),"
       "('r2', 'active', 60, 10, NULL, NULL, " + at(-1) + "), ('r3', 'cancelled', 60, 10, NULL, " + at(-20) + ", NULL),"
       "('r4', 'pending', 60, NULL, NULL, NULL, NULL)",
       std::nullopt, now - 20},
      {"a used voucher's last use beside an open one's", "c-last",
       "('l1', 'used', 60, 10, 50, " + at(-5) + ", NULL), ('l2', 'active', 45, 10, NULL, NULL, NULL)",
       records::PackageRemaining{2700, 0}, now - 5},
  };
  for (const auto& c : cases) {
    exec(std::string("INSERT INTO members (id, username, password_hash, active, created_at, updated_at) VALUES ('") +
         c.member + "', '" + c.member + "', 'h', 1, 5, 5);");
    // An empty VALUES list is not valid SQL, so a case without vouchers stops after its member has
    // been added.
    if (c.tickets.empty()) continue;
    // SQLite names the columns of a VALUES list column1, column2 and so on, in the order given in
    // the case. The code is built from the voucher's id, which keeps it distinct as long as the
    // ids are.
    exec(std::string("INSERT INTO tickets (id, code, plan_id, status, duration_minutes, sold_at, used_at, "
                     "last_used_at, expires_at, created_at, member_id, member_sale) "
                     "SELECT column1, 'K' || column1, 'p', column2, column3, column4, column5, column6, column7, 1, '") +
         c.member + "', 1 FROM (VALUES " + c.tickets + ");");
  }
  // A voucher of a member the store no longer knows (kept only with the foreign keys off) counts for nobody.
  exec("PRAGMA foreign_keys = OFF;"
       "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, used_at, member_id) "
       "VALUES ('ghost1', 'GH', 'p', 'active', 60, 1, 10, " + at(-60) + ", 'ghost');"
       "PRAGMA foreign_keys = ON;");
  // c-tie and g15 exist and ghost does not, so two members are expected to be online.
  const std::unordered_set<std::string> online = {"c-tie", "g15", "ghost"};
  // The g members are created 9000 seconds apart, starting 40 days ago. 20 days are 192 such
  // steps, so g192 falls exactly on the start of the month and g191 before it, which makes a
  // boundary that the two ways treat differently visible.
  const std::int64_t month = now - 86400 * 20;

  // Members, vouchers and last uses are all read by this one call. The three separate reads after
  // it supply the same data to `overview`.
  auto one_pass = member_stats::read_overview(db_, online, month, now);
  ASSERT_TRUE(one_pass) << one_pass.error().key;
  auto members = member_stats::read_members(db_);
  auto open = member_stats::read_open_tickets(db_);
  auto last_use = db::member_last_use(db_);
  ASSERT_TRUE(members && open && last_use);
  const auto separate = member_stats::overview({*members, *open, *last_use, online, month, now});

  EXPECT_EQ(one_pass->counts, separate.counts);
  EXPECT_EQ(one_pass->extras, separate.extras);
  // Comparing the entries ignores their order, so the text is compared as well: it also fixes the
  // order in which the reply lists the members.
  EXPECT_EQ(json::dump(one_pass->to_json()), json::dump(separate.to_json()));
  // And what that answer is.
  EXPECT_EQ(one_pass->extras.size(), 306u);
  // The 306 entries are the 300 generated members and one for each of the six cases. The ghost
  // voucher adds none, and its id does not count as online either.
  EXPECT_EQ(one_pass->counts.online, 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(one_pass->extras.at(c.member).package, c.package);
    EXPECT_EQ(one_pass->extras.at(c.member).last_used_at, c.last_used_at);
  }
  // 15 is divisible by 3 and by 5, so g15 has an unused voucher and one in use. The latter has 90
  // minutes, or 5400 seconds, less 1200 used, which leaves 4200. Its last use is 60 + 15 seconds
  // ago.
  EXPECT_EQ(one_pass->extras.at("g15"), (records::MemberActivity{true, now - 75, PackageRemaining{4200, 1}}));
  // 14 is divisible by 7 only, so the single voucher is used up. It gives no package, but its last
  // use, 200 + 14, remains.
  EXPECT_EQ(one_pass->extras.at("g14"), (records::MemberActivity{false, 214, std::nullopt}));
  // A member without vouchers still has an entry, with every value at its default.
  EXPECT_EQ(one_pass->extras.at("g1"), (records::MemberActivity{false, std::nullopt, std::nullopt}));
}

// SQLite keeps a text that is not a number as text even in an integer column, so these inserts
// succeed. The readers must report such a value and not take it for 0.
TEST_F(OverviewReads, AStoredValueOfTheWrongKindIsAnErrorNamingTheColumn) {
  exec("INSERT INTO members (id, username, password_hash, active, created_at, updated_at) VALUES "
       "('m', 'm', 'h', 1, 'yesterday', 1);"
       "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, member_id) VALUES "
       "('t', 'C', 'p', 'active', 'sixty', 1, 10, 'm');");
  auto read_members = member_stats::read_members(db_);
  ASSERT_FALSE(read_members);
  EXPECT_NE(read_members.error().key.find("created_at"), std::string::npos) << read_members.error().key;
  // The unreadable member row does not get in the way here: the vouchers are read on their own,
  // and the error names the voucher's column.
  auto open = member_stats::read_open_tickets(db_);
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().key.find("duration_minutes"), std::string::npos) << open.error().key;
}

// The member row is valid this time, so the one-pass read gets as far as the voucher and has to
// name the voucher's column itself.
TEST_F(OverviewReads, TheOnePassNamesAVoucherColumnOfTheWrongKind) {
  exec("INSERT INTO members (id, username, password_hash, active, created_at, updated_at) VALUES "
       "('m', 'm', 'h', 1, 1, 1);"
       "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, created_at, sold_at, member_id) VALUES "
       "('t', 'C', 'p', 'active', 'sixty', 1, 10, 'm');");
  auto one_pass = member_stats::read_overview(db_, {}, 0, db::now());
  ASSERT_FALSE(one_pass);
  EXPECT_NE(one_pass.error().key.find("duration_minutes"), std::string::npos) << one_pass.error().key;
}

// The types are checked strictly: the text "true" does not count as the boolean, and a numeric
// ticket id is not turned into text. An element that is not an object is passed over without an
// error.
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
  // All the cases go into one list with a second valid session at the end, so the result shows
  // that unsuitable sessions in between do not stop the reading and that the order is kept.
  Json list = Json::array();
  for (const auto& [session, want] : cases) list.push_back(session);
  list.push_back(Json{{"member", true}, {"ticket_id", "t2"}});
  EXPECT_EQ(member_stats::live_member_ticket_ids(list), (std::vector<std::string>{"t1", "t2"}));
  // The function expects the array itself. An object that wraps the same list gives no ids.
  EXPECT_TRUE(member_stats::live_member_ticket_ids(Json{{"sessions", list}}).empty());
}

// The start of the month is a local midnight expressed in UTC seconds, so in Berlin in winter it
// lies one hour before the UTC midnight.
TEST(MonthStart, IsLocalMidnightOfTheFirstDayAcrossClockChanges) {
  using business_day::find_zone;
  // In Havana the clocks went back on 2020-11-01 and midnight came twice, an hour apart; the
  // earlier one is expected, so members created in the repeated hour count as new. Where the
  // midnight does not exist, as in Asuncion, the answer is 0 and not the nearest valid time.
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
    // Only a named zone has to be found. Without this check, missing zone data would hand a null
    // zone to `month_start`, which then works in UTC, and the failure would look like a wrong
    // calculation.
    if (*c.zone != '\0') {
      ASSERT_NE(zone, nullptr);
    }
    EXPECT_EQ(member_stats::month_start(c.now, zone), c.want);
  }
}

}  // namespace
