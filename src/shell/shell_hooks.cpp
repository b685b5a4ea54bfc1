// The shell's test hooks; compiled to nothing outside test builds.
#include "shell/shell_hooks.hpp"

#ifdef LUMIVANE_TEST_HOOKS

#include <chrono>
#include <future>
#include <memory>

#include "app/app_state.hpp"

namespace shell {

namespace {

// Window events arrive on the main thread in the real window; the hook delivers them there too.
Result<bool> on_main(AppState& app, std::function<Result<bool>()> fn) {
  auto out = std::make_shared<std::promise<Result<bool>>>();
  auto fut = out->get_future();
  app.host.post_main([fn = std::move(fn), out] { out->set_value(fn()); });
  if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("the main loop did not answer");
  return fut.get();
}

Result<Json> hook_window(AppState& app, const Json& body) {
  platform::Recorder* screen = app.host.recorder();
  if (screen == nullptr) return fail("this host has a real window");
  if (!body.is_object() || !body.contains("action")) return fail("missing field `action`");
  auto action = json::read_text(body["action"]);
  if (!action) return action.error();
  auto closed = on_main(app, [screen, a = *action] { return screen->window_manager(a); });
  if (!closed) return closed.error();
  // The one window closed: the program ends as it would when its last window goes.
  if (*closed) app.host.quit(0);
  return Json(nullptr);
}

Result<Json> hook_dialog(AppState& app, const Json& body) {
  platform::Recorder* screen = app.host.recorder();
  if (screen == nullptr) return fail("this host has a real window");
  if (!body.is_object() || !body.contains("answer")) return fail("missing field `answer`");
  auto answer = json::read_opt_text(&body["answer"]);
  if (!answer) return answer.error();
  screen->push_dialog_answer(*answer);
  return Json(nullptr);
}

Result<Json> hook_recorded(AppState& app, const Json&) {
  platform::Recorder* screen = app.host.recorder();
  if (screen == nullptr) return fail("this host has a real window");
  return screen->recorded();
}

Result<Json> hook_emit(AppState& app, const Json& body) {
  if (!body.is_object() || !body.contains("event")) return fail("missing field `event`");
  auto event = json::read_text(body["event"]);
  if (!event) return event.error();
  app.host.emit(*event, body.contains("payload") ? body["payload"] : Json(nullptr));
  return Json(nullptr);
}

}  // namespace

void register_test_hooks(TestHooks& hooks) {
  hooks.add("window", hook_window);
  hooks.add("dialog", hook_dialog);
  hooks.add("recorded", hook_recorded);
  hooks.add("emit", hook_emit);
}

}  // namespace shell

#else

namespace shell {
void register_test_hooks(TestHooks&) {}
}  // namespace shell

#endif
