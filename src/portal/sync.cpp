// The gateway sync task: the owner decision, the push, the pull and their timing on the program's clock.
#include "portal/sync.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "app/app_state.hpp"
#include "backup/backup.hpp"
#include "portal/config.hpp"
#include "portal/events.hpp"
#include "portal/events_task.hpp"
#include "portal/online.hpp"
#include "portal/state.hpp"
#include "wifi/plans.hpp"
#include "wifi/settings.hpp"
#include "wifi/tickets.hpp"

namespace portal {

namespace {

using clocks::MonoTime;
using wifi::PortalOwner;

std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max + 1) return std::nullopt;
  if (magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Whole seconds from `since` to now.
std::int64_t secs_since(MonoTime since) {
  return std::chrono::duration_cast<std::chrono::seconds>(clocks::mono_now() - since).count();
}

// The private state of the sync task, reset whenever the gateway identity changes.
struct GatewaySyncState {
  std::optional<std::string> gateway_id;
  bool owner_decided = false;
  std::uint32_t failed_probes = 0;
  std::optional<MonoTime> last_probe;
  std::optional<MonoTime> last_push;
  std::optional<MonoTime> push_failed_at;
  std::optional<MonoTime> last_pull;
  std::optional<MonoTime> server_seen_since;
};

void changed(AppState& app) { app.host.emit("wifi://changed", Json(nullptr)); }

void swap_owner(AppState& app, PortalOwner to) {
  if (app.wifi_db->swap_owner(to) != to) changed(app);
}

rt::Task<Outcome> probe(AppState& app, std::shared_ptr<gateway::Gateway> gw) {
  std::string method = "GET";
  std::string path = "/api/config";
  auto answer = co_await gateway::request(gw, std::move(method), std::move(path));
  if (!answer) co_return Outcome::failed;
  auto reply = gateway::read_json(*answer).second;
  auto target = probe_target(reply);
  if (auto* decided = std::get_if<Outcome>(&target)) co_return *decided;
  std::string url = status_url(std::get<ProbeTarget>(target));
  auto status = co_await gateway::fetch_plain(app.runtime, std::move(url), k_probe_timeout_secs, k_probe_max_bytes);
  if (!status) co_return Outcome::failed;
  co_return status_outcome(status->body);
}

Verdict verdict_of(Outcome outcome, std::uint64_t secs_since_change, GatewaySyncState& s) {
  switch (outcome) {
    case Outcome::server_offline:
    case Outcome::portal_disabled:
      s.server_seen_since.reset();
      return Verdict::claim;
    case Outcome::failed:
      return Verdict::undecided;
    case Outcome::server_online:
      break;
  }
  if (secs_since_change < 95) return Verdict::undecided;
  if (!s.server_seen_since) {
    s.server_seen_since = clocks::mono_now();
    return Verdict::undecided;
  }
  if (secs_since(*s.server_seen_since) < 30) return Verdict::undecided;
  return Verdict::server;
}

Signal::OnIdle idle_reporter(AppState& app) {
  PortalState* p = app.portal.get();
  return [p](std::int64_t offset, std::uint64_t taken) { p->report_idle(offset, taken); };
}

// Sleeps until the program's clock reaches the deadline; a wake-up does not shorten it.
rt::Task<void> sleep_until(AppState& app, MonoTime deadline) {
  PortalState& p = *app.portal;
  const Signal::OnIdle on_idle = idle_reporter(app);
  while (!p.sync_wake.closed() && clocks::mono_now() < deadline) {
    static_cast<void>(co_await p.sync_wake.wait_until(deadline, on_idle));
  }
}

// One cycle. Gives false when the task must stop.
rt::Task<void> cycle(AppState& app, GatewaySyncState& s) {
  // 1. The daily backup gets its chance, gateway or not; the trigger returns at once and keeps its own
  // once-a-minute pace.
  static_cast<void>(backup::maybe_daily(app));

  // 2-3. The current gateway, cloned under the read lock.
  if (!app.gateway_state) co_return;
  std::shared_ptr<gateway::Gateway> gw = co_await app.gateway_state->current();

  // 4. Another gateway (or none) starts the decision again.
  std::optional<std::string> id;
  if (gw) id = gw->fingerprint();
  if (id != s.gateway_id) {
    s = GatewaySyncState{};
    s.gateway_id = id;
    swap_owner(app, PortalOwner::checking);
  }
  // 5.
  if (!gw) co_return;
  const std::string gateway_id = *id;

  // 6-11. The portal check.
  if (!s.last_probe || secs_since(*s.last_probe) >= 60 || !s.owner_decided) {
    s.last_probe = clocks::mono_now();
    std::int64_t contact_at_start = 0;
    {
      auto read = [](sql::Db& db) { return read_last_contact(db); };
      try {
        auto r = co_await app.wifi_db->run(read);
        contact_at_start = r ? *r : 0;
      } catch (...) {
        contact_at_start = 0;
      }
    }
    const std::uint64_t since_change = app.portal->secs_since_change();
    const Outcome outcome = co_await probe(app, gw);
    const Verdict verdict = verdict_of(outcome, since_change, s);

    std::optional<PortalOwner> answer;
    {
      auto note = [&](sql::Db& db) { return note_portal_server_seen(db, gateway_id, verdict, contact_at_start); };
      try {
        auto r = co_await app.wifi_db->run(note);
        if (r) answer = *r;
      } catch (...) {
        answer.reset();
      }
    }
    if (answer) {
      swap_owner(app, *answer);
      s.owner_decided = true;
    } else if (!s.owner_decided && outcome == Outcome::failed) {
      ++s.failed_probes;
      if (s.failed_probes >= 3) swap_owner(app, PortalOwner::unknown);
    }
    if (outcome != Outcome::failed) s.failed_probes = 0;
    if (!s.owner_decided) {
      const int pause = s.failed_probes == 1 || s.failed_probes == 2 ? 5 : 60;
      co_await sleep_until(app, clocks::mono_now() + std::chrono::seconds(pause));
      co_return;
    }
  }

  // 12.
  if (app.wifi_db->owner() != PortalOwner::app) co_return;

  // 13-14. The push.
  bool acted = false;
  if (!s.push_failed_at || secs_since(*s.push_failed_at) >= 15) {
    const bool was_dirty = app.wifi_db->take_portal_dirty();
    if (was_dirty || !s.last_push || secs_since(*s.last_push) >= 300) {
      s.last_push = clocks::mono_now();
      acted = true;
      auto pushed = co_await push_portal_config(app, gw);
      if (!pushed) {
        if (was_dirty) app.wifi_db->set_portal_dirty();
        s.push_failed_at = clocks::mono_now();
        app.portal->record_sync_result(pushed.error().key);
      } else {
        s.push_failed_at.reset();
        app.portal->record_sync_result(std::nullopt);
      }
    }
  }

  // 15-16. The pull.
  if (!s.last_pull || secs_since(*s.last_pull) >= 30) {
    s.last_pull = clocks::mono_now();
    acted = true;
    auto pulled = co_await pull_events(app, gw, gateway_id);
    if (pulled && *pulled) changed(app);
  }

  // 17.
  if (acted) app.portal->mark_change();
}

rt::Task<void> sync_task(AppState& app) {
  GatewaySyncState s;
  const auto period = std::chrono::seconds(1);
  MonoTime next = clocks::mono_now();  // the first tick comes at once
  const Signal::OnIdle on_idle = idle_reporter(app);
  while (!app.portal->sync_wake.closed()) {
    // A wake-up (the tick test hook) runs the cycle at once.
    static_cast<void>(co_await app.portal->sync_wake.wait_until(next, on_idle));
    if (app.portal->sync_wake.closed()) break;
    const MonoTime tick = std::max(next, clocks::mono_now());
    try {
      co_await cycle(app, s);
    } catch (...) {
      // A cycle that fails is reported once and the next tick starts afresh: the pushes, the pulls, the owner
      // checks and the daily backup go on.
      rt::Runtime::report_failure("gateway sync", std::current_exception());
    }
    // Missed ticks are not made up: a late cycle moves the next tick one period after the late one.
    next = tick + period;
    if (const auto now = clocks::mono_now(); now > next) next = now;
  }
  app.portal->report_ended();
}

}  // namespace

Result<std::int64_t> read_last_contact(sql::Db& db) {
  auto v = db::kv_get(db, k_last_contact);
  if (!v) return v.error();
  if (!*v) return std::int64_t{0};
  return parse_signed(**v).value_or(0);
}

Result<std::optional<PortalOwner>> note_portal_server_seen(sql::Db& db, const std::string& gateway_id,
                                                           Verdict verdict, std::int64_t contact_at_start) {
  const std::string key = k_server_seen_prefix + gateway_id;
  auto marker = db::kv_get(db, key);
  if (!marker) return marker.error();
  if (*marker && **marker == "1") return std::optional<PortalOwner>(PortalOwner::server);
  auto contact = read_last_contact(db);
  if (!contact) return contact.error();
  if (*contact != contact_at_start) return std::optional<PortalOwner>{};
  switch (verdict) {
    case Verdict::claim:
      return std::optional<PortalOwner>(PortalOwner::app);
    case Verdict::undecided:
      return std::optional<PortalOwner>{};
    case Verdict::server:
      break;
  }
  if (auto ok = db::kv_set(db, key, "1"); !ok) return ok.error();
  return std::optional<PortalOwner>(PortalOwner::server);
}

Status mark_portal_server_seen(sql::Db& db, const std::string& gateway_id, std::int64_t now) {
  if (auto ok = db::kv_set(db, k_server_seen_prefix + gateway_id, "0"); !ok) return ok.error();
  auto contact = read_last_contact(db);
  if (!contact) return contact.error();
  const std::int64_t bumped = *contact == std::numeric_limits<std::int64_t>::max() ? *contact : *contact + 1;
  if (auto ok = db::kv_set(db, k_last_contact, std::to_string(std::max(now, bumped))); !ok) return ok.error();
  return {};
}

std::variant<Outcome, ProbeTarget> probe_target(const Json& reply) {
  if (!reply.is_object()) return Outcome::failed;
  auto current = reply.find("current");
  if (current == reply.end()) return Outcome::failed;
  const Json& c = *current;
  auto at = [&c](const char* pointer) -> const Json* {
    const Json::json_pointer p(pointer);
    if (!c.is_object() && !c.is_array()) return nullptr;
    return c.contains(p) ? &c.at(p) : nullptr;
  };
  const Json* enabled = at("/portal/enabled");
  if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) return Outcome::portal_disabled;
  const Json* address = at("/lan/address");
  if (address == nullptr || !address->is_string()) return Outcome::failed;
  ProbeTarget t;
  const std::string text = address->get<std::string>();
  t.host = text.substr(0, text.find('/'));
  // The host goes into a URL: only a name or an address may stand there, so that the gateway's text cannot add
  // credentials, a query or another scheme's parts to the probe.
  const bool plain_host = !t.host.empty() && std::all_of(t.host.begin(), t.host.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
           ch == '-' || ch == ':' || ch == '[' || ch == ']';
  });
  if (!plain_host) return Outcome::failed;
  if (const Json* port = at("/portal/listen_port");
      port != nullptr && port->is_number_integer() &&
      (port->is_number_unsigned() || port->get<std::int64_t>() >= 0)) {
    // A port beyond 65535 cannot be reached; it is kept as the gateway gave it, cut to 16 bits by nobody here.
    const auto v = port->is_number_unsigned() ? port->get<std::uint64_t>()
                                              : static_cast<std::uint64_t>(port->get<std::int64_t>());
    t.port = v <= 65535 ? static_cast<std::uint16_t>(v) : std::uint16_t{8080};
  }
  return t;
}

