// The usage events pull.
#include "portal/events.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <charconv>

#include "app/app_state.hpp"
#include "base/utf8.hpp"
#include "wifi/db.hpp"

namespace portal {

namespace {

// std::from_chars takes no plus sign, so one is removed by hand, and the whole text must then be
// consumed: "+42" gives 42, while "", "-1", "42x", "++5" and a number too big for 64 bits give
// nothing.
std::optional<std::uint64_t> parse_sequence(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The order matters: read_event asks for the members by these positions, and the array form of an
// event follows them too, so a name moved here needs its index changed there.
constexpr std::array<std::string_view, 6> k_event_fields = {"seq", "kind", "ticket_id", "at", "used_bytes_total",
                                                             "reason"};
constexpr std::array<std::string_view, 1> k_answer_fields = {"events"};

// The UPDATE of one event, or none for an event that updates nothing. ?1 the ticket id, ?2 the time or bytes.
const char* update_of(const PortalEvent& e) {
  if (!e.ticket_id) return nullptr;
  if (e.kind == "first_use") {
    // With used_at 500 and last_used_at 900, a first use at 300 sets used_at to 300 and leaves
    // last_used_at at 900. The COALESCE is needed because SQLite's two-argument MAX gives NULL
    // when either argument is NULL.
    return "UPDATE tickets SET used_at = CASE WHEN used_at IS NULL OR used_at > ?2 THEN ?2 ELSE used_at END, "
           "use_count = MAX(use_count, 1), last_used_at = MAX(COALESCE(last_used_at, ?2), ?2) WHERE id = ?1";
  }
  if (e.kind == "usage") return "UPDATE tickets SET used_bytes = MAX(used_bytes, ?2) WHERE id = ?1";
  if (e.kind == "ended" && e.reason && (*e.reason == "data_used" || *e.reason == "time_up")) {
    // The status condition makes a replay match no row once the ticket is 'used'; used_at is
    // filled only if no first use was recorded.
    return "UPDATE tickets SET status = 'used', used_at = COALESCE(used_at, ?2), last_used_at = ?2 "
           "WHERE id = ?1 AND status IN ('active','inactive')";
  }
  // An unknown kind, or an "ended" with another reason, is no failure: apply_events counts it as
  // handled, so it cannot hold up the events behind it.
  return nullptr;
}

}  // namespace

Result<PortalEvent> read_event(const Json& v) {
  json::RecordReader r(v, "PortalEvent", k_event_fields, 2);
  if (r.shape_error()) return fail(*r.shape_error());
  PortalEvent out;
  const Json* seq = r.get(0);
  if (seq == nullptr) return fail(r.missing(0));
  auto s = json::read_u64(*seq);
  if (!s) return s.error();
  out.seq = *s;
  const Json* kind = r.get(1);
  if (kind == nullptr) return fail(r.missing(1));
  auto k = json::read_text(*kind);
  if (!k) return k.error();
  out.kind = std::move(*k);
  auto ticket = json::read_opt_text(r.get(2));
  if (!ticket) return ticket.error();
  out.ticket_id = std::move(*ticket);
  // `at` may be left out (0) but not null.
  if (const Json* at = r.get(3); at != nullptr) {
    auto a = json::read_i64(*at);
    if (!a) return a.error();
    out.at = *a;
  }
  auto bytes = json::read_opt_i64(r.get(4));
  if (!bytes) return bytes.error();
  out.used_bytes_total = *bytes;
  auto reason = json::read_opt_text(r.get(5));
  if (!reason) return reason.error();
  out.reason = std::move(*reason);
  return out;
}

Result<std::vector<PortalEvent>> read_events_answer(const Json& body) {
  json::RecordReader r(body, "EventsResponse", k_answer_fields, 0);
  if (r.shape_error()) return fail(*r.shape_error());
  std::vector<PortalEvent> out;
  const Json* list = r.get(0);
  if (list == nullptr) return out;
  if (!list->is_array()) return fail("invalid type: " + json::describe(*list) + ", expected a sequence");
  out.reserve(list->size());
  for (const auto& e : *list) {
    auto ev = read_event(e);
    if (!ev) return ev.error();
    out.push_back(std::move(*ev));
  }
  return out;
}

// An unreadable answer looks like an empty one here, so pull_events acknowledges nothing and the
// next pull asks from the same number.
std::vector<PortalEvent> read_events(const Json& body) {
  auto events = read_events_answer(body);
  return events ? std::move(*events) : std::vector<PortalEvent>{};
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

// `last` moves only once an event is skipped or its UPDATE has run. If events 5, 6 and 7 come in
// and the UPDATE for 7 fails, 5 and 6 are committed, `last` is 6, and 7 is left for a later pull.
Applied apply_events(sql::Db& db, const std::vector<PortalEvent>& sorted, std::uint64_t after) {
  auto tx = sql::Tx::begin(db);
  if (!tx) return {after, false};
  std::uint64_t last = after;
  bool changed = false;
  // Each kind's statement is prepared once for the batch.
  std::vector<std::pair<const char*, sql::Stmt>> prepared;
  // Finds a statement by the address of its SQL literal, not by comparing text. The pointer it
  // gives holds only until the next new statement, as growing the vector moves its elements; the
  // loop uses it at once.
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
    // A statement already run for an earlier event must be reset before SQLite accepts new
    // bindings.
    if (!st->reset()) break;
    // The id is present here, since update_of gives no text for an event without one.
    st->bind(1, *e.ticket_id);
    if (e.kind == "usage") {
      st->bind(2, e.used_bytes_total.value_or(0));
    } else {
      st->bind(2, e.at);
    }
    auto n = st->run();
    if (!n) break;
    last = e.seq;
    // An UPDATE that touches no row, such as one for an unknown ticket, still moves `last` but
    // does not count as a change.
    if (*n > 0) changed = true;
  }
  prepared.clear();
  // After a failed commit `last` must not be reported, or the caller would acknowledge events
  // whose updates were lost.
  if (!tx->commit()) return {after, false};
  return {last, changed};
}

// The gateway pointer and the identity are taken by value, so the coroutine's frame keeps them
// alive across its suspensions.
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
  if (answer->status >= 400) co_return fail("events answered " + std::to_string(answer->status));
  // Read strictly: an answer with a member given twice is unreadable, like any other the rules refuse.
  auto body = json::parse(utf8::lossy(answer->body));
  if (!body) co_return false;
  auto events = read_events(*body);
  if (events.empty()) co_return false;
  // apply_events takes the number of the latest event handled as its progress, so out of order a
  // low number could end up last. Events with equal numbers keep the gateway's order.
  std::stable_sort(events.begin(), events.end(),
                   [](const PortalEvent& a, const PortalEvent& b) { return a.seq < b.seq; });

  auto apply = [&](sql::Db& db) -> Result<Applied> { return apply_events(db, events, after); };
  auto applied = co_await app.wifi_db->run(apply);
  if (!applied) co_return applied.error();

  // The acknowledgement goes out only after the commit, and only when the number has advanced.
  if (applied->last > after) {
    Json ack = Json::object();
    ack["up_to_seq"] = applied->last;
    std::string post = "POST";
    std::string ack_path = "/api/portal/events/ack";
    auto acked = co_await gateway::request(gw, std::move(post), std::move(ack_path), std::move(ack));
    if (!acked) co_return acked.error();
    // A refused acknowledgement leaves the stored number alone, so the next pull asks for the same
    // events again; the ticket changes stand and are still reported.
    if (acked->status < 400) {
      const std::uint64_t last = applied->last;
      auto store = [&](sql::Db& db) -> Status { return store_ack_seq(db, key, last); };
      static_cast<void>(co_await app.wifi_db->run(store));
    }
  }
  co_return applied->changed;
}

}  // namespace portal
