// Prints what a backup costs: how long the live database is held (the longest wait of a "sale" probing the lock
// meanwhile, beside the bare "VACUUM INTO" it wraps), the whole backup's time (beside the bare SHA-256 of the
// database file), the growth of peak resident memory, the restore's check and apply of that archive, and the
// listing of 30 archives among 20 foreign files. Goals per 100 MB of database: lock under 1 s, whole backup under
// 5 s on 2 cores, memory growth under 32 MiB at any size, check under 10 s with memory growth under 64 MiB,
// listing under 200 ms; the apply's time is printed.
// With --check: the restore check alone over an archive of 200,000 ledger rows (100,000 vouchers, 10,000
// members), the best of three, beside the bare work it wraps: the entry inflated, the SHA-256, the integrity check,
// the counts, and the pass over the values' types and texts (UTF-8) as the same SQL run directly on the extracted
// copy, and that pass without the texts' check.
// Run by hand: build/bench/bench/backup_bench [--large | --check]   (10 MB by default; --large: 100 MB)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "backup/archive.hpp"
#include "backup/backup.hpp"
#include "backup/restore.hpp"
#include "base/sql.hpp"
#include "wifi/db.hpp"

#include <zip.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool check(const Status& s, const char* what) {
  if (!s) std::fprintf(stderr, "%s failed: %s\n", what, s.error().key.c_str());
  return static_cast<bool>(s);
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Members, vouchers with a sale row each and a refund for every tenth, with random ids as real rows have.
bool seed(sql::Db& db, std::int64_t scale) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return false;
  const std::string n = std::to_string(scale);
  const std::string batch =
      "INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, created_at, updated_at) "
      "VALUES ('p1', 'Hour', 60, 1, 1500, 1, 1);"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 2000 * " + n + ") "
      "INSERT INTO members (id, username, password_hash, full_name, phone, email, created_at, updated_at, "
      "username_fold) SELECT lower(hex(randomblob(16))), 'guest' || i, "
      "'$argon2id$v=19$m=19456,t=2,p=1$' || hex(randomblob(16)) || '$' || hex(randomblob(32)), "
      "'Guest Number ' || i, '+90555' || (1000000 + i), 'guest' || i || '@example.com', 1700000000 + i, "
      "1700000000 + i, 'guest' || i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 20000 * " + n + ") "
      "INSERT INTO tickets (id, code, plan_id, status, duration_minutes, price_minor, created_at, sold_at, "
      "expires_at, payment_method) SELECT lower(hex(randomblob(16))), 'AC' || printf('%07d', i), 'p1', "
      "'used', 60, 1500, 1700000000 + i, 1700000000 + i, 1700086400 + i, 'cash' FROM n;"
      "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, payment_method_id, amount_minor, created_at) "
      "SELECT lower(hex(randomblob(16))), 'sale', id, plan_id, payment_method, price_minor, sold_at FROM tickets;"
      "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, payment_method_id, amount_minor, created_at) "
      "SELECT lower(hex(randomblob(16))), 'refund', id, plan_id, payment_method, price_minor, sold_at + 60 "
      "FROM tickets;";
  if (!check(db.exec(batch), "seed")) return false;
  return static_cast<bool>(tx->commit());
}

// Steps a statement to its end; false on any error.
bool run_all(sql::Db& db, const std::string& statement) {
  auto st = db.prepare(statement);
  if (!st) return false;
  for (;;) {
    auto row = st->step();
    if (!row) return false;
    if (!*row) return true;
  }
}

