// Prints what the portal sync costs over a large store, each figure beside the raw work it wraps:
//   - the push data for 1k, 10k and 50k sold vouchers (the venue's settings stored): the push takes the database
//     twice, first for the reads (the settings, the expiry sweep, the voucher rows), then for the push number's
//     durable write (one commit, an fsync). Printed beside the same voucher SELECT stepped directly: the longest
//     single hold, which is what a sale at the desk can wait for, and the total of the two holds; each hold
//     alone. After the holds, the body (every code hashed as its voucher is written) beside bare SHA-256 of the
//     codes and the same SELECT, and beside the generic document it replaced (whose bytes it must equal); its size;
//   - the usage pull: 10k events over 5k tickets applied in one transaction, beside the same UPDATE statements run
//     directly in one transaction.
// Goals: the longest database hold within 1.3x of the bare SELECT (the total is printed, not judged: between the
// two holds the desk is free); the pull under 200 ms. The push number's hold is one commit of one row whatever
// the store's size, so with few vouchers it is the disk's fsync time that decides it.
// Run by hand: build/rel/bench/portal_bench [repeats [sold vouchers...]]; sizes given skip the pull.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

#include "base/json.hpp"
#include "base/sql.hpp"
#include "base/uuid.hpp"
#include "portal/config.hpp"
#include "portal/events.hpp"
#include "portal/sync.hpp"
#include "wifi/code.hpp"
#include "wifi/db.hpp"
#include "wifi/settings.hpp"
#include "wifi/tickets.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class T>
bool check(const Result<T>& r, const char* what) {
  if (!r) std::fprintf(stderr, "%s failed: %s\n", what, r.error().key.c_str());
  return static_cast<bool>(r);
}

// `sold` active vouchers (a tenth of them inactive) and as many unsold and used ones beside them.
bool seed(sql::Db& db, std::int64_t sold) {
  auto tx = sql::Tx::begin(db);
  if (!check(tx, "begin")) return false;
  auto st = db.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
      "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, data_mb, max_devices, created_at, sold_at, "
      "expires_at, member_sale) "
      "SELECT 't' || i, 'ACD' || (1000000 + i), 'p1', CASE WHEN i % 10 = 0 THEN 'inactive' ELSE 'active' END, 60, "
      "CASE WHEN i % 2 = 0 THEN 500 END, 2, 1700000000, 1700000000, 4000000000, i % 20 = 0 FROM n");
  if (!check(st, "prepare")) return false;
  st->bind(1, sold);
  if (!check(st->run(), "vouchers")) return false;
  auto others = db.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
      "INSERT INTO tickets (id, code, plan_id, status, created_at, sold_at) "
      "SELECT 'u' || i, 'UCD' || (1000000 + i), 'p1', CASE WHEN i % 2 = 0 THEN 'pending' ELSE 'used' END, 1, "
      "CASE WHEN i % 2 = 0 THEN NULL ELSE 1 END FROM n");
  if (!check(others, "prepare others")) return false;
  others->bind(1, sold);
  if (!check(others->run(), "other tickets")) return false;
  return check(tx->commit(), "commit");
}

// The voucher SELECT as the push runs it, stepped with every column read and nothing else done.
double bare_select(sql::Db& db) {
  const auto start = Clock::now();
  auto st = db.prepare(
      "SELECT id, code, duration_minutes, data_mb, max_devices, down_kbps, up_kbps, expires_at, used_at, member_sale "
      "FROM tickets WHERE sold_at IS NOT NULL AND status IN ('active','inactive')");
  if (!st) return -1;
  std::size_t bytes = 0;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    bytes += st->text(0).size() + st->text(1).size();
    for (int c = 2; c < 10; ++c) bytes += static_cast<std::size_t>(st->opt_i64(c).value_or(0) & 1);
  }
  const double ms = ms_since(start);
  if (bytes == 0) std::fprintf(stderr, "no rows read\n");
  return ms;
}

double cpu_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The process's CPU time of the cheapest run of the last best_of: on a busy machine the steadier figure.
double g_cpu_ms = 0;

template <class F>
double best_of(int repeats, F fn) {
  double best = 1e18;
  g_cpu_ms = 1e18;
  for (int i = 0; i < repeats; ++i) {
    const double c0 = cpu_now_ms();
    best = std::min(best, fn());
    g_cpu_ms = std::min(g_cpu_ms, cpu_now_ms() - c0);
  }
  return best;
}

