// The crash notice's commands: whether an unacknowledged crash report exists, and its acknowledgement.
#include "diag/crash.hpp"
#include "app/app_state.hpp"

namespace diag {

void register_commands(Dispatcher& d) {
  // Synchronous, no sign-in: the front end asks before anyone has signed in. Cannot fail.
  d.add_sync("diag_state", [](AppState& app, const Args&) -> Reply {
    const bool unseen = app.paths.log_dir ? crash_unseen(*app.paths.log_dir) : false;
    Json state = Json::object();
    state["unseen_crash"] = unseen;
    return state;
  });
  // Synchronous, no sign-in; "diag.failed" is its only error.
  d.add_sync("diag_crash_seen", [](AppState& app, const Args&) -> Reply {
    if (!app.paths.log_dir) return fail("diag.failed");
    if (auto ok = mark_crash_seen(*app.paths.log_dir); !ok) return ok.error();
    return Json(nullptr);
  });
}

}  // namespace diag