// The restore check of an archive of 200,000 ledger rows beside the bare work it wraps.
int check_bench(const fs::path& root) {
  const fs::path data = root / "data";
  {
    auto conn = db::open(data);
    if (!conn || !seed(*conn, 5)) return 1;
    if (!check(conn->exec("PRAGMA wal_checkpoint(TRUNCATE);"), "checkpoint")) return 1;
  }
  rt::Runtime runtime(2, 1, 1);
  auto conn = db::open(data);
  if (!conn) return 1;
  wifi::WifiDb wifi(std::move(*conn), runtime.blocking());
  auto state = std::make_shared<backup::BackupState>(data, "1.0.0", wifi, runtime);
  auto entry = backup::backup_now_blocking(*state, backup::BackupKind::manual);
  if (!entry) {
    std::fprintf(stderr, "backup failed: %s\n", entry.error().key.c_str());
    return 1;
  }
  const fs::path archive = state->backups_dir / entry->name;
  std::printf("archive: %.1f MB, database %.1f MB, %lld ledger rows\n", static_cast<double>(entry->bytes) / 1e6,
              static_cast<double>(entry->manifest.database_bytes) / 1e6,
              static_cast<long long>(entry->manifest.counts.ledger_rows));

  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    std::error_code ec;
    fs::remove_all(state->work_dir, ec);
    const auto t0 = Clock::now();
    auto checked = backup::check_restore(archive, state->work_dir / "bench");
    const double ms = ms_since(t0);
    if (!checked) {
      std::fprintf(stderr, "check failed: %s\n", checked.error().key.c_str());
      return 1;
    }
    std::printf("restore check, run %d:         %8.1f ms\n", run + 1, ms);
    best = std::min(best, ms);
  }
  std::printf("restore check, best of 3:      %8.1f ms\n", best);

  // The bare work, on a copy extracted once more.
  const fs::path raw = root / "raw.sqlite";
  auto t0 = Clock::now();
  {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) return 1;
    zip_file_t* f = zip_fopen(z, "wifi.sqlite", 0);
    std::FILE* out = std::fopen(raw.c_str(), "wb");
    if (f == nullptr || out == nullptr) return 1;
    std::vector<char> buf(1 << 16);
    zip_int64_t n;
    while ((n = zip_fread(f, buf.data(), buf.size())) > 0) std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out);
    zip_fclose(f);
    std::fclose(out);
    zip_discard(z);
  }
  std::printf("  bare inflate of the entry:   %8.1f ms\n", ms_since(t0));
  t0 = Clock::now();
  if (!backup::archive_sha256(raw)) return 1;
  std::printf("  bare SHA-256 of the copy:    %8.1f ms\n", ms_since(t0));
  auto copy = sql::Db::open_read_only(raw);
  if (!copy) return 1;
  t0 = Clock::now();
  if (!run_all(*copy, "PRAGMA integrity_check")) return 1;
  std::printf("  bare PRAGMA integrity_check: %8.1f ms\n", ms_since(t0));
  t0 = Clock::now();
  if (!backup::read_counts(*copy)) return 1;
  std::printf("  bare counts (4 statements):  %8.1f ms\n", ms_since(t0));
  // The values' types: the check's own pass (its statements built from the reference schema), and the same
  // statements stepped directly.
  t0 = Clock::now();
  auto fit = backup::values_fit(*copy);
  if (!fit || !*fit) return 1;
  std::printf("  values fit their columns:    %8.1f ms\n", ms_since(t0));
  auto statements = backup::fit_statements();
  if (!statements) return 1;
  if (!sql::define_text_check(*copy, std::string(backup::k_text_check))) return 1;
  t0 = Clock::now();
  for (const auto& statement : *statements) {
    if (!run_all(*copy, statement)) return 1;
  }
  std::printf("  bare type and text pass (%zu statements): %6.1f ms\n", statements->size(), ms_since(t0));
  // The same statements with the texts' check cut off: what the types alone cost.
  t0 = Clock::now();
  for (const auto& statement : *statements) {
    const auto cut = statement.find(" OR NOT " + std::string(backup::k_text_check) + "(");
    if (!run_all(*copy, cut == std::string::npos ? statement : statement.substr(0, cut) + " LIMIT 1")) return 1;
  }
  std::printf("  bare type pass alone:        %8.1f ms\n", ms_since(t0));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
    const fs::path root = fs::temp_directory_path() / ("lumivane-backup-bench-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(root, ec);
    return check_bench(root);
  }
  const bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
  const std::int64_t scale = large ? 10 : 1;
  std::error_code ec;
  const fs::path root = fs::temp_directory_path() / ("lumivane-backup-bench-" + std::to_string(::getpid()));
  fs::remove_all(root, ec);
  const fs::path data = root / "data";

  {
    auto conn = db::open(data);
    if (!conn || !seed(*conn, scale)) return 1;
    if (!check(conn->exec("PRAGMA wal_checkpoint(TRUNCATE);"), "checkpoint")) return 1;
  }
  const auto db_bytes = fs::file_size(data / "wifi.sqlite", ec);
  const double mb = static_cast<double>(db_bytes) / 1e6;
  std::printf("database: %.1f MB (%lld members, %lld vouchers, %lld ledger rows)\n", mb, 2000LL * scale,
              20000LL * scale, 40000LL * scale);

  // The bare work the backup wraps.
  {
    auto conn = sql::Db::open(data / "wifi.sqlite");
    if (!conn) return 1;
    const fs::path copy = root / "raw-copy.sqlite";
    auto t0 = Clock::now();
    auto st = conn->prepare("VACUUM INTO ?1");
    if (!st) return 1;
    st->bind(1, copy.string());
    if (!st->run()) return 1;
    std::printf("bare VACUUM INTO:          %8.1f ms\n", ms_since(t0));
    t0 = Clock::now();
    auto sha = backup::archive_sha256(copy);
    std::printf("bare SHA-256 of the file:  %8.1f ms\n", ms_since(t0));
    // The backup's own steps on that copy, one by one.
    t0 = Clock::now();
    if (!check(backup::strip_snapshot(copy), "strip")) return 1;
    std::printf("  strip (delete keys, VACUUM): %8.1f ms\n", ms_since(t0));
    t0 = Clock::now();
    auto manifest = backup::describe_snapshot(copy, backup::BackupKind::manual, "1.0.0", 0);
    if (!manifest) return 1;
    std::printf("  describe (counts, SHA-256):  %8.1f ms\n", ms_since(t0));
    t0 = Clock::now();
    if (!check(backup::write_zip(copy, *manifest, root / "raw.qxgm"), "zip")) return 1;
    std::printf("  zip (Deflate 6, fsync):      %8.1f ms\n", ms_since(t0));
    fs::remove(root / "raw.qxgm", ec);
    fs::remove(copy, ec);
  }

  rt::Runtime runtime(2, 1, 1);
  auto conn = db::open(data);
  if (!conn) return 1;
  wifi::WifiDb wifi(std::move(*conn), runtime.blocking());
  auto state = std::make_shared<backup::BackupState>(data, "1.0.0", wifi, runtime);

  // A "sale" every millisecond takes the lock; its longest wait is what the desk notices.
  std::atomic<bool> stop{false};
  std::atomic<double> longest_wait{0};
  std::thread prober([&] {
    while (!stop) {
      const auto t0 = Clock::now();
      auto probe = [](sql::Db& db) { return sql::query_i64(db, "SELECT 1"); };
      static_cast<void>(wifi.with_lock<Result<std::optional<std::int64_t>>>(probe));
      const double waited = ms_since(t0);
      if (waited > longest_wait) longest_wait = waited;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  reset_peak();
  const long rss_before = status_kib("VmRSS");
  const auto t0 = Clock::now();
  auto entry = backup::backup_now_blocking(*state, backup::BackupKind::manual);
  const double whole = ms_since(t0);
  const long peak = status_kib("VmHWM");
  stop = true;
  prober.join();
  if (!entry) {
    std::fprintf(stderr, "backup failed: %s\n", entry.error().key.c_str());
    return 1;
  }
  const double per100 = 100.0 / std::max(mb, 0.001);
  const double growth_mib = static_cast<double>(peak - rss_before) / 1024.0;
  std::printf("archive: %.1f MB\n", static_cast<double>(entry->bytes) / 1e6);
  std::printf("lock held (longest sale wait): %8.1f ms  = %7.1f ms per 100 MB (goal < 1000)\n", longest_wait.load(),
              longest_wait.load() * per100);
  std::printf("whole backup:                  %8.1f ms  = %7.1f ms per 100 MB (goal < 5000, 2 cores)\n", whole,
              whole * per100);
  std::printf("peak resident growth:          %8.1f MiB (goal < 32)\n", growth_mib);

  // The restore of that archive: the check (sales go on meanwhile), then the apply (sales wait for all of it).
  {
    reset_peak();
    const long before = status_kib("VmRSS");
    auto c0 = Clock::now();
    auto checked = backup::check_restore(state->backups_dir / entry->name, state->work_dir / "bench");
    const double check_ms = ms_since(c0);
    const double check_growth = static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
    if (!checked) {
      std::fprintf(stderr, "check failed: %s\n", checked.error().key.c_str());
      return 1;
    }
    std::printf("restore check:                 %8.1f ms  = %7.1f ms per 100 MB (goal < 10000)\n", check_ms,
                check_ms * per100);
    std::printf("restore check memory growth:   %8.1f MiB (goal < 64)\n", check_growth);
    reset_peak();
    c0 = Clock::now();
    auto applied = backup::restore_apply_blocking(*state, checked->database_file);
    const double apply_ms = ms_since(c0);
    if (!applied) {
      std::fprintf(stderr, "apply failed: %s\n", applied.error().key.c_str());
      return 1;
    }
    std::printf("restore apply (sales wait):    %8.1f ms  = %7.1f ms per 100 MB (before-restore backup included)\n",
                apply_ms, apply_ms * per100);
    std::printf("restore apply memory growth:   %8.1f MiB\n",
                static_cast<double>(status_kib("VmHWM") - before) / 1024.0);
    fs::remove_all(state->work_dir, ec);
  }

  // Thirty archives among twenty foreign files.
  const fs::path listing = root / "listing";
  fs::create_directories(listing, ec);
  for (int i = 0; i < 30; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "lumivane-manual-20261216-1200%02d.qxgm", i);
    fs::copy_file(state->backups_dir / entry->name, listing / name, ec);
  }
  for (int i = 0; i < 20; ++i) {
    std::ofstream(listing / ("holiday-" + std::to_string(i) + (i % 2 ? ".jpg" : ".zip"))) << std::string(4096, 'x');
  }
  double best = 1e9;
  std::size_t found = 0;
  for (int run = 0; run < 5; ++run) {
    const auto l0 = Clock::now();
    found = backup::list_backups(listing).size();
    best = std::min(best, ms_since(l0));
  }
  std::printf("listing %zu archives of %.1f MB among 20 foreign files: %.1f ms (goal < 200)\n", found,
              static_cast<double>(entry->bytes) / 1e6, best);
  fs::remove_all(root, ec);
  return 0;
}
