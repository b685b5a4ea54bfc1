// cashier_recover: a forgotten administrator password is reset by proving the cloud account that this
// installation is signed in to. No guard: it is the way back in. Checks in this order, the first failure ends it:
//   "cashier.password_required"  the new password is blank
//   "cashier.not_an_admin"       the id is not an active cashier with the role "admin" (or the database's text;
//                                "database unavailable")
//   "account.no_owner"           no cloud account is signed in here (a lost session still names its owner)
//   "account.other_owner"        the typed e-mail (trimmed, lower-cased) is not the owner's; answered after 1 s
//   "invalid_credentials"        the cloud password is empty; nothing is sent
//   the cloud sign-in's key      (cloud.hpp), e.g. "totp_required"
// then the temporary cloud session is signed out again (its outcome ignored), the password stored, the
// administrator's lockout cleared, one log line written and the administrator signed in: the reply is the
// CashierSession. The cloud account's own state is never touched.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "records/args.hpp"

struct AppState;

namespace account {

// Trimmed of Unicode white space at both ends, then the full Unicode lower-case mapping.
std::string owner_form(std::string_view email);

rt::Task<Result<Json>> cashier_recover(AppState& app, const records::Args& args);

}  // namespace account
