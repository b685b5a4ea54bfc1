// Administrator password recovery through the cloud account.
#include "account/recovery.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <asio/steady_timer.hpp>

#include "access/cashiers.hpp"
#include "account/commands.hpp"
#include "app/app_state.hpp"
#include "base/clock.hpp"
#include "diag/log.hpp"
#include "gateway/client.hpp"

namespace account {

namespace {

constexpr std::chrono::seconds k_other_owner_pause{1};

// Waits on the program's monotonic clock, in short steps.
rt::Task<void> pause(std::chrono::milliseconds how_long) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  const auto due = clocks::mono_now() + how_long;
  while (clocks::mono_now() < due) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - clocks::mono_now());
    timer.expires_after(std::min(left, std::chrono::milliseconds(100)));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

std::string owner_form(std::string_view email) {
  const auto trimmed = gateway::trim_white_space(email);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

rt::Task<Reply> cashier_recover(AppState& app, const records::Args& args) {
  auto email = args.text("email");
  if (!email) co_return email.error();
  auto password = args.text("password");
  if (!password) co_return password.error();
  auto totp = args.opt_text("totp");
  if (!totp) co_return totp.error();
  auto id = args.text("id");
  if (!id) co_return id.error();
  auto new_password = args.text("newPassword");
  if (!new_password) co_return new_password.error();

  // 1. The new password.
  if (gateway::trim_white_space(*new_password).empty()) co_return fail("cashier.password_required");

  // 2. An active administrator.
  if (!app.wifi_db) co_return fail("database unavailable");
  auto admin = co_await app.wifi_db->run([&](sql::Db& db) { return cashiers::is_active_with_role(db, *id); });
  if (!admin) co_return admin.error();
  if (!*admin) co_return fail("cashier.not_an_admin");

  // 3. The owner: the signed-in account's e-mail, lost or not.
  if (!app.account) co_return fail("account.no_owner");
  AccountState& state = *app.account;
  const std::string owner = state.with_session([](Session& s) -> std::string {
    if (!s.signed_in || !s.email) return {};
    return owner_form(*s.email);
  });
  if (owner.empty()) co_return fail("account.no_owner");

  // 4. The same account, or a pause against guessing.
  const std::string typed = owner_form(*email);
  if (typed != owner) {
    co_await pause(k_other_owner_pause);
    co_return fail("account.other_owner");
  }

  // 5. A password to prove it with.
  if (password->empty()) co_return fail("invalid_credentials");

  // 6-7. Sign in at the cloud only to prove the credentials, and sign that session out again at once.
  auto client = state.client();
  const std::string device = device_name();
  auto proof = co_await cloud::login(*client, typed, *password, *totp, device);
  if (!proof) co_return proof.error();
  auto ended = co_await cloud::logout(*client, std::move(proof->token));
  static_cast<void>(ended);

  // 8. The new password, the lockout lifted, the administrator signed in; one database lock for all of it.
  auto reset = [&](sql::Db& db) -> Result<records::CashierSession> {
    if (auto ok = cashiers::reset_admin_password(db, *id, *new_password); !ok) return ok.error();
    static_cast<void>(login_limit::cashier_lockout().with([&](login_limit::LoginLimiter& l) {
      login_limit::reset(l, *id);
    }));
    diag::info("an Admin password was reset by signing in with the owner's account");
    return cashiers::start_session(db, *id);
  };
  auto session = co_await app.wifi_db->run(reset);
  if (!session) co_return session.error();
  co_return session->to_json();
}

}  // namespace account
