// The Wi-Fi sales store's database: opening wifi.sqlite with its schema and migrations, the kv table, and
// WifiDb, the one shared connection behind a mutex that is only taken on blocking workers (and at start-up).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sql.hpp"

namespace db {

// Creates the folder (0700), opens `wifi.sqlite` there (0600), switches to WAL and runs init_schema.
Result<sql::Db> open(const std::filesystem::path& folder);
// The schema script, then the migrations and the schema version. Works on a file or an in-memory database.
Status init_schema(sql::Db& db);

Result<std::optional<std::string>> kv_get(sql::Db& db, std::string_view key);
Result<std::int64_t> kv_set(sql::Db& db, std::string_view key, std::string_view value);
Result<std::int64_t> kv_delete(sql::Db& db, std::string_view key);

// Unix seconds; 0 when the clock reads before 1970.
std::int64_t now();

}  // namespace db

namespace wifi {

enum class PortalOwner : std::uint8_t { checking = 0, unknown = 1, app = 2, server = 3 };

class WifiDb {
 public:
  WifiDb(sql::Db conn, asio::thread_pool& pool) : conn_(std::move(conn)), pool_(pool) {}

  // Runs fn(sql::Db&) on a blocking worker under the connection's mutex. fn returns a Result<...>. An exception
  // escaping fn marks the mutex broken: every later use answers "database unavailable".
  template <class F>
  auto run(F fn) -> rt::Task<std::invoke_result_t<F&, sql::Db&>> {
    static_assert(rt::k_safe_work<F>, "capture by reference: an owning capture is freed twice by GCC 12 (see k_safe_work)");
    using R = std::invoke_result_t<F&, sql::Db&>;
    // The closure is named before the co_await: GCC 12 destroys a closure built inside a co_await expression twice,
    // which frees whatever fn captured (a std::string) twice.
    auto work = [this, fn = std::move(fn)]() mutable -> R { return with_lock<R>(fn); };
    co_return co_await rt::run_on(pool_, std::move(work));
  }

  // Runs fn under the mutex on the calling thread (start-up and a few single-key kv reads).
  template <class R, class F>
  R with_lock(F& fn) {
    std::unique_lock lk(m_);
    if (broken_) return fail("database unavailable");
    try {
      return fn(conn_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  // Replaces the connection (after a restore); waits for the mutex.
  void replace(sql::Db conn) {
    std::unique_lock lk(m_);
    conn_ = std::move(conn);
  }

  bool broken() const { return broken_.load(); }

  // Sync bookkeeping owned by the portal sync.
  void set_portal_dirty() { portal_dirty_ = true; }
  bool take_portal_dirty() { return portal_dirty_.exchange(false); }
  bool portal_dirty() const { return portal_dirty_.load(); }
  PortalOwner owner() const {
    auto b = owner_.load();
    return b > 3 ? PortalOwner::checking : static_cast<PortalOwner>(b);
  }
  void set_owner(PortalOwner o) { owner_ = static_cast<std::uint8_t>(o); }
  // Replaces the owner and gives the one it replaced (a stored byte above 3 reads as checking).
  PortalOwner swap_owner(PortalOwner o) {
    auto b = owner_.exchange(static_cast<std::uint8_t>(o));
    return b > 3 ? PortalOwner::checking : static_cast<PortalOwner>(b);
  }

 private:
  std::mutex m_;
  std::atomic<bool> broken_{false};
  sql::Db conn_;
  asio::thread_pool& pool_;
  std::atomic<bool> portal_dirty_{true};
  std::atomic<std::uint8_t> owner_{0};
};

}  // namespace wifi