// The two database holds of a push over repeats: the least of each hold, of the longer of the two and of their
// sum, each taken over the repeats on its own.
struct Holds {
  double reads = 1e18;
  double number = 1e18;
  double longest = 1e18;
  double total = 1e18;
  void add(double r, double n) {
    reads = std::min(reads, r);
    number = std::min(number, n);
    longest = std::min(longest, std::max(r, n));
    total = std::min(total, r + n);
  }
};

void push_figures(const fs::path& root, std::int64_t sold, int repeats) {
  const fs::path dir = root / ("push-" + std::to_string(sold));
  auto db = db::open(dir);
  if (!check(db, "open") || !seed(*db, sold)) return;
  // The venue's settings are stored, as on any desk that has been set up: the push reads and parses them.
  records::Settings settings = records::Settings::defaults();
  settings.venue_name = "Harbour Lights Cafe";
  if (!check(db::save_settings(*db, settings), "settings")) return;

  // What the push does while it holds the database, in its two holds: the reads (the settings, the sweep, the
  // voucher rows), then the push number's durable write. Each repeat times both, right after a bare SELECT, so
  // that a machine whose speed drifts weighs on both alike; the figures are the cheapest repeat's longest hold and
  // the cheapest repeat's total, in wall and in CPU time, beside the cheapest bare SELECT.
  portal::PushData read;
  Holds wall;
  Holds cpu;
  double select_ms = 1e18;
  double select_cpu = 1e18;
  for (int i = 0; i < repeats; ++i) {
    const double s0 = cpu_now_ms();
    select_ms = std::min(select_ms, bare_select(*db));
    select_cpu = std::min(select_cpu, cpu_now_ms() - s0);
    const double c0 = cpu_now_ms();
    const auto t0 = Clock::now();
    auto loaded = portal::read_push_data(*db);
    const double reads_ms = ms_since(t0);
    const double c1 = cpu_now_ms();
    const auto t1 = Clock::now();
    auto number = portal::store_next_push_number(*db);
    const double number_ms = ms_since(t1);
    const double c2 = cpu_now_ms();
    if (!check(loaded, "reads") || !check(number, "push number")) return;
    read = std::move(*loaded);
    read.version = *number;
    wall.add(reads_ms, number_ms);
    cpu.add(c1 - c0, c2 - c1);
  }
  // After the holds: the body, every code hashed as its voucher is written.
  std::size_t body_bytes = 0;
  std::string body_text;
  const double body_ms = best_of(repeats, [&] {
    const auto start = Clock::now();
    auto body = portal::push_body(read);
    const double ms = ms_since(start);
    if (!body) return ms;
    body_bytes = body->size();
    body_text.assign(body->view());
    return ms;
  });
  const double body_cpu = g_cpu_ms;
  // The generic document and its writer, for comparison: what the body used to cost, and the bytes it defines.
  auto vouchers = db::portal_tickets(*db);
  if (!check(vouchers, "vouchers")) return;
  const double document_ms = best_of(repeats, [&] {
    const auto start = Clock::now();
    const SortedJson body = portal::build_config(read.settings, *vouchers, read.version, read.online_sale);
    const std::string text = json::dump(body);
    const double ms = ms_since(start);
    if (text != body_text) std::fprintf(stderr, "the two bodies differ\n");
    return ms;
  });
  // The raw work beside them: the expiry sweep, and SHA-256 of every code with nothing else done.
  const double sweep_ms = best_of(repeats, [&] {
    const auto start = Clock::now();
    static_cast<void>(db::expire_tickets(*db));
    return ms_since(start);
  });
  const double bare_hash_ms = best_of(repeats, [&] {
    const auto start = Clock::now();
    std::size_t n = 0;
    for (std::int64_t i = 0; i < sold; ++i) {
      n += code::code_hash("ACD" + std::to_string(1000000 + i)).value_or(std::string()).size();
    }
    const double ms = ms_since(start);
    if (n == 0) std::fprintf(stderr, "no hashes\n");
    return ms;
  });
  std::printf("push %6lld sold vouchers (%zu sent): longest database hold %8.2f ms, bare SELECT %8.2f ms -> %.2fx "
              "(goal within 1.3x); total of the two holds %8.2f ms -> %.2fx\n",
              static_cast<long long>(sold), read.sold.size(), wall.longest, select_ms, wall.longest / select_ms,
              wall.total, wall.total / select_ms);
  std::printf("     the holds alone: the reads %8.2f ms (of it the expiry sweep %.2f ms), the push number's durable "
              "write %.2f ms\n",
              wall.reads, sweep_ms, wall.number);
  std::printf("     cpu: longest hold %8.2f ms, total %8.2f ms, bare SELECT %8.2f ms -> %.2fx / %.2fx; body %8.2f ms "
              "-> %.2fx\n",
              cpu.longest, cpu.total, select_cpu, cpu.longest / select_cpu, cpu.total / select_cpu, body_cpu,
              body_cpu / select_cpu);
  std::printf("     after the holds: the body, codes hashed and written, %8.2f ms (bare SHA-256 of the codes %.2f ms; "
              "%.2fx the SELECT; the generic document and writer %.2f ms, %.2fx); body %zu bytes\n",
              body_ms, bare_hash_ms, body_ms / select_ms, document_ms, document_ms / select_ms, body_bytes);
}

