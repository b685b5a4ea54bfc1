// The fake gateway's access log: the days with records, the chain check, the signing key, searches with paging,
// one day's facts and that day's file and seal as downloads named by Content-Disposition, and a mode in which
// every access-log path answers 404 like a gateway without the access log.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_admin_api.hpp"
#include "fakes/fake_gateway.hpp"

namespace fakes {

namespace {

using nlohmann::json;



// The UTC calendar day of a Unix time as "YYYY-MM-DD".
std::string utc_day(std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // gmtime_r fills the tm on this stack, while gmtime hands out storage shared by all threads, and
  // requests can be handled on several at once.
  gmtime_r(&t, &tm);
  char buf[16];
  // Zero-padded fields, largest unit first, make text order equal date order for four-digit years:
  // "2024-03-09" sorts before "2024-03-10". The range test in search depends on this.
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Days from the first to the last "YYYY-MM-DD" (both counted); 0 when either does not read.
std::int64_t day_span(const std::string& first, const std::string& last) {
  auto midnight = [](const std::string& day) -> std::optional<std::int64_t> {
    std::tm tm{};
    if (day.size() != 10 || std::sscanf(day.c_str(), "%4d-%2d-%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3) {
      return std::nullopt;
    }
    // sscanf stored calendar numbers, but tm counts years from 1900 and months from 0, so 2024-03
    // has to become 124 and 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, so two midnights are always a whole number of 86400-second
    // days apart; a local-time conversion could be an hour off across a clock change.
    return static_cast<std::int64_t>(timegm(&tm));
  };
  auto a = midnight(first);
  auto b = midnight(last);
  // A range that runs backwards also counts as 0 days, as does an empty date from a search that
  // left one end open.
  if (!a || !b || *b < *a) return 0;
  // The difference leaves out one end, hence the 1: 2024-02-28 to 2024-03-01 is 172800 seconds,
  // which gives 2 + 1 = 3 days.
  return (*b - *a) / 86400 + 1;
}

// The state behind one gateway's access log. The route handlers and the control share it through a
// shared_ptr, and every field is read and written with m held. m is not recursive, so a function
// that locks it must not be called by one that already holds it.
struct AccessLog {
  std::mutex m;
  bool unsupported = false;
  json days = json::array();
  json verify = {{"issues", json::array()}, {"days", 0}, {"sealed_days", 0}, {"first_day", nullptr},
                 {"last_day", nullptr}, {"signatures_checked", false}};
  std::string public_key;
  json records = json::array();  // newest first
  json overrides = json::object();  // "truncated", "scanned_days", "missing_days" of every search answer
  // Keyed by day, each entry an object with "facts", "file", "file_name", "seal" and "seal_name".
  // A new fixture replaces the whole map.
  json day_files = json::object();
  // Days whose paths are already registered. A day stays here after a later fixture drops it from
  // day_files, because its routes stay too.
  std::set<std::string> routed_days;
};

bool is_session_event(const std::string& event) {
  return event == "DeviceUp" || event == "DeviceDown" || event == "SessionStart" || event == "SessionEnd";
}

// The records that a search asks for, by its decoded parameters.
json search(AccessLog& log, const httplib::Request& req) {
  // A missing parameter reads as empty text, and each text filter below lets everything pass when
  // its value is empty.
  auto param = [&](const char* name) { return req.has_param(name) ? req.get_param_value(name) : std::string(); };
  const auto from = param("date_from");
  const auto to = param("date_to");
  const auto kind = param("kind");
  const auto event = param("event");
  const auto protocol = param("protocol");
  const auto query = lower(param("query"));
  const auto offset = std::max<long long>(0, std::atoll(param("offset").c_str()));
  long long limit = std::atoll(param("limit").c_str());
  // An out-of-range limit falls back to 100 and is not cut to the maximum: 5000 gives 100, and so
  // does a missing or unreadable limit, which atoll turns into 0.
  if (limit <= 0 || limit > 1000) limit = 100;

  std::lock_guard lock(log.m);
  json items = json::array();
  long long total = 0;
  for (const auto& r : log.records) {
    // A record without a timestamp counts as time 0 and so falls on 1970-01-01.
    const auto day = utc_day(r.value("timestamp", std::int64_t{0}));
    const auto name = r.value("event", std::string());
    if (!from.empty() && day < from) continue;
    if (!to.empty() && day > to) continue;
    // Only the two words "Sessions" and "Connections" narrow the result; with another kind,
    // neither test drops a record.
    if (kind == "Sessions" && !is_session_event(name)) continue;
    if (kind == "Connections" && name != "Connection") continue;
    if (!event.empty() && name != event) continue;
    if (!protocol.empty() && lower(r.value("protocol", std::string())) != lower(protocol)) continue;
    if (!query.empty()) {
      const auto hay = lower(r.value("local_ip", std::string()) + " " + r.value("mac", std::string()) + " " +
                             r.value("hostname", std::string()));
      if (hay.find(query) == std::string::npos) continue;
    }
    // total numbers the matches from 0 and goes on counting after the page is full, so the client
    // learns how many there are. With offset 2, limit 2 and five matches, numbers 2 and 3 are
    // returned and total ends at 5.
    if (total >= offset && total < offset + limit) items.push_back(r);
    ++total;
  }
  json out{{"items", items},
           {"total", total},
           {"truncated", false},
           {"scanned_days", day_span(from, to)},
           {"missing_days", 0}};
  // Applied last, so a fixture's fields win over the computed ones; this is how a test gets a
  // truncated answer or missing days.
  for (const auto& [key, value] : log.overrides.items()) out[key] = value;
  return out;
}

// Records for a fixture: `count` of them, newest first, one every `step` seconds back from `start`, cycling
// through `events` (the five events when not given) over four devices.
json generated(const json& spec) {
  std::vector<std::string> events = {"DeviceUp", "SessionStart", "Connection", "SessionEnd", "DeviceDown"};
  // An empty list is passed over and the default kept, because the modulo in the loop needs at
  // least one event.
  if (auto it = spec.find("events"); it != spec.end() && it->is_array() && !it->empty()) {
    events.clear();
    for (const auto& e : *it) events.push_back(e.is_string() ? e.get<std::string>() : std::string("DeviceUp"));
  }
  const auto count = spec.value("count", 0);
  const auto start = spec.value("start", std::int64_t{0});
  const auto step = spec.value("step", std::int64_t{60});
  json out = json::array();
  for (int i = 0; i < count; ++i) {
    const int device = i % 4;
    // The device changes with each record and the event after every fourth, so each event is seen
    // on all four devices before the next one comes. Record 5 is device 1 with the second event;
    // with five events the pattern starts again at record 20.
    const std::string& event = events[static_cast<std::size_t>(i / 4) % events.size()];
    json r{{"timestamp", start - step * i},
           {"event", event},
           {"local_ip", "10.0.0." + std::to_string(20 + device)},
           {"mac", "aa:bb:cc:00:00:0" + std::to_string(device)},
           {"hostname", "device-" + std::to_string(device)},
           {"public_ip", "203.0.113.7"},
           {"line", count - i}};
    if (event == "Connection") {
      r["remote_ip"] = "198.51.100.9";
      r["remote_port"] = 443;
      r["protocol"] = "TCP";
    }
    // The right side of an assignment is evaluated first (since C++17), so the dumped text holds
    // the record without a "raw" member of its own.
    r["raw"] = r.dump();
    out.push_back(std::move(r));
  }
  return out;
}

// `kind` selects the content member and, with "_name" added, the member with the download's name:
// "seal" reads "seal" and "seal_name". It locks log.m itself.
void send_file(AccessLog& log, const std::string& day, const char* kind, httplib::Response& res) {
  std::lock_guard lock(log.m);
  // The contains test must come before the lookup below, since operator[] on a non-const object
  // would insert a null entry for an unknown day.
  if (log.unsupported || !log.day_files.contains(day)) return reply(res, 404, {{"error", "not_found"}});
  const auto& entry = log.day_files[day];
  if (!entry.is_object() || !entry.contains(kind)) return reply(res, 404, {{"error", "not_found"}});
  const std::string body = entry.value(kind, std::string());
  const std::string name = entry.value(std::string(kind) + "_name", std::string());
  if (!name.empty()) res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.status = 200;
  res.set_content(body, "application/octet-stream");
}

// Routes the three paths of one day, once.
void route_day(FakeGateway& gateway, const std::shared_ptr<AccessLog>& log, const std::string& day) {
  {
    std::lock_guard lock(log->m);
    // insert reports false for a day seen before, so a second fixture with the same day adds no
    // second set of routes. The lock ends with this block, before the gateway is called.
    if (!log->routed_days.insert(day).second) return;
  }
  const std::string base = "/api/access-log/day/" + day;
  gateway.route("GET", base, [log, day](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(log->m);
    if (log->unsupported) return reply(res, 404, {{"error", "not_found"}});
    // Looked up on each request, not when the route is made, so the answer follows the latest
    // fixture and a day that was dropped reports "exists" false. The file and seal paths answer
    // 404 in that case.
    const auto it = log->day_files.find(day);
    if (it == log->day_files.end()) return reply(res, 200, {{"exists", false}});
    json facts = it->value("facts", json::object());
    facts["exists"] = true;
    reply(res, 200, facts);
  });
  gateway.route("GET", base + "/file", [log, day](const httplib::Request&, httplib::Response& res) {
    send_file(*log, day, "file", res);
  });
  gateway.route("GET", base + "/seal", [log, day](const httplib::Request&, httplib::Response& res) {
    send_file(*log, day, "seal", res);
  });
}

}  // namespace

// Each call makes a separate log, kept alive by the lambdas that capture it. The returned control
// also keeps a reference to the gateway, which must therefore outlive it.
FakeAdminApi::Control install_access_log(FakeGateway& gateway) {
  auto log = std::make_shared<AccessLog>();
  // Writes the 404 itself, so a handler only has to return. The lock is released on return, which
  // lets the handler lock m again afterwards.
  auto unsupported = [log](httplib::Response& res) {
    std::lock_guard lock(log->m);
    if (log->unsupported) reply(res, 404, {{"error", "not_found"}});
    return log->unsupported;
  };
  gateway.route("GET", "/api/access-log", [log, unsupported](const httplib::Request& req, httplib::Response& res) {
    if (unsupported(res)) return;
    reply(res, 200, search(*log, req));
  });
  gateway.route("GET", "/api/access-log/days", [log, unsupported](const httplib::Request& req, httplib::Response& res) {
    if (unsupported(res)) return;
    const auto limit = req.has_param("limit") ? std::atoll(req.get_param_value("limit").c_str()) : 800;
    std::lock_guard lock(log->m);
    json out = json::array();
    for (const auto& day : log->days) {
      // Tested before each push, so a limit of 0, or one that does not read as a number, gives an
      // empty list.
      if (static_cast<long long>(out.size()) >= limit) break;
      out.push_back(day);
    }
    reply(res, 200, out);
  });
  gateway.route("GET", "/api/access-log/verify", [log, unsupported](const httplib::Request&, httplib::Response& res) {
    if (unsupported(res)) return;
    std::lock_guard lock(log->m);
    reply(res, 200, log->verify);
  });
  gateway.route("GET", "/api/access-log/public-key", [log, unsupported](const httplib::Request&, httplib::Response& res) {
    if (unsupported(res)) return;
    std::lock_guard lock(log->m);
    reply(res, 200, {{"public_key", log->public_key}});
  });

  return [&gateway, log](const std::string& what, const std::string& method, const json& body, httplib::Response& res) {
    // False tells the caller that this control did not answer, so that it can try the next one.
    if (what != "admin/access_log" || method != "POST") return false;
    std::vector<std::string> days_to_route;
    std::size_t records = 0;
    {
      std::lock_guard lock(log->m);
      // Here and below, a member that is absent or of the wrong type leaves the earlier value in
      // place.
      if (auto it = body.find("unsupported"); it != body.end() && it->is_boolean()) log->unsupported = it->get<bool>();
      if (auto it = body.find("days"); it != body.end() && it->is_array()) log->days = *it;
      if (auto it = body.find("verify"); it != body.end() && it->is_object()) log->verify = *it;
      if (auto it = body.find("public_key"); it != body.end() && it->is_string()) log->public_key = it->get<std::string>();
      if (auto it = body.find("records"); it != body.end() && it->is_array()) log->records = *it;
      // Comes after "records", so the generated list wins when a fixture has both.
      if (auto it = body.find("generate"); it != body.end() && it->is_object()) log->records = generated(*it);
      if (auto it = body.find("search"); it != body.end() && it->is_object()) log->overrides = *it;
      if (auto it = body.find("day_files"); it != body.end() && it->is_object()) {
        log->day_files = *it;
        for (const auto& [day, entry] : it->items()) days_to_route.push_back(day);
      }
      records = log->records.size();
    }
    // Done only after the lock above is released, because route_day locks the same mutex.
    for (const auto& day : days_to_route) route_day(gateway, log, day);
    reply(res, 200, {{"records", records}});
    return true;
  };
}

}  // namespace fakes
