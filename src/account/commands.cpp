// The account commands.
#include "account/commands.hpp"

#include "access/access.hpp"
#include "account/recovery.hpp"
#include "app/app_state.hpp"
#include "gateway/client.hpp"
#include "platform/host_name.hpp"

namespace account {

namespace {

using records::Permission;

// Runs the sign-in, sign-out and status commands on the shared account state. Sign-in asks the
// cloud first, then stores the token, updates and stores the session, and announces the change.
// Sign-out clears the local side first and ends the cloud session in a background task, which
// holds its own client pointer and token because the command may finish before it.
rt::Task<void> remote_logout_task(std::shared_ptr<const cloud::CloudClient> client, std::string token) {
  auto done = co_await cloud::logout(*client, std::move(token));
  static_cast<void>(done);
}

Reply account_status(AppState& app, const Args&) {
  if (!app.account) return Session{}.to_json();
  return status(*app.account).to_json();
}

rt::Task<Reply> account_login(AppState& app, const Args& args) {
  auto email = args.text("email");
  if (!email) co_return email.error();
  auto password = args.text("password");
  if (!password) co_return password.error();
  auto totp = args.opt_text("totp");
  if (!totp) co_return totp.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  if (!app.account) co_return fail("database unavailable");
  AccountState& state = *app.account;

  const std::string typed(gateway::trim_white_space(*email));
  if (typed.empty() || password->empty()) co_return fail("invalid_request");
  // Kept in a local so that the client stays alive while the login is suspended.
  auto client = state.client();
  const std::string device = device_name();
  auto answer = co_await cloud::login(*client, typed, *password, *totp, device);
  if (!answer) co_return answer.error();

  Token token{answer->token, answer->expires_at};
  // Stored before the session changes: if this fails, the command returns without reaching
  // apply_login.
  auto stored = co_await persist_token(state, std::move(token), std::nullopt);
  if (!stored) co_return stored.error();

  const std::string_view given = gateway::trim_white_space(answer->account.email);
  // A blank e-mail in the answer falls back to the typed one, so the session still has an owner.
  apply_login(state, given.empty() ? typed : answer->account.email, answer->account.name);
  co_await persist_session(state);
  emit_changed(state);
  co_return status(state).to_json();
}

rt::Task<Reply> account_logout(AppState& app, const Args&) {
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  if (!app.account) co_return fail("database unavailable");
  AccountState& state = *app.account;

  // A copy, taken before the stored token is removed, because the cloud sign-out below still needs
  // it.
  auto token = state.with_token([](std::optional<Token>& t) { return t; });
  const Session before = status(state);
  clear_session(state);
  auto removed = co_await persist_token(state, std::nullopt, std::nullopt);
  if (!removed) {
    // Nothing was written: memory goes back to what the stored session still says, so a failure changes nothing.
    state.with_session([&](Session& s) {
      // Restored only while the session is still blank, so a sign-in that finished during the wait
      // is not overwritten.
      if (s == Session{}) s = before;
    });
    co_return removed.error();
  }
  co_await persist_session(state);
  // Comes after the local removal has succeeded; on the failure path above, the cloud session is
  // not ended.
  if (token) start_remote_logout(state, std::move(token->token));
  emit_changed(state);
  co_return status(state).to_json();
}

}  // namespace

std::string device_name_for(std::string_view host_name) {
  const auto trimmed = gateway::trim_white_space(host_name);
  if (trimmed.empty()) return "Wi-Fi Manager";
  return "Wi-Fi Manager (" + std::string(trimmed) + ")";
}

std::string device_name() { return device_name_for(platform::host_name()); }

// Returns without waiting for the cloud, so signing out locally also works offline.
void start_remote_logout(AccountState& state, std::string token) {
  state.runtime().spawn(remote_logout_task(state.client(), std::move(token)), "account remote sign-out");
}

void register_commands(Dispatcher& d) {
  d.add_async("account_login", account_login);
  d.add_async("account_logout", account_logout);
  d.add_sync("account_status", account_status);
  d.add_async("cashier_recover", cashier_recover);
}

}  // namespace account
