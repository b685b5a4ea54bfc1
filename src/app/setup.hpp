// The setup step: runs once on the main thread before the first command, in a fixed order; later steps read
// what earlier ones made.
#pragma once

#include "app/app_state.hpp"
#include "base/result.hpp"

namespace app {

// Only three failures stop start-up: no data folder, db::open, and the backups' init. The caller ends the
// process with "Failed to setup app: " and the error's text.
Status setup(AppState& app);

}  // namespace app