void pull_figures(const fs::path& root, int repeats) {
  constexpr int k_tickets = 5000;
  constexpr int k_events = 10000;
  std::vector<portal::PortalEvent> events;
  events.reserve(k_events);
  for (int i = 0; i < k_events; ++i) {
    portal::PortalEvent e;
    e.seq = static_cast<std::uint64_t>(i + 1);
    std::string ticket = "t";
    ticket += std::to_string(i % k_tickets);
    e.ticket_id = std::move(ticket);
    e.at = 1700000000 + i;
    switch (i % 4) {
      case 0:
        e.kind = "first_use";
        break;
      case 1:
      case 2:
        e.kind = "usage";
        e.used_bytes_total = static_cast<std::int64_t>(i) * 1000;
        break;
      default:
        e.kind = "ended";
        e.reason = i % 8 == 3 ? "time_up" : "kicked";
        break;
    }
    events.push_back(std::move(e));
  }
  double apply_ms = 1e18;
  double bare_ms = 1e18;
  for (int r = 0; r < repeats; ++r) {
    for (int pass = 0; pass < 2; ++pass) {
      const fs::path dir = root / ("pull-" + std::to_string(r) + "-" + std::to_string(pass));
      auto db = db::open(dir);
      if (!check(db, "open") || !seed(*db, k_tickets)) return;
      if (pass == 0) {
        const auto start = Clock::now();
        auto applied = portal::apply_events(*db, events, 0);
        apply_ms = std::min(apply_ms, ms_since(start));
        if (applied.last != k_events) std::fprintf(stderr, "pull stopped at %llu\n", (unsigned long long)applied.last);
      } else {
        // The same statements, prepared once each, in one transaction.
        const auto start = Clock::now();
        auto tx = sql::Tx::begin(*db);
        auto first = db->prepare(
            "UPDATE tickets SET used_at = CASE WHEN used_at IS NULL OR used_at > ?2 THEN ?2 ELSE used_at END, "
            "use_count = MAX(use_count, 1), last_used_at = ?2 WHERE id = ?1");
        auto usage = db->prepare("UPDATE tickets SET used_bytes = MAX(used_bytes, ?2) WHERE id = ?1");
        auto ended = db->prepare(
            "UPDATE tickets SET status = 'used', used_at = COALESCE(used_at, ?2), last_used_at = ?2 "
            "WHERE id = ?1 AND status IN ('active','inactive')");
        if (!tx || !first || !usage || !ended) return;
        for (const auto& e : events) {
          sql::Stmt* st = nullptr;
          if (e.kind == "first_use") st = &*first;
          if (e.kind == "usage") st = &*usage;
          if (e.kind == "ended" && e.reason == "time_up") st = &*ended;
          if (st == nullptr) continue;
          static_cast<void>(st->reset());
          st->bind(1, *e.ticket_id).bind(2, e.kind == "usage" ? *e.used_bytes_total : e.at);
          static_cast<void>(st->run());
        }
        static_cast<void>(tx->commit());
        bare_ms = std::min(bare_ms, ms_since(start));
      }
    }
  }
  std::printf("pull %d events over %d tickets in one transaction: %8.2f ms (goal under 200 ms); bare UPDATEs %8.2f "
              "ms -> %.2fx\n",
              k_events, k_tickets, apply_ms, bare_ms, apply_ms / bare_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<std::int64_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
  const bool all = sizes.empty();
  if (all) sizes = {1000, 10000, 50000};
  const fs::path root = fs::temp_directory_path() / ("portal-bench-" + uuid::v4());
  for (std::int64_t sold : sizes) push_figures(root, sold, repeats);
  if (all) pull_figures(root, repeats);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
