// The usage events pull.
#include "portal/events.hpp"

#include <algorithm>
#include <charconv>

#include "app/app_state.hpp"
#include "wifi/db.hpp"

namespace portal {

namespace {

std::optional<std::uint64_t> parse_sequence(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Reads an optional member: absent or null gives none; another type fails the whole answer.
template <class T>
bool opt_member(const Json& obj, const char* name, std::optional<T>& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    out = it->template get<std::string>();
  } else {
    auto v = json::read_i64(*it);
    if (!v) return false;
    out = *v;
  }
  return true;
}

std::optional<PortalEvent> read_event(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  PortalEvent out;
  auto seq = e.find("seq");
  auto kind = e.find("kind");
  if (seq == e.end() || kind == e.end() || !kind->is_string()) return std::nullopt;
  auto s = json::read_u64(*seq);
  if (!s) return std::nullopt;
  out.seq = *s;
  out.kind = kind->get<std::string>();
  if (auto at = e.find("at"); at != e.end()) {
    auto v = json::read_i64(*at);
    if (!v) return std::nullopt;
    out.at = *v;
  }
  if (!opt_member(e, "ticket_id", out.ticket_id) || !opt_member(e, "used_bytes_total", out.used_bytes_total) ||
      !opt_member(e, "reason", out.reason)) {
    return std::nullopt;
  }
  return out;
}

// The UPDATE of one event, or none for an event that updates nothing. ?1 the ticket id, ?2 the time or bytes.
const char* update_of(const PortalEvent& e) {
  if (!e.ticket_id) return nullptr;
  if (e.kind == "first_use") {
    return "UPDATE tickets SET used_at = CASE WHEN used_at IS NULL OR used_at > ?2 THEN ?2 ELSE used_at END, "
           "use_count = MAX(use_count, 1), last_used_at = MAX(COALESCE(last_used_at, ?2), ?2) WHERE id = ?1";
  }
  if (e.kind == "usage") return "UPDATE tickets SET used_bytes = MAX(used_bytes, ?2) WHERE id = ?1";
  if (e.kind == "ended" && e.reason && (*e.reason == "data_used" || *e.reason == "time_up")) {
    return "UPDATE tickets SET status = 'used', used_at = COALESCE(used_at, ?2), last_used_at = ?2 "
           "WHERE id = ?1 AND status IN ('active','inactive')";
  }
  return nullptr;
}

}  // namespace

std::vector<PortalEvent> read_events(const Json& body) {
  if (!body.is_object()) return {};
  auto list = body.find("events");
  if (list == body.end()) return {};
  if (!list->is_array()) return {};
  std::vector<PortalEvent> out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    auto ev = read_event(e);
    if (!ev) return {};
    out.push_back(std::move(*ev));
  }
  return out;
}

std::uint64_t read_ack_seq(sql::Db& db, const std::string& key) {
  auto v = db::kv_get(db, key);
  if (!v || !*v) return 0;
  return parse_sequence(**v).value_or(0);
}

Status store_ack_seq(sql::Db& db, const std::string& key, std::uint64_t seq) {
  auto done = db::kv_set(db, key, std::to_string(seq));
  if (!done) return done.error();
  return {};
}

Applied apply_events(sql::Db& db, const std::vector<PortalEvent>& sorted, std::uint64_t after) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return {after, false};
  std::uint64_t last = after;
  bool changed = false;
  // Each kind's statement is prepared once for the batch.
  std::vector<std::pair<const char*, sql::Stmt>> prepared;
  auto statement = [&](const char* text) -> sql::Stmt* {
    for (auto& [t, st] : prepared) {
      if (t == text) return &st;
    }
    auto st = db.prepare(text);
    if (!st) return nullptr;
    prepared.emplace_back(text, std::move(*st));
    return &prepared.back().second;
  };
  for (const auto& e : sorted) {
    const char* text = update_of(e);
    if (text == nullptr) {
      last = e.seq;
      continue;
    }
    sql::Stmt* st = statement(text);
    if (st == nullptr) break;
    if (!st->reset()) break;
    st->bind(1, *e.ticket_id);
    if (e.kind == "usage") {
      st->bind(2, e.used_bytes_total.value_or(0));
    } else {
      st->bind(2, e.at);
    }
    auto n = st->run();
    if (!n) break;
    last = e.seq;
    if (*n > 0) changed = true;
  }
  prepared.clear();
  if (!tx->commit()) return {after, false};
  return {last, changed};
}

rt::Task<Result<bool>> pull_events(AppState& app, std::shared_ptr<gateway::Gateway> gw, std::string gateway_id) {
  const std::string key = k_ack_seq_prefix + gateway_id;
  std::uint64_t after = 0;
  {
    auto read = [&](sql::Db& db) -> Result<std::uint64_t> { return read_ack_seq(db, key); };
    auto r = co_await app.wifi_db->run(read);
    after = r ? *r : 0;
  }
  std::string method = "GET";
  std::string path = "/api/portal/events?after=" + std::to_string(after);
  auto answer = co_await gateway::request(gw, std::move(method), std::move(path));
  if (!answer) co_return answer.error();
  auto [status, body] = gateway::read_json(*answer);
  if (status >= 400) co_return fail("events answered " + std::to_string(status));
  auto events = read_events(body);
  if (events.empty()) co_return false;
  std::stable_sort(events.begin(), events.end(),
                   [](const PortalEvent& a, const PortalEvent& b) { return a.seq < b.seq; });

  auto apply = [&](sql::Db& db) -> Result<Applied> { return apply_events(db, events, after); };
  auto applied = co_await app.wifi_db->run(apply);
  if (!applied) co_return applied.error();

  if (applied->last > after) {
    Json ack = Json::object();
    ack["up_to_seq"] = applied->last;
    std::string post = "POST";
    std::string ack_path = "/api/portal/events/ack";
    auto acked = co_await gateway::request(gw, std::move(post), std::move(ack_path), std::move(ack));
    if (!acked) co_return acked.error();
    if (acked->status < 400) {
      const std::uint64_t last = applied->last;
      auto store = [&](sql::Db& db) -> Status { return store_ack_seq(db, key, last); };
      static_cast<void>(co_await app.wifi_db->run(store));
    }
  }
  co_return applied->changed;
}

}  // namespace portal
