// The hosts' wiring to the application.
#include "app/wiring.hpp"

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/embedded_assets.hpp"
#include "app/test_hooks.hpp"

namespace app {

platform::WindowSetup window_setup(const AppContext& ctx) {
  // The values go in by position, so their order must match what WindowSetup expects.
  return {ctx.package_name, ctx.product_name, ctx.identifier, ctx.window};
}

platform::Wiring wiring(AppState& app, const Dispatcher& dispatcher, const TestHooks* hooks) {
  platform::Wiring w;
  w.invoke = [&app, &dispatcher](const std::string& name, Json args, platform::Wiring::Answer done) {
    return dispatcher.invoke(app, name, std::move(args), std::move(done));
  };
  w.asset = [](std::string_view path) -> std::optional<platform::Asset> {
    auto body = embedded_assets::get(path);
    // An unknown path ends here, because the content type goes by the ending alone and says
    // nothing about whether the file exists.
    if (!body) return std::nullopt;
    return platform::Asset{std::move(*body), std::string(embedded_assets::mime_type(path)),
                           embedded_assets::csp_hashes(path)};
  };
  w.csp = app.ctx.csp;
  // main passes null for the window, even in test builds, so only the headless host gets this
  // callback.
  if (hooks != nullptr) {
    w.test_hook = [&app, hooks](const std::string& name, const Json& body) -> std::optional<Result<Json>> {
      const TestHooks::Hook* hook = hooks->find(name);
      // Nothing means no hook has that name; a hook that ran and failed gives a Result holding its
      // error.
      if (hook == nullptr) return std::nullopt;
      return (*hook)(app, body);
    };
  }
  return w;
}

}  // namespace app
