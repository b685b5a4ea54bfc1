// The portal commands.
#include "portal/commands.hpp"

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/test_hooks.hpp"
#include "portal/events_task.hpp"
#include "portal/hook_args.hpp"
#include "portal/online.hpp"
#include "portal/sessions.hpp"
#include "portal/state.hpp"
#include "portal/sync.hpp"
#include "wifi/frame.hpp"
#include "wifi/tickets.hpp"

namespace portal {

namespace {

using rt::Task;
using wifi::PortalOwner;

using json::opt;

// Serves the portal commands as coroutines and the test hooks that drive the background tasks. The
// three commands here check access first and the database second, before they touch anything else.
// The session list joins the gateway's live sessions with its leases and the stored tickets, while
// the takeover changes the portal's owner under the database lock and announces it afterwards. The
// hooks move the clock and wait for a task to settle, so a test can look at the result at once.
// The two functions at the end bind all of this to names.
Task<Reply> wifi_status(AppState& app, const Args&) {
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  const PortalOwner owner = app.wifi_db->owner();
  PortalState::SyncStatus status;
  // Without a portal state the default status is used, so the reply keeps the same fields.
  if (app.portal) status = app.portal->sync_status();
  Json out = Json::object();
  out["owner"] = std::string(wifi::owner_word(owner));
  out["last_sync_at"] = opt(status.last_sync_at);
  out["last_error"] = opt(status.last_error);
  co_return out;
}

// Moves the portal from the server to the app. It needs a current gateway, because the gateway's
// fingerprint is recorded with the change.
Task<Reply> wifi_take_over_portal(AppState& app, const Args&) {
  if (auto ok = access::require_permission(access::Permission::settings); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  std::shared_ptr<gateway::Gateway> gw;
  if (app.gateway_state) gw = co_await app.gateway_state->current();
  if (!gw) co_return fail("wifi.owner_unknown");
  const std::string fingerprint = gw->fingerprint();
  wifi::WifiDb& wifi = *app.wifi_db;
  PortalState* portal = app.portal.get();
  // The owner check, the two kv rows, the activity mark and the swap run under one hold of the connection lock.
  auto take = [&](sql::Db& db) -> Result<bool> {
    // Only a portal owned by the server can be taken over; a repeated call after a success finds
    // the app as owner and fails here.
    if (wifi.owner() != PortalOwner::server) return fail("wifi.owner_unknown");
    // Comes before the swap, so a failed write leaves the owner as it was.
    if (auto ok = mark_portal_server_seen(db, fingerprint, db::now()); !ok) return ok.error();
    if (portal != nullptr) portal->mark_change();
    return wifi.swap_owner(PortalOwner::app) != PortalOwner::app;
  };
  auto changed = co_await app.wifi_db->run(take);
  if (!changed) co_return changed.error();
  // Reached only when the locked step succeeded, so a failed takeover neither marks the portal
  // dirty nor emits an event.
  app.wifi_db->set_portal_dirty();
  if (*changed) app.host.emit("wifi://changed", Json(nullptr));
  co_return Json(nullptr);
}

// Gateway trouble is told as a state in a normal reply, not as a command error: "unreachable" when
// the request itself failed, "error" when there is no gateway or it answered with 400 or above.
Json empty_reply(std::string_view state) {
  Json out = Json::object();
  out["gateway"] = std::string(state);
  out["sessions"] = Json::array();
  return out;
}

Task<Reply> wifi_sessions(AppState& app, const Args&) {
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (auto ok = wifi::require_db(app); !ok) co_return ok.error();
  std::shared_ptr<gateway::Gateway> gw;
  if (app.gateway_state) gw = co_await app.gateway_state->current();
  if (!gw) co_return empty_reply("error");

  std::string get = "GET";
  std::string sessions_path = "/api/portal/sessions";
  auto answer = co_await gateway::request(gw, std::move(get), std::move(sessions_path));
  if (!answer) co_return empty_reply("unreachable");
  auto [status, body] = gateway::read_json(*answer);
  if (status >= 400) co_return empty_reply("error");
  // A body that is not an array counts as no sessions, and the reply still says "ok".
  const Json sessions = body.is_array() ? std::move(body) : Json::array();

  // Leases only add host names, so a failed request or an answer that is not an array leaves this
  // empty and the sessions are still listed.
  Json leases = Json::array();
  std::string get_leases = "GET";
  std::string leases_path = "/api/dhcp/leases";
  auto lease_answer = co_await gateway::request(gw, std::move(get_leases), std::move(leases_path));
  if (lease_answer) {
    auto read = gateway::read_json(*lease_answer).second;
    if (read.is_array()) leases = std::move(read);
  }

  const auto hosts = collect_hostnames(leases);
  // Gathered up front so that one database call fetches the tickets for the whole list. The lambda
  // borrows the ids, which stay alive in the coroutine's frame across the await.
  const std::vector<std::string> ids = collect_ticket_ids(sessions);
  auto read_tickets = [&](sql::Db& db) { return db::tickets_by_ids(db, ids); };
  auto tickets = co_await app.wifi_db->run(read_tickets);
  // Unlike gateway trouble, a failed ticket read ends the command with an error.
  if (!tickets) co_return tickets.error();

  std::vector<LiveSession> live;
  live.reserve(sessions.size());
  for (const auto& s : sessions) live.push_back(make_live_session(s, hosts, *tickets));
  if (live.size() >= 2) sort_sessions_newest_first(live);
  co_return sessions_reply("ok", live);
}

// Moves the clock, wakes the portal sync and answers once the sync has settled. The checks come
// before the shift, so bad arguments or a missing portal leave the clock alone; a wait that fails
// leaves it moved.
Result<Json> hook_tick(AppState& app, const Json& body) {
  auto secs = hook_secs(body);
  if (!secs) return secs.error();
  if (!app.portal) return fail("the portal sync is not running");
  clocks::shift(*secs);
  // Read after the shift, so the wait below is for the new offset, together with the wake just
  // raised.
  const std::int64_t offset = clocks::offset_secs();
  const std::uint64_t wake = app.portal->sync_wake.raise();
  if (!app.portal->wait_idle(offset, wake, 20000)) return fail("the portal sync did not settle");
  return Json(nullptr);
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("wifi_status", wifi_status);
  d.add_async("wifi_take_over_portal", wifi_take_over_portal);
  d.add_async("wifi_sessions", wifi_sessions);
  online::register_commands(d);
}

void register_test_hooks(TestHooks& hooks) {
  hooks.add("tick", hook_tick);
  online::register_test_hooks(hooks);
  // {"secs": n}: moves the program's clock by n seconds and answers once the event stream task has caught up:
  // {"streaming": whether it waits on an open stream (else it sleeps)}.
  hooks.add("events_settle", [](AppState& app, const Json& body) -> Result<Json> {
    auto secs = hook_secs(body);
    if (!secs) return secs.error();
    if (auto ok = portal_events::settle(app, *secs); !ok) return ok.error();
    Json out = Json::object();
    // Read after settling, so it tells the state the task reached under the moved clock.
    out["streaming"] = app.portal->events->streaming();
    return out;
  });
}

}  // namespace portal
