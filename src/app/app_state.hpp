// Every managed state, built once by the setup step in setup order, and handed to command handlers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/app_context.hpp"
#include "base/runtime.hpp"
#include "platform/host.hpp"
#include "wifi/db.hpp"
// area includes: gateway
#include "gateway/client.hpp"
// area includes: shell
#include "shell/background.hpp"
// area includes: releases
#include "releases/state.hpp"
#include "releases/updates.hpp"
// area includes: portal
#include "portal/state.hpp"
// area includes: backup
#include "backup/backup.hpp"
// area includes: account
#include "account/state.hpp"

struct Paths {
  std::optional<std::filesystem::path> data_dir;  // roaming data folder (wifi.sqlite, connection.json)
  std::optional<std::filesystem::path> log_dir;   // local state folder's "logs"
};

struct AppState {
  AppState(const app::AppContext& c, Paths p, rt::Runtime& r, platform::Host& h)
      : ctx(c), paths(std::move(p)), runtime(r), host(h) {}

  const app::AppContext& ctx;
  Paths paths;
  rt::Runtime& runtime;
  platform::Host& host;
  bool autostart = false;

  std::unique_ptr<wifi::WifiDb> wifi_db;  // setup step 3
  // Selling, cancelling and deleting tickets, plan saves, member sales and the online settlement hold it shared;
  // the settings save (which may rescale money) and the restore hold it exclusively.
  rt::AsyncRwLock sales_lock;
  // area members: gateway
  std::unique_ptr<gateway::GatewayState> gateway_state;  // setup step 5
  // area members: shell
  std::unique_ptr<shell::BackgroundState> background;  // setup step 8 (shell::init_shell)
  // area members: releases
  std::unique_ptr<releases::ReleaseState> releases;  // setup step 9
  std::unique_ptr<releases::UpdateStore> updates;     // setup step 9
  // area members: portal
  // The portal sync's shared state: sync status, last activity, portal_lock, online_sales_wake and the sync task's
  // life. Made beside wifi_db (step 3); the owner and portal_dirty live in WifiDb. The task starts last.
  std::unique_ptr<portal::PortalState> portal;
  // area members: backup
  std::shared_ptr<backup::BackupState> backup_state;  // setup step 9 (backup::init)
  // area members: account
  std::unique_ptr<account::AccountState> account;  // setup step 13 (account::init)
};

// The tables every area registers into: its commands, and in test builds its test hooks.
#include "app/dispatcher.hpp"
#include "app/test_hooks.hpp"