Outcome status_outcome(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return Outcome::failed;
  auto it = parsed->find("server_online");
  if (it == parsed->end() || !it->is_boolean()) return Outcome::failed;
  return it->get<bool>() ? Outcome::server_online : Outcome::server_offline;
}

std::string status_url(const ProbeTarget& t) {
  return "http://" + t.host + ":" + std::to_string(t.port) + "/api/status";
}

Result<PushData> read_push_data(sql::Db& db, const std::optional<records::GuestConfig>& guest_config) {
  PushData out;
  out.settings = db::load_settings(db);
  SoldRows& sold = out.sold;
  auto walked = db::each_portal_row(db, [&sold](const db::PortalRowView& row) { return sold.add(row); });
  if (!walked) return walked.error();
  if (out.settings.online_sale_enabled && guest_config) {
    auto plans = db::list_plans(db, false);
    if (!plans) return plans.error();
    out.online_sale = online::online_sale_offer(out.settings, *plans, guest_config);
  }
  return out;
}

Result<std::uint64_t> store_next_push_number(sql::Db& db) {
  auto stored = db::kv_get(db, k_sync_version);
  if (!stored) return stored.error();
  std::uint64_t previous = 0;
  if (*stored) previous = parse_unsigned(**stored).value_or(0);
  const std::uint64_t next = previous + 1;
  if (auto ok = db::kv_set(db, k_sync_version, std::to_string(next)); !ok) return ok.error();
  return next;
}

