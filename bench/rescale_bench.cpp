// Prints what a change of fraction digits costs over a large store: the settings save from 2 to 3 digits over one
// million vouchers and one million ledger rows, beside the same four multiplications run as bare UPDATE statements
// on a copy of that database. The ratio is the price of checking every amount before any is changed.
// Run by hand: build/bench/rescale_bench [rows].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/sql.hpp"
#include "base/uuid.hpp"
#include "records/catalogue.hpp"
#include "wifi/db.hpp"
#include "wifi/settings.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change to the system time during a run cannot bend a figure.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reports a failure by its error key on stderr and hands back success as a bool, so each step can
// stop its caller in one line.
bool check(const Status& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s failed: %s\n", what, s.error().key.c_str());
  return static_cast<bool>(s);
}

// The same for calls that return a value; the value stays in the Result for the caller to read
// after the check.
template <class T>
bool check(const Result<T>& r, const char* what) {
  if (!r) std::fprintf(stderr, "%s failed: %s\n", what, r.error().key.c_str());
  return static_cast<bool>(r);
}

// Plans, vouchers with their sale rows, and a few online orders, all with amounts of two fraction digits.
bool seed(sql::Db& db, std::int64_t rows) {
  auto tx = sql::Tx::begin(db);
  if (!check(tx, "begin")) return false;
  if (!check(db.exec("INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, created_at, "
                     "updated_at) VALUES ('p1', 'Hour', 60, 1, 1500, 1, 1), ('p2', 'Day', 1440, 3, 5000, 1, 1)"),
             "plans")) {
    return false;
  }
  // Generated inside the engine: a million single-row inserts from here would take longer than the figures.
  auto tickets = db.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
      "INSERT INTO tickets (id, code, plan_id, status, price_minor, created_at, sold_at, payment_method) "
      "SELECT 't' || i, 'ACD' || (100000 + i), 'p1', 'used', 1500 + (i % 7) * 100, 1700000000 + i, 1700000000 + i, "
      "'cash' FROM n");
  // Gives every voucher one sale row with the same amount, its id taken from the ticket's: 't42'
  // becomes 'l42'. It reads the tickets table, so it must run after the insert above.
  auto sales = db.prepare(
      "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, payment_method_id, amount_minor, created_at) "
      "SELECT 'l' || substr(id, 2), 'sale', id, plan_id, payment_method, price_minor, sold_at FROM tickets");
  if (!check(tickets, "prepare tickets") || !check(sales, "prepare ledger")) return false;
  tickets->bind(1, rows);
  if (!check(tickets->run(), "tickets") || !check(sales->run(), "ledger rows")) return false;
  if (!check(db.exec("INSERT INTO wifi_online_orders (order_ref, gateway, plan_id, plan_name, amount_minor, currency, "
                     "status, created_at, updated_at) VALUES ('o1', 'stripe', 'p1', 'Hour', 1500, 'TRY', 'paid', 1, 1)"),
             "online orders")) {
    return false;
  }
  return check(tx->commit(), "commit");
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec) / ("lumivane-rescale-bench-" + uuid::v4());
  const auto copy_folder = folder / "copy";
  // Declared before the databases are opened, so it is destroyed after them and the folder is
  // removed once they are gone, on early returns too.
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(p, ignored);
    }
  } cleanup{folder};

  double seed_ms = 0;
  {
    auto conn = db::open(folder);
    if (!check(conn, "open")) return 1;
    const auto start = Clock::now();
    if (!seed(*conn, rows)) return 1;
    seed_ms = ms_since(start);
    // Moves everything from the write-ahead log into the main file, since only wifi.sqlite is
    // copied below; rows still in the log would be missing from the copy. Falls outside the
    // seeding time.
    if (!check(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint")) return 1;
  }
  std::filesystem::create_directories(copy_folder, ec);
  std::filesystem::copy_file(folder / "wifi.sqlite", copy_folder / "wifi.sqlite", ec);
  // A folder that could not be created shows up here as well, because the copy into it then fails.
  if (ec) {
    std::fprintf(stderr, "copy failed: %s\n", ec.message().c_str());
    return 1;
  }

  // Both databases are opened before either timing starts, so neither figure includes the opening.
  auto store = db::open(folder);
  auto bare = db::open(copy_folder);
  if (!check(store, "open store") || !check(bare, "open copy")) return 1;

  records::Settings three;
  three.fraction_digits = 3;
  auto start = Clock::now();
  if (!check(db::save_settings(*store, three), "settings save")) return 1;
  const double save_ms = ms_since(start);

  start = Clock::now();
  // One transaction around all four updates means a single commit. Going from 2 to 3 digits
  // multiplies by 10: 1500 (15.00) becomes 15000 (15.000).
  if (!check(bare->exec("BEGIN DEFERRED;"
                        "UPDATE wifi_plans SET price_minor = price_minor * 10;"
                        "UPDATE tickets SET price_minor = price_minor * 10;"
                        "UPDATE wifi_ledger SET amount_minor = amount_minor * 10;"
                        "UPDATE wifi_online_orders SET amount_minor = amount_minor * 10;"
                        "COMMIT;"),
             "bare updates")) {
    return 1;
  }
  const double bare_ms = ms_since(start);

  // Both paths must end at the same sum: seven seeded rows total 12600, and 126000 after either
  // one. A failed query counts as a mismatch and makes the exit code 1.
  auto total = sql::query_i64(*store, "SELECT SUM(amount_minor) FROM wifi_ledger");
  auto bare_total = sql::query_i64(*bare, "SELECT SUM(amount_minor) FROM wifi_ledger");
  const bool same = total && bare_total && *total == *bare_total;

  std::printf("rows: %lld vouchers, %lld ledger rows (seeded in %.0f ms)\n", static_cast<long long>(rows),
              static_cast<long long>(rows), seed_ms);
  std::printf("settings save 2 -> 3 digits: %.1f ms\n", save_ms);
  std::printf("four bare UPDATE statements: %.1f ms\n", bare_ms);
  std::printf("ratio: %.2f\n", bare_ms > 0 ? save_ms / bare_ms : 0.0);
  std::printf("ledger totals agree: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
