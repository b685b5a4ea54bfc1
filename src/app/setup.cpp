// The setup step, in order.
#include "app/setup.hpp"

#include <cstdlib>

#include "diag/log.hpp"
#include "wifi/db.hpp"
// area includes: access
#include "access/access.hpp"
// area includes: gateway
#include "gateway/connection.hpp"
#include "gateway/client.hpp"
// area includes: shell
#include "shell/background.hpp"
// area includes: portal
#include "portal/sync.hpp"
// area includes: backup
#include "backup/backup.hpp"
// area includes: account
#include "account/state.hpp"

namespace app {

Status setup(AppState& app) {
  // 1. The log: folder, file, crash hook, start line. A run without a log folder goes on without them.
  diag::start_log(app.paths.log_dir, app.ctx.product_name, app.ctx.version);

  // 2. The roaming data folder.
  if (!app.paths.data_dir) return fail("the data folder cannot be determined (HOME and XDG_DATA_HOME are unset)");

  // 3. wifi.sqlite, its schema and migrations. WifiDb starts with portal_dirty set and the owner "checking".
  auto conn = db::open(*app.paths.data_dir);
  if (!conn) return conn.error();
  app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*conn), app.runtime.blocking());
  // area step: portal (its last-activity instant starts with WifiDb)
  app.portal = std::make_unique<portal::PortalState>(app.runtime.io());

  // 4-5. The saved gateway connection and the client built from it.
  // area step: gateway
  {
    std::shared_ptr<gateway::Gateway> current;
    if (auto saved = connection::load(*app.paths.data_dir)) {
      current = gateway::Gateway::make(app.runtime, saved->address, saved->username, saved->fingerprint,
                                       connection::password_source(*app.wifi_db));
    }
    app.gateway_state = std::make_unique<gateway::GatewayState>(*app.paths.data_dir, std::move(current));
  }

  // 6. The sign-in state from the database; its errors are ignored.
  // area step: access
  {
    auto refresh = [](sql::Db& db) { return access::refresh(db); };
    static_cast<void>(app.wifi_db->with_lock<Status>(refresh));
  }

  // 8. The shell's flags, start with the session, the window.
  // area step: shell
  shell::init_shell(app);

  // 9. The backups' state; leftovers of an earlier run removed.
  // area step: backup
  {
    auto state = backup::init(app);
    if (!state) return state.error();
    app.backup_state = std::move(*state);
  }

  // 9. The release host, the release key and the local gateway's peers.
  // area step: releases
  app.releases = std::make_unique<releases::ReleaseState>(
      releases::build_peers(app.ctx.release_host, app.ctx.gateway_pubkey, app.ctx.update_pubkey));
  // The update state with the stored channel, and the periodic check.
  app.updates = std::make_unique<releases::UpdateStore>(app.ctx.version, releases::read_stored_channel(app));
  app.runtime.spawn(releases::update_check_loop(app), "update check");

  // 13. The cloud account: the session and token restored, the client built, the renewal task started. Nothing
  // here stops start-up.
  // area step: account
  {
    account::cloud::ClientConfig cloud;
    cloud.base = app.ctx.cloud_base;
#ifdef LUMIVANE_TEST_HOOKS
    // Test builds: end-to-end tests keep the cloud on loopback from the first moment, before the peers hook runs
    // (the online sales loop asks the cloud at once when a signed-in session was restored).
    if (const char* base = std::getenv("LUMIVANE_TEST_CLOUD_BASE"); base != nullptr && *base != '\0') cloud.base = base;
#endif
    app.account = account::init(app.runtime, app.host, *app.wifi_db, std::move(cloud));
  }

  // Last: the gateway tasks.
  // area step: portal
  portal::spawn_gateway_tasks(app);

  return {};
}

}  // namespace app
