// Opening wifi.sqlite: private folder and file modes, WAL, the schema script and the migrations; the kv table.
#include "wifi/db.hpp"

#include <fstream>
#include <system_error>
#include <vector>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "platform/durable.hpp"
#include "wifi/migrations.hpp"

namespace db {

namespace {

namespace fs = std::filesystem;

constexpr fs::perms k_private_dir = fs::perms::owner_all;
constexpr fs::perms k_private_file = fs::perms::owner_read | fs::perms::owner_write;

// Creates the folder and its missing parents, making each folder created here 0700. Folders that were already
// there keep their modes: they may be shared parents such as ~/.local/share. A failure is left to show up as the
// open failure of the file inside.
void make_private_folder(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec) || ec) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(folder, ec);
  for (const auto& p : missing) fs::permissions(p, k_private_dir, fs::perm_options::replace, ec);
}

// The database file holds sales data and secrets: make it exist as an empty 0600 file before the engine opens
// it, so it is never readable by others, not even for an instant with data in it. The engine gives its -wal and
// -shm companions the main file's mode.
void make_private_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) {
    std::ofstream create(file, std::ios::out | std::ios::app | std::ios::binary);
  }
  fs::permissions(file, k_private_file, fs::perm_options::replace, ec);
}

void restrict_companions(const fs::path& file) {
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path p = file;
    p += suffix;
    std::error_code ec;
    if (fs::exists(p, ec)) fs::permissions(p, k_private_file, fs::perm_options::replace, ec);
  }
}

// The whole schema, in table order. Every statement is guarded by IF NOT EXISTS, so the script changes nothing on
// an existing database. Columns added by later versions are part of the definitions here and are added to older
// databases by the migrations; indexes on such columns (tickets.member_id, members.username_fold,
// wifi_online_orders.status) are created by the migrations, after their columns surely exist.
constexpr const char* k_schema = R"sql(
CREATE TABLE IF NOT EXISTS wifi_plans (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  duration_minutes INTEGER,
  data_mb INTEGER,
  max_devices INTEGER NOT NULL DEFAULT 1,
  down_kbps INTEGER,
  up_kbps INTEGER,
  price_minor INTEGER NOT NULL DEFAULT 0,
  expires_in_hours INTEGER,
  sort_order INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  deleted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  online INTEGER NOT NULL DEFAULT 1
);
CREATE UNIQUE INDEX IF NOT EXISTS wifi_plans_name ON wifi_plans(name COLLATE NOCASE) WHERE deleted = 0;

CREATE TABLE IF NOT EXISTS ticket_packages (
  id TEXT PRIMARY KEY,
  plan_id TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  print_mode TEXT NOT NULL,
  a4_layout TEXT,
  created_at INTEGER NOT NULL,
  a4_printed_at INTEGER
);

