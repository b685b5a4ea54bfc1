// The account commands: account_login and account_logout (asynchronous, permission `settings`), account_status
// (synchronous, no guard), and cashier_recover (asynchronous, no guard; recovery.hpp). Replies are the status,
// the Session's JSON form; sign-in and sign-out also send it as "account://changed".
//
// account_login errors: "access.signed_out", "access.denied", "invalid_request" (e-mail blank or password empty;
// nothing is sent), the cloud's keys (cloud.hpp), "database unavailable", "account_token_store: ..." or a
// worker's failure text. account_logout errors: the guard's keys, "database unavailable" or a worker's failure
// text; a failed sign-out changes nothing.
#pragma once

#include <string>

#include "account/state.hpp"

class Dispatcher;

namespace account {

// "Wi-Fi Manager (<host name>)", or "Wi-Fi Manager" when the host name is blank.
std::string device_name();
std::string device_name_for(std::string_view host_name);

// Ends one session at the cloud in the background; the outcome is dropped.
void start_remote_logout(AccountState& state, std::string token);

void register_commands(Dispatcher& d);

}  // namespace account
