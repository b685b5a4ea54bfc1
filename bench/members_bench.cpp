// Prints what the members screen's two reads cost over a large store: the member list searched with a one-letter
// query, and the members overview without its gateway call (the members' count, the members, one pass over the
// members' vouchers for the packages and the last use, and the statistics), for 10,000 and 100,000 members who each hold an open member
// voucher. Beside each, the same SQL stepped directly with no records built: the difference is the price of the
// records and the joins in memory; and the least SQL that gives the overview's answer. Each figure is the best of
// the runs, wall time and the process's CPU time (on a busy machine the steadier of the two). Run by hand:
// build/bench/members_bench [runs] [--large].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>
#include <string>
#include <system_error>
#include <vector>

#include <time.h>

#include "base/json.hpp"
#include "base/sql.hpp"
#include "base/uuid.hpp"
#include "wifi/db.hpp"
#include "wifi/member_sales.hpp"
#include "wifi/member_stats.hpp"
#include "wifi/members.hpp"
#include "wifi/tickets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class T>
bool check(const Result<T>& r, const char* what) {
  if (!r) std::fprintf(stderr, "%s failed: %s\n", what, r.error().key.c_str());
  return static_cast<bool>(r);
}

double cpu_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The process's CPU time of the best of the runs of the last best_ms: on a busy machine the steadier figure.
double g_cpu_ms = 0;

// The best of `runs` wall timings of fn, which returns false on failure; the best CPU time goes to g_cpu_ms.
template <class F>
double best_ms(int runs, F fn) {
  double best = 1e300;
  double best_cpu = 1e300;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpu_now_ms();
    const auto start = Clock::now();
    if (!fn()) return -1;
    best = std::min(best, ms_since(start));
    best_cpu = std::min(best_cpu, cpu_now_ms() - c0);
  }
  g_cpu_ms = best_cpu;
  return best;
}

// `count` members whose full names begin with one of 18 letters and a vowel (so that "z" finds about one in 18,
// in the full name only), each with
// one open member voucher; one in three of those vouchers is in use, and every member has used the Wi-Fi before.
bool seed(sql::Db& db, std::int64_t count) {
  auto tx = sql::Tx::begin(db);
  if (!check(tx, "begin")) return false;
  if (!check(db.exec("INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, created_at, "
                     "updated_at) VALUES ('p1', 'Hour', 60, 1, 1500, 1, 1)"),
             "plan")) {
    return false;
  }
  // Generated inside the engine: single-row inserts from here would take longer than the figures.
  auto members = db.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
      "INSERT INTO members (id, username, password_hash, full_name, phone, email, active, created_at, updated_at, "
      "username_fold) "
      "SELECT 'm' || i, 'user' || i, 'x', "
      "substr('bcdfghklmnoprstuvz', (i % 18) + 1, 1) || substr('eiouy', (i / 18) % 5 + 1, 1) || ' Guest ' || i, "
      "'555' || i, 'g' || i || '@example.org', (i % 10) != 0, 1700000000 + i, 1700000000 + i, 'user' || i FROM n");
  auto tickets = db.prepare(
      "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, price_minor, created_at, sold_at, "
      "expires_at, used_at, last_used_at, payment_method, member_id, member_sale) "
      "SELECT 't' || substr(id, 2), 'ACD' || (100000 + substr(id, 2)), 'p1', 'active', 60, 1500, created_at, "
      "created_at, strftime('%s', 'now') + 86400, "
      "CASE WHEN substr(id, 2) % 3 = 0 THEN strftime('%s', 'now') - 600 END, strftime('%s', 'now') - 3600, "
      "'cash', id, 1 FROM members");
  if (!check(members, "prepare members") || !check(tickets, "prepare tickets")) return false;
  members->bind(1, count);
  if (!check(members->run(), "members") || !check(tickets->run(), "tickets")) return false;
  return check(tx->commit(), "commit");
}

// Steps a statement to its end, asking of its first eight columns whether they are null, as a reader that builds
// nothing would; with `read` above 0, reading that many columns' values as text instead.
bool step_all(sql::Db& db, const char* sql, const char* bound = nullptr, int read = 0) {
  auto st = db.prepare(sql);
  if (!check(st, sql)) return false;
  if (bound) st->bind(1, bound);
  std::size_t bytes = 0;
  for (;;) {
    auto more = st->step();
    if (!check(more, "step")) return false;
    if (!*more) break;
    if (read > 0) {
      for (int c = 0; c < read; ++c) bytes += st->is_null(c) ? 0 : st->text(c).size();
    } else {
      for (int c = 0; c < 8; ++c) bytes += st->is_null(c) ? 0 : 1;
    }
  }
  return bytes > 0;
}

