// SQLite wrapper implementation; see sql.hpp.
#include "base/sql.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/utf8.hpp"

namespace sql {

namespace {
// Turns SQLite's C handles and result codes into owning objects and Result or Status values. A
// connection comes from open_with, which also configures it; its statements come from prepare or,
// kept for reuse, from cached. A statement is used in the order bind, step, column reads, then
// reset before it is bound again. Bind failures and misfitting reads are stored in the statement
// and surface at the next step, so binds can be chained without checks between them. error_of
// reads the connection's latest error, so it has to run before another call on that connection
// replaces it.
Error error_of(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{msg ? msg : "database error", db ? sqlite3_extended_errcode(db) : rc};
}
}  // namespace

// The statements kept by Db::cached, each at a fixed address while the connection lives.
struct Db::Cache {
  struct Entry {
    std::string sql;
    Stmt stmt;
    bool busy = false;
  };
  // Held through pointers because a lease keeps the addresses of an entry's stmt and busy: when
  // the vector grows it moves the pointers, and the entries stay where they are.
  std::vector<std::unique_ptr<Entry>> entries;
};

Db::Db() = default;
Db::Db(sqlite3* db) : db_(db) {}
Db::~Db() { close(); }
// The cache moves as one pointer, so entries keep their addresses. The source's handle is nulled
// so that its destructor has nothing to close.
Db::Db(Db&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) { other.db_ = nullptr; }
Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}
void Db::close() {
  cache_.reset();  // the kept statements are finalized before their connection closes
  // sqlite3_close_v2 accepts a connection that still has unfinalized statements and frees it after
  // the last of them is finalized, so a Stmt from prepare may be destroyed after its Db.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Db> Db::open_with(const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // Takes ownership before the result is looked at: SQLite usually hands back a handle even when
  // opening fails, and that handle has to be closed too.
  Db db(raw);
  if (rc != SQLITE_OK) {
    Error e = error_of(raw, rc);
    return e;
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  // Debian's build leaves foreign keys off and synchronous at NORMAL in WAL; the store relies on both.
  if (auto ok = db.exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL; PRAGMA trusted_schema=OFF;"); !ok) {
    return ok.error();
  }
  return db;
}

Result<Db> Db::open(const std::filesystem::path& path) {
  // 0x8046: READWRITE | CREATE | URI | NOMUTEX
  return open_with(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Db> Db::open_memory() {
  return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Db> Db::open_read_only(const std::filesystem::path& path) {
  return open_with(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Status Db::exec(std::string_view batch) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise. prepare passes
  // the length instead and needs no copy.
  std::string text(batch);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e{err ? err : sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)};
    // The message was allocated by SQLite and is released with its own function, after the Error
    // has been built from it.
    sqlite3_free(err);
    return e;
  }
  return {};
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return error_of(db_, rc);
  // Blank text or a lone comment compiles without error to no statement at all. It is refused here
  // so that a Stmt from prepare has a statement behind it.
  if (s == nullptr) return fail("empty statement");
  return Stmt(s, db_);
}

Result<StmtLease> Db::cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<Cache>();
  for (auto& e : cache_->entries) {
    // Matching is by exact text, in a linear walk. Two spellings of one query are two entries, and
    // no entry is dropped before the connection closes, so texts with values pasted in would make
    // the list grow.
    if (e->sql != sql) continue;
    if (!e->busy) {
      e->busy = true;
      return StmtLease(&e->stmt, &e->busy);
    }
    // The kept statement is in use, for instance by an outer loop over its rows, and resetting it
    // would break that loop. The second holder gets a statement of its own that never enters the
    // cache.
    auto own = prepare(sql);
    if (!own) return own.error();
    return StmtLease(std::make_unique<Stmt>(std::move(*own)));
  }
  // Prepared before the entry is added, so text that fails to compile leaves no entry behind.
  auto st = prepare(sql);
  if (!st) return st.error();
  auto& e = cache_->entries.emplace_back(std::make_unique<Cache::Entry>());
  e->sql = std::string(sql);
  e->stmt = std::move(*st);
  e->busy = true;
  return StmtLease(&e->stmt, &e->busy);
}

// stmt_ is declared before own_ and so initialised first; own.get() is read while own still holds
// the statement.
StmtLease::StmtLease(std::unique_ptr<Stmt> own) : stmt_(own.get()), own_(std::move(own)) {}
StmtLease::StmtLease(StmtLease&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      busy_(std::exchange(other.busy_, nullptr)),
      own_(std::move(other.own_)) {}
StmtLease::~StmtLease() {
  // A moved-from lease has no statement, and one with its own statement leaves the work to own_.
  // The rest is for cached statements, whose busy_ is not null.
  if (stmt_ == nullptr || own_) return;
  static_cast<void>(stmt_->reset());
  *busy_ = false;
}

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }
// Autocommit is off between BEGIN and the end of the transaction. It comes back on as well when
// SQLite itself rolls back after an error, so this tells the engine's state and not what the
// caller last asked for.
bool Db::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
Error Db::last_error() const { return error_of(db_, SQLITE_ERROR); }

// The count SQLite gives is the largest parameter number, not how many are written. A statement
// with ?1 and ?3 gets three flags, and step refuses it until ?2 is bound as well.
Stmt::Stmt(sqlite3_stmt* s, sqlite3* db)
    : stmt_(s), db_(db), bound_(static_cast<std::size_t>(sqlite3_bind_parameter_count(s)), false) {}
Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}
Stmt::Stmt(Stmt&& o) noexcept
    : stmt_(o.stmt_),
      db_(o.db_),
      bind_rc_(o.bind_rc_),
      bind_error_(std::move(o.bind_error_)),
      bound_(std::move(o.bound_)),
      started_(o.started_),
      read_error_(std::move(o.read_error_)) {
  o.stmt_ = nullptr;
}
Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    db_ = o.db_;
    bind_rc_ = o.bind_rc_;
    bind_error_ = std::move(o.bind_error_);
    bound_ = std::move(o.bound_);
    started_ = o.started_;
    read_error_ = std::move(o.read_error_);
    o.stmt_ = nullptr;
  }
  return *this;
}

