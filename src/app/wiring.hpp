// What the hosts get of the application: the window's setup and, at attach, the command table, the test hooks
// and the embedded front end as plain callbacks.
#pragma once

#include "app/app_context.hpp"
#include "platform/host.hpp"
#include "platform/window_module.hpp"

struct AppState;
class Dispatcher;
class TestHooks;

namespace app {

platform::WindowSetup window_setup(const AppContext& ctx);

// `hooks` may be null (builds without test hooks). The state, the dispatcher and the hooks must outlive the host.
platform::Wiring wiring(AppState& app, const Dispatcher& dispatcher, const TestHooks* hooks);

}  // namespace app