void run(std::int64_t count, int runs) {
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec) / ("lumivane-members-bench-" + uuid::v4());
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(p, ignored);
    }
  } cleanup{folder};
  auto opened = db::open(folder);
  if (!check(opened, "open")) return;
  sql::Db& db = *opened;
  if (!seed(db, count)) return;

  std::size_t listed = 0;
  const double list_ms = best_ms(runs, [&] {
    auto found = members::list(db, std::string("z"), true);
    listed = found ? found->size() : 0;
    return check(found, "members::list");
  });
  const double list_cpu = g_cpu_ms;
  const double list_sql_ms = best_ms(runs, [&] {
    return step_all(db,
                    "SELECT id, username, full_name, phone, email, note, active, created_at FROM members WHERE "
                    "(username LIKE ?1 OR full_name LIKE ?1 OR phone LIKE ?1 OR email LIKE ?1) "
                    "ORDER BY full_name COLLATE NOCASE, username COLLATE NOCASE",
                    "%z%");
  });
  const double list_sql_cpu = g_cpu_ms;

  const std::int64_t now = db::now();
  const std::int64_t month = member_stats::month_start();
  const char* const sweep_sql =
      "UPDATE tickets SET status = 'expired' "
      "WHERE status = 'active' AND used_at IS NULL AND expires_at IS NOT NULL AND expires_at < ?1";
  const auto sweep = [&] {
    auto st = db.prepare(sweep_sql);
    if (!check(st, "sweep")) return false;
    st->bind(1, now);
    return check(st->run(), "sweep");
  };
  // The overview's own statements (padded to the eight columns step_all looks at): the members, then one pass
  // over the members' vouchers.
  const char* const members_sql = "SELECT id, active, created_at, 1, 1, 1, 1, 1 FROM members";
  const char* const vouchers_sql =
      "SELECT member_id, status, sold_at, duration_minutes, used_at, expires_at, last_used_at, 1 FROM tickets "
      "WHERE member_id IS NOT NULL";
  // The reads the overview made before: the open vouchers, then the last use grouped by member.
  const char* const open_sql =
      "SELECT member_id, duration_minutes, used_at, expires_at, 1, 1, 1, 1 FROM tickets "
      "WHERE member_id IS NOT NULL AND sold_at IS NOT NULL AND status NOT IN ('cancelled', 'expired', 'used')";
  const char* const last_use_sql =
      "SELECT member_id, MAX(COALESCE(last_used_at, used_at)), 1, 1, 1, 1, 1, 1 FROM tickets "
      "WHERE member_id IS NOT NULL AND COALESCE(last_used_at, used_at) IS NOT NULL GROUP BY member_id";
  const std::unordered_set<std::string> online;

  // The whole overview as the command reads it (the gateway left out, nobody online), beside the statements it runs.
  std::size_t n_members = 0;
  const double overview_ms = best_ms(runs, [&] {
    auto o = member_stats::read_overview(db, online, month, now);
    if (!check(o, "overview")) return false;
    n_members = o->extras.size();
    return n_members == static_cast<std::size_t>(count);
  });
  const double overview_cpu = g_cpu_ms;
  const double overview_sql_ms = best_ms(runs, [&] {
    auto counted = sql::query_i64(db, "SELECT count(*) FROM members");
    return check(counted, "count") && sweep() && step_all(db, members_sql) && step_all(db, vouchers_sql);
  });
  const double overview_sql_cpu = g_cpu_ms;
  // The least SQL that gives the overview's answer: the members' three columns it counts by and the raw narrow
  // columns of every member voucher, nothing computed, grouped or sorted.
  const double overview_least_ms = best_ms(runs, [&] {
    return sweep() && step_all(db, members_sql) &&
           step_all(db,
                    "SELECT member_id, status, sold_at, duration_minutes, used_at, expires_at, last_used_at, 1 "
                    "FROM tickets WHERE member_id IS NOT NULL");
  });
  const double overview_least_cpu = g_cpu_ms;
  const double former_sql_ms = best_ms(runs, [&] {
    return sweep() && step_all(db, members_sql) && step_all(db, open_sql) && step_all(db, last_use_sql);
  });
  const double former_sql_cpu = g_cpu_ms;

  // The join alone, over inputs read beforehand in the former way.
  auto all = member_stats::read_members(db);
  auto open = member_stats::read_open_tickets(db);
  auto last_use = db::member_last_use(db);
  if (!check(all, "list") || !check(open, "open tickets") || !check(last_use, "last use")) return;
  (void)best_ms(runs, [&] {
    return member_stats::overview({*all, *open, *last_use, online, month, now}).extras.size() == n_members;
  });
  const double join_cpu = g_cpu_ms;
  // The command's reply: the overview as JSON text, one entry per member.
  const auto whole = member_stats::overview({*all, *open, *last_use, online, month, now});
  std::size_t reply_bytes = 0;
  const double reply_ms = best_ms(runs, [&] {
    reply_bytes = json::dump(whole.to_json()).size();
    return reply_bytes > 0;
  });

  std::printf("%7lld members  list \"z\" (%6zu found): %8.2f ms (cpu %8.2f)   same SQL: %8.2f ms (cpu %8.2f)   "
              "ratio %5.2f (cpu %5.2f)\n",
              static_cast<long long>(count), listed, list_ms, list_cpu, list_sql_ms, list_sql_cpu,
              list_ms / list_sql_ms, list_cpu / list_sql_cpu);
  std::printf("%7lld members  overview w/o gateway:   %8.2f ms (cpu %8.2f)   same SQL: %8.2f ms (cpu %8.2f)   "
              "ratio %5.2f (cpu %5.2f)\n",
              static_cast<long long>(count), overview_ms, overview_cpu, overview_sql_ms, overview_sql_cpu,
              overview_ms / overview_sql_ms, overview_cpu / overview_sql_cpu);
  std::printf("          least SQL for the answer %8.2f ms (cpu %8.2f)   ratio %5.2f (cpu %5.2f)\n", overview_least_ms,
              overview_least_cpu, overview_ms / overview_least_ms, overview_cpu / overview_least_cpu);
  std::printf("          the former reads' SQL (open vouchers, last use grouped) %8.2f ms (cpu %8.2f)\n", former_sql_ms,
              former_sql_cpu);
  std::printf("          the join alone over inputs read beforehand (cpu): %7.2f ms\n", join_cpu);
  std::printf("          the reply as JSON text (%zu bytes): %8.2f ms\n", reply_bytes, reply_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("best of %d runs; each member holds one open member voucher, one in three in use\n", runs);
  const bool large_only = argc > 2 && std::string(argv[2]) == "--large";
  for (std::int64_t count : {10000, 100000}) {
    if (!large_only || count == 100000) run(count, runs);
  }
  return 0;
}
