// Prints what the desk's sales reads and a package cost over a large store, each beside the fastest SQL that gives
// the same answer, run directly on the same database (prepared, stepped, every column read, no records built): the
// ticket list of 1000 rows with its expiry sweep, the sales figures, the ledger report for today, 90 days and all
// time (beside its sums' narrow columns stepped plus the newest rows joined, and beside the former single statement
// that joined every row; with the peak heap the report used), and a package of 1000 vouchers (beside the same
// inserts with codes drawn as the store draws them, and with codes in one block). Two stores: 100k tickets and 1M
// tickets, each with 1M ledger rows, seeded from a fixed seed in one transaction with prepared statements. Each
// figure is the median wall time, with the process's CPU time beside it: on a busy machine the CPU time is the
// steadier of the two.
// Run by hand (a Release build gives the meaningful figures): build/bench/sales_bench [--small].
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <sqlite3.h>
#include <time.h>

#include "base/sql.hpp"
#include "base/uuid.hpp"
#include "wifi/business_day.hpp"
#include "wifi/code.hpp"
#include "wifi/db.hpp"
#include "wifi/ledger.hpp"
#include "wifi/settings.hpp"
#include "wifi/tickets.hpp"

// --- heap accounting: every operator new of the program, so a report's peak can be read ---------------------------

namespace {
std::atomic<std::int64_t> g_heap_now{0};
std::atomic<std::int64_t> g_heap_peak{0};
constexpr std::size_t k_header = 16;  // keeps the default new alignment

void* counted_alloc(std::size_t n) {
  void* raw = std::malloc(n + k_header);
  if (raw == nullptr) throw std::bad_alloc();
  std::memcpy(raw, &n, sizeof n);
  const std::int64_t now = g_heap_now.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  std::int64_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(raw) + k_header;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - k_header;
  std::size_t n = 0;
  std::memcpy(&n, raw, sizeof n);
  g_heap_now.fetch_sub(static_cast<std::int64_t>(n));
  std::free(raw);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool check(const Status& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s failed: %s\n", what, s.error().key.c_str());
  return static_cast<bool>(s);
}

template <class T>
bool check(const Result<T>& r, const char* what) {
  if (!r) std::fprintf(stderr, "%s failed: %s\n", what, r.error().key.c_str());
  return static_cast<bool>(r);
}

constexpr std::uint64_t k_seed = 20261217;
constexpr std::int64_t k_year = 365 * 86400;

const char* const k_plans[] = {"plan-hour", "plan-day", "plan-week", "plan-month", "plan-data"};
const std::int64_t k_prices[] = {500, 1500, 6000, 18000, 2500};
const char* const k_methods[] = {"cash", "card"};

std::string fake_uuid(char kind, std::int64_t i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08llx-%04x-4000-8000-%012llx", static_cast<unsigned long long>(i),
                static_cast<unsigned>(kind), static_cast<unsigned long long>(i * 7919));
  return buf;
}

// A code of six letters from the index (unique) and six digits from the draw.
std::string seeded_code(std::int64_t i, std::mt19937_64& gen) {
  static constexpr char k_letters[] = "ACDEFGHJKMNPQRTUVWXY";
  std::string out;
  std::int64_t v = i;
  for (int k = 0; k < 6; ++k) {
    out.push_back(k_letters[v % 20]);
    v /= 20;
  }
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(gen() % 1000000));
  return out + digits;
}

