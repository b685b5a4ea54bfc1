// RAII over SQLite: Db owns the connection, Stmt a prepared statement, Tx a transaction that rolls back unless
// committed. Errors carry the engine's message as the key and its result code. One Db is never used by two
// threads at once; the caller's lock sees to that.
//
// A statement checks what it is given and what it gives back: it does not run while one of its parameters is
// unbound, and a column read checks the value's storage class (an integer column holding a real, a text or a
// blob, a null where a value is required, text that is not UTF-8). The first such read is remembered; it is the
// statement's row_status() and the answer of its next step(), so a loop over rows fails at the next step and a
// one-row read asks row_status() before it uses what it read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace sql {

inline constexpr int k_constraint = 19;  // SQLITE_CONSTRAINT, the primary code of every constraint failure

// True when the error is a constraint violation (any extended code of SQLITE_CONSTRAINT).
inline bool is_constraint(const Error& e) { return (e.code & 0xff) == k_constraint; }
inline constexpr int k_mismatch = 20;  // SQLITE_MISMATCH: a stored value of the wrong storage class
inline constexpr int k_range = 25;     // SQLITE_RANGE: parameters that do not match the statement's

class Stmt;
class StmtLease;

class Db {
 public:
  Db();
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens read-write (creating the file), URI names, no engine mutex, busy timeout 5000 ms, extended result
  // codes, then foreign_keys=ON, synchronous=FULL and trusted_schema=OFF on this connection.
  static Result<Db> open(const std::filesystem::path& path);
  // An in-memory database with the same settings.
  static Result<Db> open_memory();
  // Opens an existing file read-only, URI names, no engine mutex, with the same settings as `open`.
  static Result<Db> open_read_only(const std::filesystem::path& path);

  Status exec(std::string_view batch);
  Result<Stmt> prepare(std::string_view sql);
  // A statement prepared once on this connection and kept until the connection closes, for the statements run
  // again and again. The lease resets it (bindings included) when it ends, so no read is left open; a statement
  // leased already is prepared afresh for the second holder. A lease ends before its connection.
  Result<StmtLease> cached(std::string_view sql);
  std::int64_t changes() const;
  bool in_transaction() const;
  Error last_error() const;
  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Db(sqlite3* db);
  static Result<Db> open_with(const std::string& name, int flags);
  void close();
  struct Cache;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
};

class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Numbered parameters ?1 ?2 ...; std::nullopt binds NULL.
  Stmt& bind(int n, std::int64_t v);
  Stmt& bind(int n, int v) { return bind(n, static_cast<std::int64_t>(v)); }
  Stmt& bind(int n, bool v) { return bind(n, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& bind(int n, std::string_view v);
  Stmt& bind(int n, const std::string& v) { return bind(n, std::string_view(v)); }
  Stmt& bind(int n, const char* v) { return bind(n, std::string_view(v)); }
  Stmt& bind(int n, std::nullopt_t);
  template <class T>
  Stmt& bind(int n, const std::optional<T>& v) {
    if (v) return bind(n, *v);
    return bind(n, std::nullopt);
  }

  // true: a row is ready; false: done. A bind failure shows here as the error, so does a parameter left unbound
  // at the first step after prepare or reset, and so does a column read of the row before that did not fit.
  Result<bool> step();
  // Steps to the end, for statements that return no rows; gives the number of changed rows.
  Result<std::int64_t> run();
  Status reset();

  // Column reads of the current row by the statement's own column order. A value of another storage class, or a
  // null for i64/text, gives 0 or "" and is remembered as the row's error, naming the column.
  bool is_null(int col) const;
  std::int64_t i64(int col) const;
  std::string text(int col) const;
  std::optional<std::int64_t> opt_i64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  // A text column's bytes as stored, without the UTF-8 check, valid until the next step or reset: for keys that are
  // only compared with texts read and checked elsewhere. Another storage class gives "" and is remembered as above.
  std::string_view text_bytes(int col) const;
  // The first column read that did not fit, as a database error ("column `x` holds ... where ... is expected").
  Status row_status() const;
  int parameter_count() const;

 private:
  friend class Db;
  Stmt(sqlite3_stmt* s, sqlite3* db);
  void note_bound(int n);
  void bad_column(int col, const char* expected) const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  int bind_rc_ = 0;
  std::string bind_error_;
  std::vector<bool> bound_;  // index n-1: parameter ?n was bound since prepare or the last reset
  bool started_ = false;     // stepped since prepare or the last reset
  // The first column read of the current row that did not fit its field.
  mutable std::optional<Error> read_error_;
};

// A statement of Db::cached, reset and given back when the lease ends.
class StmtLease {
 public:
  StmtLease(StmtLease&& other) noexcept;
  StmtLease& operator=(StmtLease&&) = delete;
  StmtLease(const StmtLease&) = delete;
  ~StmtLease();
  Stmt& operator*() const { return *stmt_; }
  Stmt* operator->() const { return stmt_; }

 private:
  friend class Db;
  StmtLease(Stmt* cached, bool* busy) : stmt_(cached), busy_(busy) {}
  explicit StmtLease(std::unique_ptr<Stmt> own);
  Stmt* stmt_ = nullptr;
  bool* busy_ = nullptr;       // the cache's mark while leased; null for a statement of its own
  std::unique_ptr<Stmt> own_;  // a second holder's statement, finalized at the end
};

// BEGIN DEFERRED ... COMMIT; the destructor rolls back unless committed. A failed COMMIT rolls back when the
// connection is still inside the transaction and gives the commit's error.
class Tx {
 public:
  static Result<Tx> begin(Db& db);
  Status commit();
  ~Tx();
  Tx(Tx&& other) noexcept : db_(other.db_), done_(other.done_) { other.done_ = true; }
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;

 private:
  explicit Tx(Db& db) : db_(&db) {}
  Db* db_;
  bool done_ = false;
};

// Whether stored text bytes are text to the column readers: well-formed UTF-8, without overlong forms, surrogates
// or values above U+10FFFF. The one rule that Stmt::text applies and define_text_check hands to SQL.
bool readable_text(std::string_view bytes);

// Defines the SQL function `name`(...) on this connection: 1 when every argument that is a text is readable_text,
// else 0; values of other storage classes pass. Only top-level statements may call it, never a view, trigger or
// CHECK of the database's own schema.
Status define_text_check(Db& db, const std::string& name);

// One-row helpers: the first column of the first row, or nothing when there is no row.
Result<std::optional<std::int64_t>> query_i64(Db& db, std::string_view sql);
Result<std::optional<std::string>> query_text(Db& db, std::string_view sql);

}  // namespace sql
