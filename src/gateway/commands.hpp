// The gateway connection commands: probe, connect, connection_info, certificate_state, trust_certificate,
// reauthenticate and forget, with the operations that other areas reuse (the local gateway's connect, the API
// proxy's credential change).
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "gateway/client.hpp"
#include "records/gateway.hpp"

struct AppState;
class Dispatcher;

namespace commands {

// The current gateway, cloned under the read lock of GatewayState; "not_configured" when there is none.
rt::Task<Result<std::shared_ptr<gateway::Gateway>>> current_gateway(AppState& app);

// The connect flow: the settings permission, then sign-in with a new client pinned to `fingerprint` (lower-cased;
// address and user name trimmed), then the password stored, connection.json saved, and last the new gateway made
// current. Any failure ends the flow with its key and leaves the current gateway as it was: a failed sign-in
// stores nothing, a failed save keeps the newly stored password.
rt::Task<Status> connect_gateway(AppState& app, std::string address, std::string fingerprint, std::string username,
                                 std::string password);

// Stores the gateway password on a blocking worker. Errors: "database unavailable",
// "gateway_password_store: " followed by the secret store's message.
rt::Task<Status> store_password(AppState& app, std::string password);

// Saves connection.json (written with fsync) on a blocking worker.
rt::Task<Status> save_connection(AppState& app, records::Connection c);

void register_gateway_commands(Dispatcher& d);

}  // namespace commands