namespace {
// Keeps the first failure of a chain; later binds, failed or not, leave it alone. The message is
// copied at once because the next call on the connection may replace it.
void note_bind(int rc, sqlite3* db, int& bind_rc, std::string& bind_error) {
  if (rc != SQLITE_OK && bind_rc == 0) {
    bind_rc = rc;
    bind_error = rc == SQLITE_RANGE ? "parameter index out of range" : sqlite3_errmsg(db);
  }
}
}  // namespace

void Stmt::note_bound(int n) {
  // Parameter numbers start at 1. One outside the range is ignored here, since the bind call has
  // failed and note_bind has recorded that.
  if (n >= 1 && static_cast<std::size_t>(n) <= bound_.size()) bound_[static_cast<std::size_t>(n) - 1] = true;
}

Stmt& Stmt::bind(int n, std::int64_t v) {
  note_bind(sqlite3_bind_int64(stmt_, n, v), db_, bind_rc_, bind_error_);
  note_bound(n);
  return *this;
}
Stmt& Stmt::bind(int n, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
  // before the step.
  note_bind(sqlite3_bind_text64(stmt_, n, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8), db_, bind_rc_,
            bind_error_);
  note_bound(n);
  return *this;
}
Stmt& Stmt::bind(int n, std::nullopt_t) {
  note_bind(sqlite3_bind_null(stmt_, n), db_, bind_rc_, bind_error_);
  note_bound(n);
  return *this;
}

Result<bool> Stmt::step() {
  if (bind_rc_ != 0) return Error{bind_error_, bind_rc_};
  // Stays set until reset, so after a misfitting read each further step gives the same error.
  if (read_error_) return *read_error_;
  if (!started_) {
    // The engine would run a statement with a parameter left out as if it were NULL.
    std::size_t bound = 0;
    for (bool b : bound_) bound += b ? 1 : 0;
    if (bound != bound_.size()) {
      return Error{std::to_string(bound) + " of the statement's " + std::to_string(bound_.size()) +
                       " parameters are bound",
                   k_range};
    }
    // The parameters are counted once per run; later steps of the same run skip the loop.
    started_ = true;
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(db_, rc);
}

Result<std::int64_t> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return r.error();
    if (!*r) break;
  }
  // For a statement other than INSERT, UPDATE or DELETE this is still the count of the last such
  // statement on the connection.
  return sqlite3_changes64(db_);
}

Status Stmt::reset() {
  // The code returned here repeats the failure of the last step, which step has reported, so it is
  // dropped. sqlite3_reset keeps the bindings; they are cleared separately, and bound_ with them,
  // so each run must bind all its parameters again.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_rc_ = 0;
  bind_error_.clear();
  std::fill(bound_.begin(), bound_.end(), false);
  started_ = false;
  read_error_.reset();
  return {};
}

namespace {
const char* storage_class(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_TEXT: return "a text";
    case SQLITE_BLOB: return "a blob";
    default: return "null";
  }
}
}  // namespace

