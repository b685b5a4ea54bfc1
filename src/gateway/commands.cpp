// The gateway connection commands. Each reads its arguments, runs its guard, then works; database and file work
// runs on blocking workers, gateway traffic on the network pool (through the client).
#include "gateway/commands.hpp"

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "diag/log.hpp"
#include "gateway/proxy.hpp"
#include "gateway/scan.hpp"
#include "records/gateway.hpp"

namespace commands {

namespace {

using records::Permission;

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

rt::Task<Reply> probe(AppState& app, const Args& args) {
  auto address = args.text("address");
  if (!address) co_return address.error();
  // No pin: the point is to see which certificate the address presents, before anything is trusted.
  auto seen = pin::make_pin(std::nullopt);
  auto client = gateway::build_client(seen, gateway::k_probe_timeout_secs);
  auto answer = co_await gateway::fetch(app.runtime, client, "GET", gateway::base_url(*address) + "/api/auth/session",
                                        std::nullopt, std::nullopt);
  if (!answer) co_return fail("offline");
  auto fingerprint = pin::last_seen(*seen);
  if (!fingerprint) co_return fail("offline");
  records::ProbeResult result;
  result.fingerprint = std::move(*fingerprint);
  result.is_gateway =
      answer->status == 401 && answer->body.find("authentication_required") != std::string::npos;
  co_return result.to_json();
}

rt::Task<Reply> connection_info(AppState& app, const Args&) {
  auto gw = co_await current_gateway(app);
  if (!gw) co_return Json(nullptr);
  co_return records::Connection{(*gw)->address(), (*gw)->username(), (*gw)->fingerprint()}.to_json();
}

rt::Task<Reply> connect(AppState& app, const Args& args) {
  auto address = args.text("address");
  if (!address) co_return address.error();
  auto fingerprint = args.text("fingerprint");
  if (!fingerprint) co_return fingerprint.error();
  auto username = args.text("username");
  if (!username) co_return username.error();
  auto password = args.text("password");
  if (!password) co_return password.error();
  // The settings permission is checked inside the flow, which other callers share.
  auto done = co_await connect_gateway(app, std::move(*address), std::move(*fingerprint), std::move(*username),
                                       std::move(*password));
  if (!done) co_return done.error();
  co_return Json(nullptr);
}

rt::Task<Reply> trust_certificate(AppState& app, const Args& args) {
  auto fingerprint = args.text("fingerprint");
  if (!fingerprint) co_return fingerprint.error();
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  auto gw = co_await current_gateway(app);
  if (!gw) co_return gw.error();
  const std::string pinned = ascii_lower(std::move(*fingerprint));
  const records::Connection next_connection{(*gw)->address(), (*gw)->username(), pinned};
  if (auto saved = co_await save_connection(app, next_connection); !saved) co_return saved.error();
  // A new pin means a new client; it has no session, so its first request signs in with the stored password.
  auto next = gateway::Gateway::make(app.runtime, (*gw)->address(), (*gw)->username(), pinned,
                                     connection::password_source(*app.wifi_db));
  co_await app.gateway_state->replace(std::move(next));
  diag::info("gateway certificate trusted for " + (*gw)->address());
  co_return Json(nullptr);
}

rt::Task<Reply> certificate_state(AppState& app, const Args&) {
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  auto gw = co_await current_gateway(app);
  if (!gw) co_return gw.error();
  records::CertificateState state{(*gw)->fingerprint(), pin::last_seen(*(*gw)->pin())};
  co_return state.to_json();
}

rt::Task<Reply> reauthenticate(AppState& app, const Args& args) {
  auto password = args.text("password");
  if (!password) co_return password.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  auto gw = co_await current_gateway(app);
  if (!gw) co_return gw.error();
  // A successful sign-in also clears `rejected`, so automatic re-logins work again.
  if (auto ok = co_await gateway::login(**gw, *password); !ok) co_return ok.error();
  if (auto ok = co_await store_password(app, std::move(*password)); !ok) co_return ok.error();
  co_return Json(nullptr);
}

rt::Task<Reply> forget(AppState& app, const Args&) {
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  if (!app.gateway_state) co_return Json(nullptr);
  // Requests already running on the old gateway finish with it.
  co_await app.gateway_state->replace(nullptr);
  const auto dir = app.gateway_state->data_dir();
  auto remove_file = [&dir] { connection::remove(dir); };
  co_await rt::run_on(app.runtime.blocking(), remove_file);
  if (app.wifi_db) {
    auto remove_password = [](sql::Db& db) -> Status {
      connection::delete_password(db);
      return {};
    };
    if (auto deleted = co_await app.wifi_db->run(remove_password); !deleted) co_return deleted.error();
  }
  diag::info("gateway connection forgotten");
  co_return Json(nullptr);
}

}  // namespace

// connection.json is written with fsync, which may take a while: not on the runtime thread.
//
// Closures handed to the workers capture the coroutine's frame by reference (it lives until the work is done),
// and no aggregate is built inside a co_await expression: GCC 12 destroys such temporaries twice.
rt::Task<Status> save_connection(AppState& app, records::Connection c) {
  const auto dir = app.gateway_state->data_dir();
  auto save = [&]() -> Status { return connection::save(dir, c); };
  co_return co_await rt::run_on(app.runtime.blocking(), save);
}

rt::Task<Result<std::shared_ptr<gateway::Gateway>>> current_gateway(AppState& app) {
  if (!app.gateway_state) co_return fail("not_configured");
  auto gw = co_await app.gateway_state->current();
  if (!gw) co_return fail("not_configured");
  co_return gw;
}

rt::Task<Status> store_password(AppState& app, std::string password) {
  if (!app.wifi_db) co_return fail("database unavailable");
  auto store = [&password](sql::Db& db) -> Status { return connection::store_password(db, password); };
  co_return co_await app.wifi_db->run(store);
}

rt::Task<Status> connect_gateway(AppState& app, std::string address, std::string fingerprint, std::string username,
                                 std::string password) {
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  if (!app.gateway_state) co_return fail("not_configured");
  if (!app.wifi_db) co_return fail("database unavailable");
  records::Connection saved{std::string(gateway::trim_white_space(address)),
                            std::string(gateway::trim_white_space(username)), ascii_lower(std::move(fingerprint))};
  auto next = gateway::Gateway::make(app.runtime, saved.address, saved.username, saved.fingerprint,
                                     connection::password_source(*app.wifi_db));
  // Nothing is stored, and the current gateway stays, unless the gateway accepts the sign-in.
  if (auto ok = co_await gateway::login(*next, password); !ok) co_return ok.error();
  if (auto ok = co_await store_password(app, std::move(password)); !ok) co_return ok.error();
  if (auto ok = co_await save_connection(app, saved); !ok) co_return ok.error();
  // Last, after every fallible step: readers see the old gateway or the new, signed-in one.
  co_await app.gateway_state->replace(std::move(next));
  diag::info("gateway connected: " + saved.address + " as " + saved.username);
  co_return Status{};
}

void register_gateway_commands(Dispatcher& d) {
  d.add_async("probe", probe);                          // no guard: finds a gateway before sign-in
  d.add_async("connection_info", connection_info);      // no guard
  d.add_async("connect", connect);                      // settings, inside the connect flow
  d.add_async("trust_certificate", trust_certificate);  // settings
  d.add_async("certificate_state", certificate_state);  // signed in
  d.add_async("reauthenticate", reauthenticate);        // signed in
  d.add_async("forget", forget);                        // settings
  register_proxy_commands(d);                           // api, download
  scan::register_scan_commands(d);                      // scan_lan, no guard
}

}  // namespace commands
