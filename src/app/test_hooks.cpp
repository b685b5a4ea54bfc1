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
#include "wifi/db.hpp"
// area includes: shell
#include "shell/shell_hooks.hpp"
// area includes: releases
#include "releases/state.hpp"
// area includes: portal
#include "portal/commands.hpp"
// area includes: backup
#include "backup/backup.hpp"
// area includes: account
#include "account/state.hpp"
#include "platform/machine_id.hpp"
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

// The cloud account's peers: "cloud" (the base address), "cloud_ca" (the one authority the cloud client trusts)
// and "machine_id" (the secret store's key material; null: the machine's own again). Read first; applied only
// once the whole body is known to be good.
struct AccountPeers {
  std::optional<std::string> base;
  std::optional<std::string> ca;
  std::optional<std::optional<std::string>> machine;

  void apply(AppState& app) const {
    if ((base || ca) && app.account) {
      auto current = app.account->client();
      auto config = current->config();
      if (base) config.base = *base;
      if (ca) config.ca_pem = *ca;
      app.account->replace_client(std::make_shared<const account::cloud::CloudClient>(current->runtime(), config));
    }
    if (machine) platform::override_machine_id_for_tests(*machine);
  }
};

Result<AccountPeers> read_account_peers(const Json& body, std::vector<std::string>& taken) {
  AccountPeers peers;
  for (const auto& [key, value] : body.items()) {
    if (key == "cloud" || key == "cloud_ca") {
      if (!value.is_string()) return fail("peers: `" + key + "` must be a string");
      (key == "cloud" ? peers.base : peers.ca) = value.get<std::string>();
    } else if (key == "machine_id") {
      if (!value.is_null() && !value.is_string()) return fail("peers: `machine_id` must be a string or null");
      peers.machine =
          value.is_null() ? std::optional<std::string>() : std::optional<std::string>(value.get<std::string>());
    } else {
      continue;
    }
    taken.push_back(key);
  }
  return peers;
}

// {"<peer>": value, ...}: points outside parties at fakes. Every area takes its own keys from the one body; a
// key that no area takes is refused.
Result<Json> hook_peers(AppState& app, const Json& body) {
  if (!body.is_object()) return fail("peers: expected an object");
  std::vector<std::string> taken;
  // area: releases
  if (auto ok = releases::apply_test_peers(app, body, taken); !ok) return ok.error();
  // area: account
  auto account_peers = read_account_peers(body, taken);
  if (!account_peers) return account_peers.error();
  // area: gateway
  if (auto ok = scan::apply_test_peers(body, taken); !ok) return ok.error();
  for (const auto& [key, value] : body.items()) {
    if (std::find(taken.begin(), taken.end(), key) == taken.end()) return fail("peers: unknown key `" + key + "`");
  }
  // area: account
  account_peers->apply(app);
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
  // {"copy": "<ledger row id>", "count": n}: n copies of a ledger row, same second, ids "<id>:copy:<i>", in one
  // transaction: a long report without selling n vouchers one by one.
  hooks.add("ledger_copies", [](AppState& app, const Json& body) -> Result<Json> {
    if (!body.is_object() || !body.contains("copy") || !body.contains("count")) return fail("missing field");
    auto id = json::read_text(body["copy"]);
    if (!id) return id.error();
    auto count = json::read_i64(body["count"]);
    if (!count) return count.error();
    if (*count < 0 || *count > 100000) return fail("count out of range");
    if (!app.wifi_db) return fail("database unavailable");
    auto copy = [&](sql::Db& db) -> Result<Json> {
      auto st = db.prepare(
          "WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?2 > 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
          "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor, "
          "reverses_id, created_at) SELECT l.id || ':copy:' || n.i, l.kind, l.ticket_id, l.plan_id, l.member_id, "
          "l.payment_method_id, l.amount_minor, l.reverses_id, l.created_at FROM wifi_ledger l, n WHERE l.id = ?1");
      if (!st) return st.error();
      st->bind(1, *id).bind(2, *count);
      auto done = st->run();
      if (!done) return done.error();
      return Json(*done);
    };
    return app.wifi_db->with_lock<Result<Json>>(copy);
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