// Plans, `tickets` vouchers in every state spread over the last year, and `ledger` rows over the same year (one
// refund in twenty), in one transaction with prepared statements.
bool seed(sql::Db& db, std::int64_t tickets, std::int64_t ledger, std::int64_t now) {
  std::mt19937_64 gen(k_seed);
  auto tx = sql::Tx::begin(db);
  if (!check(tx, "begin")) return false;
  {
    auto plan = db.prepare(
        "INSERT INTO wifi_plans (id, name, duration_minutes, data_mb, max_devices, price_minor, expires_in_hours, "
        "sort_order, created_at, updated_at) VALUES (?1, ?2, 60, NULL, 2, ?3, 24, ?4, 1, 1)");
    if (!check(plan, "prepare plan")) return false;
    for (int p = 0; p < 5; ++p) {
      (void)plan->reset();
      plan->bind(1, k_plans[p]).bind(2, std::string("Plan ") + k_plans[p]).bind(3, k_prices[p]).bind(4, p);
      if (!check(plan->run(), "plan")) return false;
    }
  }
  auto ticket = db.prepare(
      "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, max_devices, price_minor, expires_in_hours, "
      "created_at, sold_at, expires_at, used_at, use_count, payment_method) "
      "VALUES (?1, ?2, ?3, ?4, 60, 2, ?5, 24, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!check(ticket, "prepare ticket")) return false;
  std::uniform_int_distribution<std::int64_t> when(now - k_year, now);
  for (std::int64_t i = 0; i < tickets; ++i) {
    const int p = static_cast<int>(gen() % 5);
    const std::int64_t created = when(gen);
    const int kind = static_cast<int>(gen() % 100);
    std::optional<std::int64_t> sold, expires, used;
    std::optional<std::string> method;
    const char* status = "pending";
    if (kind >= 30) {
      sold = created + static_cast<std::int64_t>(gen() % 3600);
      method = k_methods[gen() % 2];
      expires = *sold + 24 * 3600;
      if (kind < 40) {
        status = "active";
      } else if (kind < 45) {
        status = "active";
        used = *sold + 60;
      } else if (kind < 90) {
        status = "used";
        used = *sold + 60;
      } else if (kind < 97) {
        status = "expired";
      } else {
        status = "cancelled";
      }
    }
    (void)ticket->reset();
    ticket->bind(1, fake_uuid('t', i))
        .bind(2, seeded_code(i, gen))
        .bind(3, k_plans[p])
        .bind(4, status)
        .bind(5, k_prices[p])
        .bind(6, created)
        .bind(7, sold)
        .bind(8, expires)
        .bind(9, used)
        .bind(10, used ? 1 : 0)
        .bind(11, method);
    if (!check(ticket->run(), "ticket")) return false;
  }
  auto row = db.prepare(
      "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor, reverses_id, "
      "created_at) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, NULL, ?7)");
  if (!check(row, "prepare ledger")) return false;
  const auto ticket_span = static_cast<std::uint64_t>(std::max<std::int64_t>(tickets, 1));
  for (std::int64_t i = 0; i < ledger; ++i) {
    const int p = static_cast<int>(gen() % 5);
    const bool refund = gen() % 20 == 0;
    (void)row->reset();
    row->bind(1, fake_uuid('l', i))
        .bind(2, refund ? "refund" : "sale")
        .bind(3, fake_uuid('t', static_cast<std::int64_t>(gen() % ticket_span)))
        .bind(4, k_plans[p])
        .bind(5, k_methods[gen() % 2])
        .bind(6, k_prices[p])
        .bind(7, when(gen));
    if (!check(row->run(), "ledger row")) return false;
  }
  return check(tx->commit(), "commit");
}

volatile std::size_t g_sink = 0;

// Runs the SQL straight through SQLite, stepping every row and reading every column by its stored type, without
// building records: the bare work the store's read wraps.
bool run_direct(sql::Db& db, const std::string& query, const std::vector<std::int64_t>& params, int columns,
                std::int64_t* rows_out = nullptr) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.handle(), query.c_str(), static_cast<int>(query.size()), &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare direct: %s\n", sqlite3_errmsg(db.handle()));
    return false;
  }
  for (std::size_t i = 0; i < params.size(); ++i) sqlite3_bind_int64(st, static_cast<int>(i + 1), params[i]);
  std::int64_t rows = 0;
  std::size_t sink = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: sink += static_cast<std::size_t>(sqlite3_column_int64(st, c)); break;
        case SQLITE_FLOAT: sink += static_cast<std::size_t>(sqlite3_column_double(st, c)); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: sink += static_cast<std::size_t>(sqlite3_column_bytes(st, c)); break;
        default: break;
      }
    }
  }
  const bool ok = rc == SQLITE_DONE;
  if (!ok) std::fprintf(stderr, "step direct: %s\n", sqlite3_errmsg(db.handle()));
  sqlite3_finalize(st);
  g_sink = g_sink + sink;  // keeps the column reads from being optimised away
  if (rows_out) *rows_out = rows;
  return ok;
}

