// The crash notice's commands: whether an unacknowledged crash report exists (with the support chat's link, which
// the About tab offers only when the build sets one), and its acknowledgement.
#include "diag/crash.hpp"
#include "app/app_state.hpp"

namespace diag {

void register_commands(Dispatcher& d) {
  // Synchronous, no sign-in: the front end asks before anyone has signed in. Cannot fail.
  d.add_sync("diag_state", [](AppState& app, const Args&) -> Reply {
    const bool unseen = app.paths.log_dir ? crash_unseen(*app.paths.log_dir) : false;
    Json state = Json::object();
    state["unseen_crash"] = unseen;
    state["support_chat_url"] = json::opt(app.ctx.support_chat_url);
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
