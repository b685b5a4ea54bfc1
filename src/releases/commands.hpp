// The gateway installer commands: gateway_latest_release, gateway_download_installer, gateway_save_installer,
// gateway_reveal_installer, gateway_install, gateway_wait_local and gateway_connect_local. (The set-up guide's
// gateway_open_guide is one of the shell's link commands.) Also the update commands of updates.hpp.
#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "releases/state.hpp"

struct AppState;
class Dispatcher;

namespace releases {

// The installer record for a path: the one recorded in this run, or (after fetching the manifest) the latest
// release's when the path is that release's installer path. "gateway_installer_missing" or the manifest's keys.
// `path` must outlive the wait (callers await at once).
rt::Task<Result<ExpectedInstaller>> find_verified_installer(AppState& app, const std::filesystem::path& path);

void register_commands(Dispatcher& d);

}  // namespace releases
