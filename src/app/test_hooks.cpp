// The headless host's test hooks (test builds only).
#include "app/test_hooks.hpp"

#include <algorithm>
#include <stdexcept>

#include "app/app_state.hpp"
// area includes: access
#include "base/clock.hpp"
// area includes: catalogue
#include "wifi/frame.hpp"
// area includes: sales
#include "wifi/code.hpp"
// area includes: shell
#include "shell/shell_hooks.hpp"
// area includes: releases
#include "releases/state.hpp"
// area includes: portal
#include "portal/commands.hpp"
// area includes: backup
#include "backup/backup.hpp"
// area includes: gateway
#include "gateway/scan.hpp"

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

// {"shift_secs": n}: moves the wall and monotonic clocks forward by n seconds (n from 0 up).
// {"wall_secs": t}: the wall clock reads the Unix seconds t now and runs on from there (a given calendar day).
Result<Json> hook_clock(AppState&, const Json& body) {
  if (body.is_object() && body.contains("wall_secs")) {
    auto at = json::read_i64(body["wall_secs"]);
    if (!at) return at.error();
    clocks::pin_wall(*at);
    return Json(nullptr);
  }
  auto it = body.is_object() ? body.find("shift_secs") : body.end();
  if (!body.is_object() || it == body.end()) return fail("missing field `shift_secs`");
  auto secs = json::read_i64(*it);
  if (!secs) return secs.error();
  if (*secs < 0) return fail("shift_secs must not be negative");
  clocks::shift(*secs);
  return Json(nullptr);
}

// {"<peer>": value, ...}: points outside parties at fakes. Every area takes its own keys from the one body; a
// key that no area takes is refused.
Result<Json> hook_peers(AppState& app, const Json& body) {
  if (!body.is_object()) return fail("peers: expected an object");
  std::vector<std::string> taken;
  // area: releases
  if (auto ok = releases::apply_test_peers(app, body, taken); !ok) return ok.error();
  // area: gateway
  if (auto ok = scan::apply_test_peers(body, taken); !ok) return ok.error();
  for (const auto& [key, value] : body.items()) {
    if (std::find(taken.begin(), taken.end(), key) == taken.end()) return fail("peers: unknown key `" + key + "`");
  }
  return Json(nullptr);
}

}  // namespace

void register_test_hooks(TestHooks& hooks) {
  hooks.add("fatal", hook_fatal);
  // area: access
  hooks.add("clock", hook_clock);
  // area: catalogue
  hooks.add("portal_owner", [](AppState& app, const Json& body) -> Result<Json> {
    if (!body.is_object() || !body.contains("owner")) return fail("missing field `owner`");
    auto word = json::read_text(body["owner"]);
    if (!word) return word.error();
    auto owner = wifi::owner_from_word(*word);
    if (!owner) return fail("unknown owner `" + *word + "`");
    if (!app.wifi_db) return fail("database unavailable");
    app.wifi_db->set_owner(*owner);
    return Json(nullptr);
  });
  // area: sales
  hooks.add("code_seed", [](AppState&, const Json& body) -> Result<Json> {
    if (!body.is_object() || !body.contains("seed")) return fail("missing field `seed`");
    if (body["seed"].is_null()) {
      code::seed_for_tests(std::nullopt);
      return Json(nullptr);
    }
    auto seed = json::read_u64(body["seed"]);
    if (!seed) return seed.error();
    code::seed_for_tests(*seed);
    return Json(nullptr);
  });
  // area: shell
  shell::register_test_hooks(hooks);
  hooks.add("peers", hook_peers);
  // area: portal
  portal::register_test_hooks(hooks);
  // area: backup
  // {}: one call of the daily backup's trigger, as a cycle of the gateway sync makes it; answers whether it
  // started the daily backup task.
  hooks.add("backup_daily", [](AppState& app, const Json&) -> Result<Json> { return Json(backup::maybe_daily(app)); });
}