CREATE TABLE IF NOT EXISTS members (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  full_name TEXT NOT NULL DEFAULT '',
  phone TEXT,
  email TEXT,
  note TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  username_fold TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS members_username ON members(username COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS payment_methods (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  method_type TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS tickets (
  id TEXT PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  plan_id TEXT NOT NULL,
  package_id TEXT,
  status TEXT NOT NULL,
  duration_minutes INTEGER NOT NULL DEFAULT 0,
  data_mb INTEGER,
  max_devices INTEGER NOT NULL DEFAULT 1,
  down_kbps INTEGER,
  up_kbps INTEGER,
  price_minor INTEGER NOT NULL DEFAULT 0,
  expires_in_hours INTEGER,
  created_at INTEGER NOT NULL,
  sold_at INTEGER,
  expires_at INTEGER,
  used_at INTEGER,
  last_used_at INTEGER,
  use_count INTEGER NOT NULL DEFAULT 0,
  used_bytes INTEGER NOT NULL DEFAULT 0,
  payment_method TEXT,
  member_id TEXT REFERENCES members(id) ON DELETE SET NULL,
  member_sale INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS tickets_status ON tickets(status);
CREATE INDEX IF NOT EXISTS tickets_package ON tickets(package_id);

CREATE TABLE IF NOT EXISTS wifi_ledger (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  ticket_id TEXT,
  plan_id TEXT,
  member_id TEXT,
  payment_method_id TEXT,
  amount_minor INTEGER NOT NULL,
  reverses_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS wifi_ledger_created ON wifi_ledger(created_at);
CREATE INDEX IF NOT EXISTS wifi_ledger_ticket ON wifi_ledger(ticket_id);

CREATE TABLE IF NOT EXISTS kv (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS cashiers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  role_id TEXT NOT NULL DEFAULT 'admin'
);

CREATE TABLE IF NOT EXISTS cashier_roles (
  id TEXT PRIMARY KEY,
  name TEXT UNIQUE COLLATE NOCASE,
  preset TEXT,
  permissions TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS wifi_online_orders (
  order_ref TEXT PRIMARY KEY,
  gateway TEXT NOT NULL,
  plan_id TEXT NOT NULL,
  plan_name TEXT NOT NULL,
  amount_minor INTEGER NOT NULL,
  currency TEXT NOT NULL,
  charge_id INTEGER,
  status TEXT NOT NULL,
  ticket_id TEXT,
  admitted INTEGER,
  error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

}  // namespace

namespace {

constexpr std::string_view k_new_prefix = ".wifi.sqlite.new-";

// A database that was never finished: the file is missing or empty (an earlier first start cut short before its
// first commit).
bool needs_creating(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? !fs::exists(file, ec) && !ec : size == 0;
}

// Makes a new database beside `file` without a flush per step, then flushes it once and renames it into place:
// the first start costs two flushes instead of one per commit, and a start cut short leaves no half-made
// wifi.sqlite, only a leftover that the next creation removes.
Status create_new(const fs::path& folder, const fs::path& file) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().starts_with(k_new_prefix)) fs::remove(entry.path(), ec);
  }
  const fs::path temp = folder / (std::string(k_new_prefix) + uuid::v4());
  make_private_file(temp);
  {
    auto conn = sql::Db::open(temp);
    if (!conn) {
      fs::remove(temp, ec);
      return conn.error();
    }
    Status made = conn->exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;");
    if (made) made = init_schema(*conn);
    // The mode is kept in the file: the store opens in WAL from its first open on.
    if (made) made = conn->exec("PRAGMA journal_mode=WAL;");
    if (!made) {
      *conn = sql::Db();
      fs::remove(temp, ec);
      return made;
    }
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(fs::path(temp.string() + suffix), ec);
  if (auto ok = platform::sync_file(temp); !ok) {
    fs::remove(temp, ec);
    return ok;
  }
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    return Error{"the new database could not be put in place: " + ec.message()};
  }
  platform::sync_folder(folder);
  return {};
}

}  // namespace

Result<sql::Db> open(const std::filesystem::path& folder) {
  make_private_folder(folder);
  const fs::path file = folder / "wifi.sqlite";
  const bool created = needs_creating(file);
  if (created) {
    if (auto ok = create_new(folder, file); !ok) return ok.error();
  }
  make_private_file(file);

  auto conn = sql::Db::open(file);
  if (!conn) return conn.error();
  // From here on a failure returns early and the connection closes with `conn`.
  if (auto ok = conn->exec("PRAGMA journal_mode=WAL;"); !ok) return ok.error();
  // A store made just now already holds the schema and every migration.
  if (!created) {
    if (auto ok = init_schema(*conn); !ok) return ok.error();
  }
  restrict_companions(file);
  return conn;
}

Status init_schema(sql::Db& db) {
  // The script and every migration step in one write transaction: a new database costs one durable commit
  // instead of one per statement, and a run cut short (a failed step, a crash, a power cut) leaves the file as it
  // was, so the next open does it all again. IMMEDIATE takes the write lock at once, waiting for another writer
  // like any write does, so no step has to turn a read into a write half-way. A caller already inside a
  // transaction gets the steps inside its own.
  auto apply = [&db]() -> Status {
    if (auto ok = db.exec(k_schema); !ok) return ok;
    return migrations::run_all(db);
  };
  if (db.in_transaction()) return apply();
  if (auto ok = db.exec("BEGIN IMMEDIATE"); !ok) return ok;
  Status done = apply();
  if (done) done = db.exec("COMMIT");
  if (!done && db.in_transaction()) static_cast<void>(db.exec("ROLLBACK"));
  return done;
}

Result<std::optional<std::string>> kv_get(sql::Db& db, std::string_view key) {
  auto lease = db.cached("SELECT value FROM kv WHERE key = ?1");
  if (!lease) return lease.error();
  sql::Stmt& st = **lease;
  st.bind(1, key);
  auto row = st.step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>{};
  std::string value = st.text(0);
  if (auto ok = st.row_status(); !ok) return ok.error();
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> kv_set(sql::Db& db, std::string_view key, std::string_view value) {
  auto lease =
      db.cached("INSERT INTO kv(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!lease) return lease.error();
  return (*lease)->bind(1, key).bind(2, value).run();
}

Result<std::int64_t> kv_delete(sql::Db& db, std::string_view key) {
  auto st = db.prepare("DELETE FROM kv WHERE key = ?1");
  if (!st) return st.error();
  st->bind(1, key);
  return st->run();
}

// Through the program's clock, so that the test hook that moves time also moves stored times.
std::int64_t now() { return clocks::wall_now_secs(); }

}  // namespace db
