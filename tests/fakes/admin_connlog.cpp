// The gateway's connection records on the fake gateway: a list the test loads, read with the gateway's filters,
// newest end first, paged by an exclusive upper bound on the end time, and searched by public address and moment.
#include "fakes/admin_connlog.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fakes/fake_gateway.hpp"

namespace fakes {

namespace {

using nlohmann::json;

// The mutex guards both the list and the counter. Records stay as the JSON the test loaded, so
// keys unknown to the filters are returned unchanged.
struct State {
  std::mutex m;
  std::vector<json> records;
  std::int64_t dropped_total = 0;
};

// One state per fake gateway; the routes keep theirs alive.
std::mutex g_registry_m;
std::map<const FakeGateway*, std::shared_ptr<State>> g_registry;

// Creates the state on first use, so the routes and the control find the same one whichever comes
// first. The registry lock covers the lookup alone; the contents have their own mutex.
std::shared_ptr<State> state_of(const FakeGateway& gateway) {
  std::lock_guard lock(g_registry_m);
  auto& slot = g_registry[&gateway];
  if (!slot) slot = std::make_shared<State>();
  return slot;
}

// An absent, empty or malformed number gives nullopt, which query treats as no filter instead of
// an error. "-5" is read as a number, while "-", "+5" and "5x" are not.
std::optional<std::int64_t> number_param(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  const auto text = req.get_param_value(name);
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size() || !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoll(text);
}

// An absent parameter and an empty one look the same to the caller, and both switch the filter
// off.
std::string text_param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}


// A missing key or a value that is not a string reads as empty, so an incomplete record fails a
// filter instead of throwing.
std::string text_of(const json& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t int_of(const json& r, const char* key, std::int64_t fallback) {
  auto it = r.find(key);
  return it != r.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

// The largest value makes an open record pass any since and sort first.
constexpr std::int64_t k_open = std::numeric_limits<std::int64_t>::max();

// The end time; an open record counts as ending now and later than any closed one.
std::int64_t end_of(const json& r) { return int_of(r, "ended_at", k_open); }

bool contains_folded(const std::string& hay, const std::string& needle) {
  return lower(hay).find(lower(needle)) != std::string::npos;
}

// Parses all parameters before taking the lock, then keeps the records that pass every given
// filter, sorts them and cuts the list to the limit.
json query(State& s, const httplib::Request& req) {
  const auto since = number_param(req, "since");
  const auto until = number_param(req, "until");
  const auto before = number_param(req, "before");
  const auto wan_port = number_param(req, "wan_port");
  const auto at = number_param(req, "at");
  const auto tolerance = number_param(req, "tolerance").value_or(0);
  // Without a limit 200 records are returned. A negative limit becomes 0 and gives an empty list,
  // and 50000 becomes 10000.
  const auto limit = std::clamp<std::int64_t>(number_param(req, "limit").value_or(200), 0, 10000);
  const auto mac = lower(text_param(req, "mac"));
  const auto protocol = text_param(req, "protocol");
  const auto q = text_param(req, "q");
  const auto action = text_param(req, "action");
  const auto wan_ip = text_param(req, "wan_ip");

  std::vector<json> hits;
  std::lock_guard lock(s.m);
  for (const auto& r : s.records) {
    const auto started = int_of(r, "started_at", 0);
    const auto end = end_of(r);
    // since and until keep records that overlap the range, ends included, while before is
    // exclusive. A record from 100 to 200 passes since=200 and until=100 but not before=200. Open
    // records fail any before, short of the largest value as well, so they appear on the first
    // page alone.
    if (since && end < *since) continue;
    if (until && started > *until) continue;
    if (before && end >= *before) continue;
    if (!mac.empty() && lower(text_of(r, "mac")) != mac) continue;
    if (!protocol.empty() && text_of(r, "protocol") != protocol) continue;
    // One match in any of the four fields is enough, regardless of case.
    if (!q.empty() && !contains_folded(text_of(r, "domain"), q) && !contains_folded(text_of(r, "dst_ip"), q) &&
        !contains_folded(text_of(r, "ip"), q) && !contains_folded(text_of(r, "mac"), q)) {
      continue;
    }
    if (!action.empty() && text_of(r, "action") != action) continue;
    if (!wan_ip.empty() && text_of(r, "wan_ip") != wan_ip) continue;
    if (wan_port && int_of(r, "wan_port", -1) != *wan_port) continue;
    // The record's span is widened by the tolerance on both sides. With a span of 100 to 200 and a
    // tolerance of 10, the moment 210 still matches and 211 does not.
    if (at && (started > *at + tolerance || end < *at - tolerance)) continue;
    hits.push_back(r);
  }
  if (at) {
    // Closest start to the requested moment first.
    std::stable_sort(hits.begin(), hits.end(), [&](const json& a, const json& b) {
      // For the moment 100, a start at 90 is 10 away and comes before one at 130. Starts at 90 and
      // 110 tie and keep the order in which they were loaded.
      return std::llabs(int_of(a, "started_at", 0) - *at) < std::llabs(int_of(b, "started_at", 0) - *at);
    });
  } else {
    std::stable_sort(hits.begin(), hits.end(), [](const json& a, const json& b) {
      // Open records share the same end value, so among them the later start comes first.
      if (end_of(a) != end_of(b)) return end_of(a) > end_of(b);
      return int_of(a, "started_at", 0) > int_of(b, "started_at", 0);
    });
  }
  // The cut has to follow the sort, or the limit would keep the first loaded records instead of
  // the first in order.
  if (static_cast<std::int64_t>(hits.size()) > limit) hits.resize(static_cast<std::size_t>(limit));
  return json{{"records", hits}, {"dropped_total", s.dropped_total}};
}

}  // namespace

void install_connlog_routes(FakeGateway& gateway) {
  auto state = state_of(gateway);
  gateway.route("GET", "/api/connections", [state](const httplib::Request& req, httplib::Response& res) {
    FakeGateway::reply_json(res, 200, query(*state, req).dump());
  });
}

// Replaces the whole list instead of adding to it. Any other control name or method returns false
// with the response untouched.
bool connlog_control(FakeGateway& gateway, const std::string& what, const std::string& method, const json& body,
                     httplib::Response& res) {
  if (what != "admin/connections" || method != "POST") return false;
  auto state = state_of(gateway);
  {
    std::lock_guard lock(state->m);
    // A body without records therefore empties the list, and one without dropped_total sets the
    // counter back to 0. Entries that are not objects are skipped and do not appear in the
    // reported count.
    state->records.clear();
    if (body.contains("records") && body["records"].is_array()) {
      for (const auto& r : body["records"]) {
        if (r.is_object()) state->records.push_back(r);
      }
    }
    state->dropped_total = body.value("dropped_total", std::int64_t{0});
  }
  FakeGateway::reply_json(res, 200, json{{"count", state->records.size()}}.dump());
  return true;
}

}  // namespace fakes
