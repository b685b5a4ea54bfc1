// The cloud account's state: at most one signed-in account, its session record and its bearer token in memory,
// restored at start-up from `kv` ("account_session" as plain JSON, "account_token_enc" through the secret store),
// written back after every change, the token renewed before it runs out, and "account://changed" sent to the
// front end with the status (the Session's JSON form) when sign-in, sign-out or the renewal change it.
//
// Locks, in the order they may be taken: the call lock (async; held by the renewal while it replaces the token),
// the token-store lock (async; held while the token is written), the token mutex. The session and token mutexes
// are blocking, held only for a copy or a single change, never together, never across an await, and never while
// the WifiDb mutex is held.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/cloud.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "platform/host.hpp"
#include "records/account.hpp"
#include "wifi/db.hpp"

namespace account {

using records::Session;
using records::Token;

inline constexpr std::string_view k_session_key = "account_session";
inline constexpr std::string_view k_token_key = "account_token_enc";
inline constexpr std::string_view k_changed_event = "account://changed";

// The renewal task's schedule, on the program's clocks.
struct RenewalTimes {
  std::chrono::seconds first{2};        // the first check after start-up
  std::chrono::seconds every{3600};     // after a check, a renewal, or a refused token
  std::chrono::seconds retry{300};      // after a renewal that failed for another reason
  std::chrono::seconds renew_before{604'800};  // renew a token expiring sooner than this
  std::chrono::milliseconds tick{1000};  // how often the sleeping task looks at the clock
};

class AccountState {
 public:
  AccountState(std::shared_ptr<const cloud::CloudClient> client, wifi::WifiDb& db, rt::Runtime& runtime,
               platform::Host& host, Session session, std::optional<Token> token)
      : client_(std::move(client)), db_(db), runtime_(runtime), host_(host), session_(std::move(session)),
        token_(std::move(token)) {}
  AccountState(const AccountState&) = delete;
  AccountState& operator=(const AccountState&) = delete;

  std::shared_ptr<const cloud::CloudClient> client() const {
    std::lock_guard lock(client_m_);
    return client_;
  }
#ifdef LUMIVANE_TEST_HOOKS
  // Test builds point the cloud at a fake (the `peers` hook); the shipped program has no such switch.
  void replace_client(std::shared_ptr<const cloud::CloudClient> next) {
    std::lock_guard lock(client_m_);
    client_ = std::move(next);
  }
#endif

  wifi::WifiDb& db() { return db_; }
  rt::Runtime& runtime() { return runtime_; }
  platform::Host& host() { return host_; }

  // Runs fn(Session&) under the session mutex.
  template <class F>
  auto with_session(F&& fn) {
    std::lock_guard lock(session_m_);
    return fn(session_);
  }
  // Runs fn(std::optional<Token>&) under the token mutex.
  template <class F>
  auto with_token(F&& fn) {
    std::lock_guard lock(token_m_);
    return fn(token_);
  }

  rt::AsyncMutex& call_lock() { return call_lock_; }
  rt::AsyncMutex& token_store_lock() { return token_store_lock_; }

 private:
  mutable std::mutex client_m_;
  std::shared_ptr<const cloud::CloudClient> client_;
  wifi::WifiDb& db_;
  rt::Runtime& runtime_;
  platform::Host& host_;
  std::mutex session_m_;
  Session session_;
  std::mutex token_m_;
  std::optional<Token> token_;
  rt::AsyncMutex call_lock_;
  rt::AsyncMutex token_store_lock_;
};

// What start-up restores from `kv`: the session (default when missing or unreadable) and the token (none when
// missing or unreadable, on this machine). A signed-in session without a token comes back lost. Runs with the
// WifiDb mutex held by the caller (or on a connection nobody else uses).
struct Restored {
  Session session;
  std::optional<Token> token;
};
Restored restore(sql::Db& db);

// Start-up: restores the state (a poisoned database gives the defaults), builds the client and the state, and
// starts the renewal task. Sends no event. Never fails.
std::unique_ptr<AccountState> init(rt::Runtime& runtime, platform::Host& host, wifi::WifiDb& db,
                                   cloud::ClientConfig config, RenewalTimes times = {});

// A copy of the session, under its mutex.
Session status(AccountState& state);
// Sends "account://changed" with the status; a failure to send is ignored.
void emit_changed(AccountState& state);
// The token, when signed in, not lost and one is held.
std::optional<Token> current_token(AccountState& state);
// Records a sign-in: another account (e-mail compared ignoring ASCII case) or none starts from a clean record;
// then signed in, not lost, the e-mail, the name (none when empty), no last error.
void apply_login(AccountState& state, const std::string& email, const std::string& name);
// The whole session back to its defaults. The token is not touched.
void clear_session(AccountState& state);
// Waits until the call lock is free (a renewal in progress finishes first); holds nothing afterwards.
rt::Task<void> lock_state(AccountState& state);
// Writes the session to "account_session" on a blocking worker; failures are dropped.
rt::Task<void> persist_session(AccountState& state);
// Stores (a token) or removes (none) "account_token_enc", then puts the token into memory, under the token-store
// lock. With `expected`: nothing happens unless the token in memory is that text (a renewal never overwrites a
// sign-out or a new sign-in made meanwhile). Errors: "database unavailable", "account_token_store: " and the
// secret store's text, or the worker's failure text; after an error without `expected` memory is unchanged.
rt::Task<Status> persist_token(AccountState& state, std::optional<Token> next, std::optional<std::string> expected);

// One check of the renewal task: renews a token expiring within `renew_before`, marks the session lost when the
// cloud refuses it ("session_expired"). Gives the wait until the next check.
rt::Task<std::chrono::seconds> renewal_check(AccountState& state, RenewalTimes times);
// The renewal task, for the life of the state.
rt::Task<void> renewal_task(AccountState& state, RenewalTimes times);

}  // namespace account
