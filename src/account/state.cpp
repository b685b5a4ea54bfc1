// The account state, its persistence and the token renewal task.
#include "account/state.hpp"

#include <asio/steady_timer.hpp>

#include "base/clock.hpp"
#include "diag/log.hpp"
#include "gateway/secrets.hpp"

namespace account {

namespace {

bool same_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Restored restore(sql::Db& db) {
  Restored r;
  // Two layers are tested: the read itself may fail, or it may succeed with no value under the
  // key. Either way r.session keeps its defaults, as it does when the text does not parse.
  if (auto text = db::kv_get(db, k_session_key); text && *text) {
    if (auto s = Session::from_text(**text)) r.session = std::move(*s);
  }
  if (auto plain = secrets::read(db, k_token_key)) {
    if (auto t = Token::from_text(*plain)) r.token = std::move(*t);
  }
  // Without a token no cloud call can be made, but signed_in and the e-mail stay, so the record
  // still names its account.
  if (r.session.signed_in && !r.token) r.session.lost = true;
  return r;
}

std::unique_ptr<AccountState> init(rt::Runtime& runtime, platform::Host& host, wifi::WifiDb& db,
                                   cloud::ClientConfig config, RenewalTimes times) {
  auto read = [](sql::Db& conn) -> Result<Restored> { return restore(conn); };
  auto restored = db.with_lock<Result<Restored>>(read);
  Restored r = restored ? std::move(*restored) : Restored{};
  if (config.base.rfind("https://", 0) != 0) diag::error("the cloud base address is not an https:// address");
  auto client = std::make_shared<const cloud::CloudClient>(runtime, std::move(config));
  auto state = std::make_unique<AccountState>(std::move(client), db, runtime, host, std::move(r.session),
                                              std::move(r.token));
  // The task keeps a reference to *state. Returning the unique_ptr moves only the pointer, so that
  // reference stays valid, but the state has to outlive the task.
  runtime.spawn(renewal_task(*state, times), "account token renewal");
  return state;
}

Session status(AccountState& state) {
  return state.with_session([](Session& s) { return s; });
}

void emit_changed(AccountState& state) {
  // The status is copied before the host is called, so the session mutex is not held during emit.
  const Json payload = status(state).to_json();
  try {
    state.host().emit(k_changed_event, payload);
  } catch (...) {
    // An event that cannot be delivered changes nothing.
  }
}

std::optional<Token> current_token(AccountState& state) {
  // The session mutex is released before the token mutex is taken, so the two reads are separate
  // moments. The caller gets a copy that may be outdated by the time it is used; renewal_check
  // therefore hands it back to persist_token as the expected text.
  const bool usable = state.with_session([](Session& s) { return s.signed_in && !s.lost; });
  if (!usable) return std::nullopt;
  return state.with_token([](std::optional<Token>& t) { return t; });
}

void apply_login(AccountState& state, const std::string& email, const std::string& name) {
  state.with_session([&](Session& s) {
    // A new sign-in of the same account keeps the fields not set below, such as last_sync_at; for
    // another account they would describe the wrong one, so the record starts over.
    if (!s.email || !same_ascii_ci(*s.email, email)) s = Session{};
    s.signed_in = true;
    s.lost = false;
    s.email = email;
    s.name = name.empty() ? std::nullopt : std::optional<std::string>(name);
    s.last_error.reset();
  });
}

void clear_session(AccountState& state) {
  state.with_session([](Session& s) { s = Session{}; });
}

rt::Task<void> lock_state(AccountState& state) {
  auto held = co_await state.call_lock().lock();
}

rt::Task<void> persist_session(AccountState& state) {
  auto write = [&state]() -> bool {
    // Copied and turned into text before with_lock, because the session mutex may not be taken
    // while the WifiDb mutex is held. It is read on the worker, so changes made while the job was
    // queued are written too.
    const std::string text = json::dump(status(state).to_json());
    auto store = [&text](sql::Db& db) -> Result<std::int64_t> { return db::kv_set(db, k_session_key, text); };
    try {
      static_cast<void>(state.db().with_lock<Result<std::int64_t>>(store));
    } catch (...) {
      // Best effort: the next change writes the session again.
    }
    return true;
  };
  static_cast<void>(co_await rt::run_on(state.runtime().blocking(), write));
}

rt::Task<Status> persist_token(AccountState& state, std::optional<Token> next, std::optional<std::string> expected) {
  // Held to the end, so that the comparison, the write and the change in memory form one step for
  // concurrent callers of persist_token.
  auto held = co_await state.token_store_lock().lock();
  if (expected) {
    const bool same = state.with_token([&](std::optional<Token>& t) { return t && t->token == *expected; });
    // A skipped write also answers success, so the caller cannot tell it from a stored token.
    if (!same) co_return Status{};
  }
  auto write = [&]() -> Status {
    auto store = [&](sql::Db& db) -> Status {
      if (next) {
        if (auto ok = secrets::write(db, k_token_key, json::dump(next->to_json())); !ok) {
          return fail("account_token_store: " + ok.error().key);
        }
        return {};
      }
      // A failed removal counts as done: the token is gone from memory either way.
      static_cast<void>(db::kv_delete(db, k_token_key));
      return {};
    };
    return state.db().with_lock<Status>(store);
  };
  Status written;
  try {
    written = co_await rt::run_on(state.runtime().blocking(), write);
  } catch (...) {
    written = fail(rt::describe(std::current_exception()));
  }
  // Without an expected token, memory changes only after a successful write, which keeps it in
  // step with the database. A renewal replaces it regardless, because the cloud has already issued
  // the new token.
  if (written || expected) {
    state.with_token([&](std::optional<Token>& t) { t = next; });
  }
  co_return written;
}

rt::Task<std::chrono::seconds> renewal_check(AccountState& state, RenewalTimes times) {
  auto token = current_token(state);
  if (!token) co_return times.every;
  // With the default 604800 s, a token with 8 days left (691200 s) waits and one with 6 days left
  // (518400 s) is renewed. An expired token gives a negative difference and is tried as well.
  if (token->expires_at - clocks::wall_now_secs() >= times.renew_before.count()) co_return times.every;

  Result<cloud::RefreshAnswer> renewed;
  {
    // Covers both the cloud call and the storing, so whoever waits in lock_state sees the renewal
    // finished. persist_token takes the token-store lock inside it, which is the permitted order.
    auto held = co_await state.call_lock().lock();
    auto client = state.client();
    renewed = co_await cloud::refresh(*client, token->token);
    if (renewed) {
      Token next{renewed->token, renewed->expires_at};
      auto stored = co_await persist_token(state, std::move(next), token->token);
      static_cast<void>(stored);  // with an expected token, memory follows even when the write failed
    }
  }
  if (renewed) {
    state.with_session([](Session& s) {
      s.last_sync_at = clocks::wall_now_secs();
      s.last_error.reset();
    });
    co_await persist_session(state);
    co_return times.every;
  }
  const std::string key = renewed.error().key;
  if (key == "session_expired") {
    // True only on the change from signed in to lost, so the front end is told once. Later checks
    // stop early, since current_token gives nothing for a lost session.
    const bool became_lost = state.with_session([&](Session& s) {
      s.last_error = key;
      if (!s.signed_in || s.lost) return false;
      s.lost = true;
      return true;
    });
    co_await persist_session(state);
    if (became_lost) emit_changed(state);
    co_return times.every;
  }
  // Other failures leave the session signed in and the old token in place, so the next check can
  // try again sooner.
  state.with_session([&](Session& s) { s.last_error = key; });
  co_await persist_session(state);
  co_return times.retry;
}

rt::Task<void> renewal_task(AccountState& state, RenewalTimes times) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto due = clocks::mono_now() + times.first;
  for (;;) {
    // Sleeps in short steps on the program's clock, so that a moved clock is seen within one step.
    while (clocks::mono_now() < due) {
      // Rounds down to whole milliseconds: a remainder under 1 ms gives a wait of zero, and the
      // loop simply looks at the clock again.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - clocks::mono_now());
      timer.expires_after(std::min(left, times.tick));
      co_await timer.async_wait(asio::use_awaitable);
    }
    // Stands when renewal_check throws, so a failure delays the next check but does not end the
    // task.
    std::chrono::seconds wait = times.every;
    try {
      wait = co_await renewal_check(state, times);
    } catch (...) {
      rt::Runtime::report_failure("account token renewal", std::current_exception());
    }
    due = clocks::mono_now() + wait;
  }
}

}  // namespace account
