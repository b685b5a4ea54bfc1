// The cashier store (the `cashiers` table) and the cashier commands. Store functions run on a blocking worker while
// the caller holds the WifiDb mutex; they return error keys ("cashier.*") or the database's message text. Every
// change runs in one transaction together with the check that an active administrator remains, so a refused change
// leaves the table as it was. Passwords are kept only as Argon2id PHC strings; no function here returns, logs or
// stores a password in the clear.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/sql.hpp"
#include "records/access.hpp"
#include "access/login_limit.hpp"

class Dispatcher;

namespace cashiers {

using records::Cashier;
using records::CashierInput;
using records::CashierSession;

// Whether at least one cashier is active.
Result<bool> any_active(sql::Db& db);
// Every cashier, active or not, by name ignoring ASCII case; never a hash.
Result<std::vector<Cashier>> list(sql::Db& db);
// The stored hash of the active cashier `id`, or nothing (unknown or inactive).
Result<std::optional<std::string>> password_hash(sql::Db& db, std::string_view id);
// Creates (no id) or changes a cashier; gives its id. Checks in order: "cashier.name_required",
// "cashier.role_not_found", "cashier.password_required" (new cashier without a non-blank password; an existing
// one keeps its hash), "cashier.name_taken", "cashier.not_found", "cashier.admin_required". Hashes the password
// (tens of milliseconds).
Result<std::string> save(sql::Db& db, const CashierInput& input);
// "cashier.not_found", "cashier.admin_required".
Status set_active(sql::Db& db, std::string_view id, bool active);
// Deletes the row for good. "cashier.not_found", "cashier.admin_required". (Named `remove` because `delete` is a
// keyword.)
Status remove(sql::Db& db, std::string_view id);
// Inside the caller's transaction: "cashier.admin_required" unless an active cashier with role "admin" exists.
Status ensure_admin_remains(sql::Db& db);
// First-run set-up: "cashier.already_set_up" while any cashier is active; else saves an active administrator
// (trimmed name) and gives the new id.
Result<std::string> setup_first_admin(sql::Db& db, std::string_view name, std::string_view password);
// True when `id` is an active cashier whose role is "admin".
Result<bool> is_active_with_role(sql::Db& db, std::string_view id);
// Sets a new password for an active administrator (the cloud account's recovery). "cashier.password_required",
// "cashier.not_an_admin".
Status reset_admin_password(sql::Db& db, std::string_view id, std::string_view new_password);
// Signs `id` in: access::refresh, access::load_session, access::set_session. "cashier.invalid_credentials" when no
// active cashier has the id.
Result<CashierSession> start_session(sql::Db& db, std::string_view id);

// Runs fn(LoginLimiter&) on the cashier lockout under its mutex; "cashier.lockout_unavailable" when the mutex is
// poisoned.
template <class F>
auto with_lockout(F&& fn) {
  auto r = login_limit::cashier_lockout().with(std::forward<F>(fn));
  using Out = typename decltype(r)::value_type;
  if (!r) return Result<Out>(fail("cashier.lockout_unavailable"));
  return Result<Out>(std::move(*r));
}

// The password check of a sign-in, without the WifiDb mutex (blocking worker; one Argon2 verification). `stored`
// is the result of password_hash; `now` is one reading of the monotonic clock taken before the check. An empty
// password answers "cashier.invalid_credentials" and counts nothing; a locked id answers "cashier.locked" without
// a check; a mismatch (also for an unknown or inactive id, checked against the dummy hash so it costs the same) is
// counted and answers "cashier.invalid_credentials", or "cashier.locked" when it locked the id; a match clears the
// count. "cashier.lockout_unavailable" when the lockout's mutex is poisoned.
Status verify_login(std::string_view id, std::string_view password, const std::optional<std::string>& stored,
                    clocks::MonoTime now);

// cashier_setup_admin, cashier_login, cashier_logout (synchronous), cashiers_required, cashiers_list, cashier_save,
// cashier_set_active, cashier_delete.
void register_commands(Dispatcher& d);

}  // namespace cashiers
