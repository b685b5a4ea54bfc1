// The guest-sales calls of online selling, made in the name of the signed-in cloud account. These two wrappers
// are the only way the rest of the application reaches the cloud's guest-sales API; they show nothing to the
// user: callers turn the results into their own state.
//
//   guest_sales_post(state, action, body)   POST /v1/lumivane/guest-sales/<action> with the JSON body
//   guest_sales_get(state, resource, query) GET  /v1/lumivane/guest-sales/<resource>[?<query without its "&">]
//
// `action` and `resource` are names of [A-Za-z0-9_] ("onboard", "checkout", "ack", "config", "status",
// "settled"); `query` is empty or a run of "&name=value" items, names as above and values of [A-Za-z0-9_,]
// (words, digits, lower-case hexadecimal references joined by commas), e.g. "&refresh=true",
// "&order_refs=<ref>,<ref>". Names and values are sent as given, so anything else is refused.
//
// Result: the answer as JSON (any JSON value), or an error key:
//   "not_signed_in"    signed out, session lost, or no token held; nothing is sent
//   "invalid_request"  a name or query outside the characters above; nothing is sent
//   "session_expired"  the cloud refused the token. When the token was replaced meanwhile (a renewal or a new
//                      sign-in), the request is sent once more with the new one and its result counts; when the
//                      refused token is still the current one, the session is marked lost (and stored) and every
//                      later call answers "not_signed_in" until a new sign-in
//   "offline", "bad_answer", "rate_limited", "http_<status>", or the cloud's own code: as in cloud.hpp, never
//                      retried
//
// Threads: coroutines on the runtime; any number may run at once. No lock is held across a request.
#pragma once

#include <string>

#include "account/state.hpp"
#include "base/json.hpp"

namespace account {

rt::Task<Result<Json>> guest_sales_post(AccountState& state, std::string action, Json body);
rt::Task<Result<Json>> guest_sales_get(AccountState& state, std::string resource, std::string query);

}  // namespace account