Result<PushData> load_push_data(sql::Db& db, const std::optional<records::GuestConfig>& guest_config) {
  auto data = read_push_data(db, guest_config);
  if (!data) return data.error();
  auto version = store_next_push_number(db);
  if (!version) return version.error();
  data->version = *version;
  return data;
}

Result<MappedBuffer> push_body(const PushData& data) {
  return body_of(data.settings, data.sold, data.version, data.online_sale);
}

rt::Task<Status> push_portal_config(AppState& app, std::shared_ptr<gateway::Gateway> gw) {
  auto held = co_await app.portal->portal_lock.lock();
  const std::optional<records::GuestConfig> guest_config = app.portal->guest_config.snapshot();
  // The reads first (the expiry sweep leads them), then the push number in a hold of its own; the codes are hashed
  // and the body written after both, still under portal_lock.
  auto load = [&guest_config](sql::Db& db) { return read_push_data(db, guest_config); };
  Result<PushData> data = fail("database unavailable");
  try {
    data = co_await app.wifi_db->run(load);
  } catch (...) {
    co_return fail("database unavailable");
  }
  if (!data) co_return data.error();
  auto number = [](sql::Db& db) { return store_next_push_number(db); };
  Result<std::uint64_t> version = fail("database unavailable");
  try {
    version = co_await app.wifi_db->run(number);
  } catch (...) {
    co_return fail("database unavailable");
  }
  if (!version) co_return version.error();
  data->version = *version;
  // The rows and the body live in pages of their own, given back as each goes: the rows as soon as the body is
  // written, the body when the answer has been read. The body is sent from where it was written, never copied.
  Result<MappedBuffer> body = push_body(*data);
  data->sold = SoldRows{};
  if (!body) co_return body.error();
  std::string method = "PUT";
  std::string path = "/api/portal/sync";
  const std::string_view sent = body->view();
  auto answer = co_await gateway::request_text(gw, std::move(method), std::move(path), sent);
  body->release();
  if (!answer) co_return answer.error();
  if (answer->status >= 400) co_return fail("portal sync answered " + std::to_string(answer->status));
  co_return Status{};
}

void spawn_gateway_tasks(AppState& app) {
  // The gateway's event stream, then the online sales loop, then the sync task.
  if (!app.portal) return;
  portal_events::spawn(app);
  app.portal->online_watch.report_started();
  app.runtime.spawn(online::online_sales_task(app), "online sales");
  app.portal->report_started();
  app.runtime.spawn(sync_task(app), "portal sync");
}

void stop_gateway_tasks(AppState& app) {
  if (!app.portal) return;
  app.portal->sync_wake.close();
  app.portal->online_sales_wake.close();
  static_cast<void>(app.portal->wait_ended(3000));
  portal_events::stop(app);
  static_cast<void>(app.portal->online_watch.wait_ended(3000));
}

}  // namespace portal