double cpu_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Median wall time and median CPU time of the runs.
struct Timing {
  double wall = -1;
  double cpu = -1;
};

Timing median_ms(int runs, const std::function<bool()>& fn) {
  std::vector<double> walls;
  std::vector<double> cpus;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpu_now_ms();
    const auto t0 = Clock::now();
    if (!fn()) return {};
    walls.push_back(ms_since(t0));
    cpus.push_back(cpu_now_ms() - c0);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

void line(const char* what, Timing store, Timing direct, const char* direct_name, const std::string& extra = "") {
  std::printf("  %-26s store %9.2f ms (cpu %9.2f)   %-22s %9.2f ms (cpu %9.2f)   ratio %5.2f%s\n", what, store.wall,
              store.cpu, direct_name, direct.wall, direct.cpu, direct.wall > 0 ? store.wall / direct.wall : 0.0,
              extra.c_str());
}

void beside(const char* direct_name, Timing store, Timing direct) {
  std::printf("  %-26s %38s %-22s %9.2f ms (cpu %9.2f)   ratio %5.2f\n", "", "", direct_name, direct.wall, direct.cpu,
              direct.wall > 0 ? store.wall / direct.wall : 0.0);
}

const std::string k_list_sql = std::string(db::TICKET_SELECT) +
                               " ORDER BY COALESCE(t.sold_at, t.created_at) DESC LIMIT ?1";
const char* const k_sweep_sql =
    "UPDATE tickets SET status = 'expired' "
    "WHERE status = 'active' AND used_at IS NULL AND expires_at IS NOT NULL AND expires_at < ?1";
const char* const k_kpis_sql =
    "SELECT COALESCE(SUM(sold_at >= ?1), 0), COALESCE(SUM(CASE WHEN sold_at >= ?1 THEN price_minor ELSE 0 END), 0), "
    "COALESCE(SUM(sold_at >= ?2), 0), COALESCE(SUM(CASE WHEN sold_at >= ?2 THEN price_minor ELSE 0 END), 0), "
    "COALESCE(SUM(status = 'active' AND NOT (used_at IS NULL AND expires_at IS NOT NULL AND expires_at < ?3)), 0), "
    "COALESCE(SUM(status = 'active' AND used_at IS NOT NULL), 0), COALESCE(SUM(status = 'pending'), 0) FROM tickets";
// The report's yardstick: the narrow columns its sums need, then the newest rows with their names joined.
const char* const k_report_sums_sql =
    "SELECT kind, amount_minor, payment_method_id, plan_id, created_at FROM wifi_ledger "
    "WHERE created_at >= ?1 AND created_at <= ?2 ORDER BY created_at DESC";
const char* const k_report_rows_sql =
    "SELECT l.id, l.kind, l.ticket_id, l.plan_id, p.name AS plan_name, l.member_id, "
    "(SELECT full_name FROM members m WHERE m.id = l.member_id) AS member_name, l.payment_method_id, "
    "pm.name AS payment_method_name, l.amount_minor, l.reverses_id, l.created_at "
    "FROM wifi_ledger l LEFT JOIN wifi_plans p ON p.id = l.plan_id "
    "LEFT JOIN payment_methods pm ON pm.id = l.payment_method_id "
    "WHERE l.created_at >= ?1 AND l.created_at <= ?2 ORDER BY l.created_at DESC LIMIT ?3";
// The single statement the report once was: every row of the period with its names joined.
const char* const k_report_sql =
    "SELECT l.id, l.kind, l.ticket_id, l.plan_id, p.name AS plan_name, l.member_id, "
    "(SELECT full_name FROM members m WHERE m.id = l.member_id) AS member_name, l.payment_method_id, "
    "pm.name AS payment_method_name, l.amount_minor, l.reverses_id, l.created_at "
    "FROM wifi_ledger l LEFT JOIN wifi_plans p ON p.id = l.plan_id "
    "LEFT JOIN payment_methods pm ON pm.id = l.payment_method_id "
    "WHERE l.created_at >= ?1 AND l.created_at <= ?2 ORDER BY l.created_at DESC";

bool bench_store(const std::filesystem::path& folder, std::int64_t tickets, std::int64_t ledger_rows) {
  auto opened = db::open(folder);
  if (!check(opened, "open")) return false;
  sql::Db& db = *opened;
  const std::int64_t now = db::now();
  const auto seed_start = Clock::now();
  if (!seed(db, tickets, ledger_rows, now)) return false;
  std::printf("\n%lld tickets, %lld ledger rows (seeded in %.1f s)\n", static_cast<long long>(tickets),
              static_cast<long long>(ledger_rows), ms_since(seed_start) / 1000);

  const business_day::Zone zone = business_day::local_zone();
  const std::uint8_t hour = 5;

  // The ticket list: the expiry sweep, then 1000 rows.
  Timing store = median_ms(5, [&] {
    auto list = db::list_tickets(db, std::nullopt, 1000);
    return check(list, "list") && list->size() == 1000;
  });
  Timing direct = median_ms(5, [&] {
    auto sweep = db.prepare(k_sweep_sql);
    if (!check(sweep, "sweep")) return false;
    sweep->bind(1, db::now());
    return check(sweep->run(), "sweep") && run_direct(db, k_list_sql, {1000}, 24);
  });
  line("ticket list (1000 rows)", store, direct, "sweep and list SQL");

  // The sales figures.
  const auto [today_start, window_start] = business_day::kpi_window(now, hour, zone);
  store = median_ms(5, [&] { return check(db::kpis(db, today_start, window_start), "kpis"); });
  direct = median_ms(5, [&] { return run_direct(db, k_kpis_sql, {today_start, window_start, db::now()}, 7); });
  line("sales figures", store, direct, "same SQL");

  // The ledger report over three periods, with the heap it needed at its peak.
  struct Period {
    const char* name;
    std::int64_t from;
    std::int64_t to;
  };
  const auto today = business_day::report_range("today", now, hour, zone);
  const auto last90 = business_day::report_range("last90Days", now, hour, zone);
  for (const Period& p : {Period{"ledger report, today", today->from, today->to},
                          Period{"ledger report, 90 days", last90->from, last90->to},
                          Period{"ledger report, all time", INT64_MIN, INT64_MAX}}) {
    std::int64_t rows = 0;
    direct = median_ms(3, [&] {
      return run_direct(db, k_report_sums_sql, {p.from, p.to}, 5, &rows) &&
             run_direct(db, k_report_rows_sql, {p.from, p.to, ledger::k_default_row_limit}, 12);
    });
    std::int64_t peak = 0;
    store = median_ms(3, [&] {
      const std::int64_t base = g_heap_now.load();
      g_heap_peak.store(base);
      auto r = ledger::report(db, p.from, p.to, hour, ledger::k_default_row_limit, zone);
      peak = std::max(peak, g_heap_peak.load() - base);
      return check(r, "report");
    });
    const Timing former = median_ms(p.from == INT64_MIN ? 1 : 3,
                                    [&] { return run_direct(db, k_report_sql, {p.from, p.to}, 12); });
    char extra[96];
    std::snprintf(extra, sizeof extra, "   %lld rows, peak heap %.1f KiB", static_cast<long long>(rows),
                  static_cast<double>(peak) / 1024);
    line(p.name, store, direct, "sums and newest rows", extra);
    beside("former joined statement", store, former);
  }

  // A package of 1000: the store's transaction and read-back, beside the same inserts and select run directly.
  const std::uint8_t letters = db::load_settings(db).code_letters;
  store = median_ms(5, [&] {
    auto made = db::create_package(db, {"plan-hour", 1000, std::nullopt, "a4", std::string("2x8")});
    return check(made, "package") && made->tickets.size() == 1000;
  });
  std::int64_t batch = 0;
  // The inserts and the read-back; `drawn` codes come from the store's own generator (random, so they land all
  // over the code index, as the store's do), otherwise one block of codes that share their first letter.
  const auto raw_package = [&](bool drawn) {
    auto tx = sql::Tx::begin(db);
    if (!check(tx, "begin")) return false;
    const std::string package = uuid::v4();
    auto pkg = db.prepare(
        "INSERT INTO ticket_packages(id, plan_id, quantity, print_mode, a4_layout, created_at) "
        "VALUES (?1,?2,?3,?4,?5,?6)");
    if (!check(pkg, "package row")) return false;
    pkg->bind(1, package).bind(2, "plan-hour").bind(3, 1000).bind(4, "a4").bind(5, "2x8").bind(6, db::now());
    if (!check(pkg->run(), "package row")) return false;
    auto ins = db.prepare(
        "INSERT INTO tickets (id, code, plan_id, package_id, status, duration_minutes, data_mb, max_devices, "
        "down_kbps, up_kbps, price_minor, expires_in_hours, created_at) "
        "VALUES (?1, ?2, ?3, ?4, 'pending', 60, NULL, 2, NULL, NULL, 500, 24, ?5)");
    if (!check(ins, "insert")) return false;
    std::mt19937_64 gen(k_seed + static_cast<std::uint64_t>(++batch));
    for (int i = 0; i < 1000; ++i) {
      std::string code_text;
      if (drawn) {
        auto c = code::new_code(letters);
        if (!check(c, "code")) return false;
        code_text = std::move(*c);
      } else {
        code_text = "Z";
        code_text += seeded_code(batch * 1000 + i, gen);
      }
      (void)ins->reset();
      ins->bind(1, uuid::v4()).bind(2, code_text).bind(3, "plan-hour").bind(4, package).bind(5, db::now());
      if (!check(ins->run(), "insert")) return false;
    }
    if (!check(tx->commit(), "commit")) return false;
    auto st = db.prepare(std::string(db::TICKET_SELECT) + " WHERE t.package_id = ?1");
    if (!check(st, "read back")) return false;
    st->bind(1, package);
    int rows = 0;
    for (;;) {
      auto more = st->step();
      if (!check(more, "read back")) return false;
      if (!*more) break;
      ++rows;
    }
    return rows == 1000;
  };
  direct = median_ms(5, [&] { return raw_package(true); });
  const Timing block = median_ms(5, [&] { return raw_package(false); });
  line("package of 1000", store, direct, "inserts, drawn codes");
  beside("inserts, codes in a block", store, block);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool small = argc > 1 && std::string(argv[1]) == "--small";
  std::error_code ec;
  const auto root = std::filesystem::temp_directory_path(ec) / ("lumivane-sales-bench-" + uuid::v4());
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(p, ignored);
    }
  } cleanup{root};
  std::printf("sales bench: each store operation beside the fastest SQL for the same answer (median of runs)\n");
  const std::int64_t ledger = small ? 100000 : 1000000;
  if (!bench_store(root / "a", small ? 10000 : 100000, ledger)) return 1;
  if (!bench_store(root / "b", small ? 100000 : 1000000, ledger)) return 1;
  return 0;
}