void Stmt::bad_column(int col, const char* expected) const {
  if (read_error_) return;  // the first misfit is the one reported
  const char* name = sqlite3_column_name(stmt_, col);
  const int type = sqlite3_column_type(stmt_, col);
  // A text reported where a text was expected can only come from text(), after the UTF-8 check
  // failed. Otherwise the message names the stored class, as in: column `n` holds a real where an
  // integer is expected.
  std::string what = type == SQLITE_TEXT && std::string_view(expected) == "a text" ? "a text that is not UTF-8"
                                                                                   : storage_class(type);
  read_error_ = Error{"column `" + std::string(name ? name : std::to_string(col)) + "` holds " + what + " where " +
                          expected + " is expected",
                      k_mismatch};
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Stmt::i64(int col) const {
  // The class is checked before the read because sqlite3_column_int64 converts silently: the text
  // 12abc would come back as 12.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) {
    bad_column(col, "an integer");
    return 0;
  }
  return sqlite3_column_int64(stmt_, col);
}
std::string Stmt::text(int col) const {
  const std::string_view bytes = text_bytes(col);
  if (!readable_text(bytes)) {
    bad_column(col, "a text");
    return {};
  }
  return std::string(bytes);
}
std::optional<std::int64_t> Stmt::opt_i64(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER) {
    bad_column(col, "an integer");
    // A zero and not nullopt, so that a misfit is not taken for a stored NULL before the error is
    // seen.
    return std::int64_t{0};
  }
  return sqlite3_column_int64(stmt_, col);
}
std::string_view Stmt::text_bytes(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) {
    bad_column(col, "a text");
    return {};
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Asked for after sqlite3_column_text, so that the length belongs to the UTF-8 form just
  // fetched. It also counts zero bytes inside the text.
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
Status Stmt::row_status() const {
  if (read_error_) return *read_error_;
  return {};
}
int Stmt::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<Tx> Tx::begin(Db& db) {
  // DEFERRED takes no lock until the first read or write. SQLite does not nest BEGIN, so a second
  // Tx on a connection already in a transaction gets an error here.
  if (auto ok = db.exec("BEGIN DEFERRED"); !ok) return ok.error();
  return Tx(db);
}

Status Tx::commit() {
  // Set before the outcome is known: from here on this method does any rollback, and the
  // destructor does none.
  done_ = true;
  auto ok = db_->exec("COMMIT");
  // A COMMIT refused because the database is busy leaves the transaction open, and it is ended
  // here. ok was filled before the ROLLBACK and still holds the commit's error.
  if (!ok && db_->in_transaction()) (void)db_->exec("ROLLBACK");
  return ok;
}

Tx::~Tx() {
  // Some errors make SQLite roll back by itself; the check avoids a ROLLBACK with no transaction
  // to end.
  if (!done_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

bool readable_text(std::string_view bytes) { return utf8::valid(bytes); }

namespace {
void text_check(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) != SQLITE_TEXT) continue;
    // The bytes as stored: the connection's encoding is UTF-8, so nothing is converted on the way.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    const int n = sqlite3_value_bytes(argv[i]);
    if (p != nullptr && !readable_text(std::string_view(p, static_cast<std::size_t>(n)))) {
      sqlite3_result_int(ctx, 0);
      return;
    }
  }
  sqlite3_result_int(ctx, 1);
}
}  // namespace

Status define_text_check(Db& db, const std::string& name) {
  // The -1 lets the function take any number of arguments. Only the scalar callback is given; the
  // aggregate step and final callbacks stay null.
  const int rc = sqlite3_create_function_v2(db.handle(), name.c_str(), -1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                            text_check, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return error_of(db.handle(), rc);
  return {};
}

Result<std::optional<std::int64_t>> query_i64(Db& db, std::string_view text) {
  auto st = db.prepare(text);
  if (!st) return st.error();
  auto row = st->step();
  if (!row) return row.error();
  // A NULL in the first column gives the same empty answer as no row. The text is run without
  // binds, so one with parameters fails at the step above.
  if (!*row || st->is_null(0)) return std::optional<std::int64_t>{};
  const std::int64_t v = st->i64(0);
  // No further step follows that would report a misfitting read, so it is asked for before the
  // value is handed out.
  if (auto ok = st->row_status(); !ok) return ok.error();
  return std::optional<std::int64_t>(v);
}

Result<std::optional<std::string>> query_text(Db& db, std::string_view text) {
  auto st = db.prepare(text);
  if (!st) return st.error();
  auto row = st->step();
  if (!row) return row.error();
  if (!*row || st->is_null(0)) return std::optional<std::string>{};
  std::string v = st->text(0);
  if (auto ok = st->row_status(); !ok) return ok.error();
  return std::optional<std::string>(std::move(v));
}

}  // namespace sql
