// The headless host's test hooks (test builds only).
#include "test_hooks.hpp"

#include <stdexcept>

#include "app_state.hpp"
// area includes: access
// area includes: catalogue
// area includes: sales
// area includes: shell

namespace {

// Raises a fatal error on a blocking worker, as a fault in a command's store work would.
Result<Json> hook_fatal(AppState& app, const Json&) {
  auto& pool = app.runtime.blocking();
  app.runtime.spawn(
      [](asio::thread_pool& p) -> rt::Task<void> {
        co_await rt::run_on(p, []() -> int { throw std::runtime_error("fatal error raised by the test hook"); });
      }(pool),
      "test fatal");
  return Json(nullptr);
}

}  // namespace

void register_test_hooks(TestHooks& hooks) {
  hooks.add("fatal", hook_fatal);
  // area: access
  // area: catalogue
  // area: sales
  // area: shell
}
