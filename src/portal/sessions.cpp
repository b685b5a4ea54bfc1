// Live sessions: joins and the flat writer.
#include "portal/sessions.hpp"

#include <algorithm>
#include <limits>

#include "gateway/client.hpp"

namespace portal {

namespace {

// Changes only A to Z, so digits, separators and non-ASCII bytes pass through: "AA:0B" becomes
// "aa:0b". The keys in collect_hostnames and the lookup in make_live_session both go through here;
// folding only one side would lose host names.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::optional<std::int64_t> start_of(const Json& session) {
  if (!session.is_object()) return std::nullopt;
  auto it = session.find("started_at");
  if (it == session.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library keeps unsigned integers as a kind of their own, and is_number_integer accepts
  // both kinds. An unsigned value above the signed maximum, such as 9223372036854775808, would
  // turn negative in the cast and sort as the oldest, so it counts as no start time. A float
  // counts as none too.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return it->get<std::int64_t>();
}

// Supplies the words for the error in sessions_reply, which lets objects and null through before
// it asks.
std::string_view what_it_is(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a float";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "a sequence";
    default:
      return "a value";
  }
}

using json::opt;

}  // namespace

std::unordered_map<std::string, std::string> collect_hostnames(const Json& leases) {
  std::unordered_map<std::string, std::string> out;
  if (!leases.is_array()) return out;
  for (const auto& lease : leases) {
    if (!lease.is_object()) continue;
    auto mac = lease.find("mac");
    auto host = lease.find("hostname");
    if (mac == lease.end() || host == lease.end() || !mac->is_string() || !host->is_string()) continue;
    const std::string trimmed(gateway::trim_white_space(host->get_ref<const std::string&>()));
    // The test follows the trimming, so a lease whose host name is only white space is skipped and
    // cannot replace a good name from an earlier lease.
    if (trimmed.empty()) continue;
    out.insert_or_assign(ascii_lower(mac->get<std::string>()), trimmed);
  }
  return out;
}

std::vector<std::string> collect_ticket_ids(const Json& sessions) {
  std::vector<std::string> out;
  if (!sessions.is_array()) return out;
  for (const auto& s : sessions) {
    if (!s.is_object()) continue;
    auto it = s.find("ticket_id");
    if (it != s.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

LiveSession make_live_session(const Json& gateway_session, const std::unordered_map<std::string, std::string>& hosts,
                              const std::map<std::string, records::Ticket>& tickets) {
  LiveSession out;
  out.gateway = gateway_session;
  std::string mac;
  // Points into the caller's map and is used only within this call; the values are copied out
  // below, so the result does not depend on the map afterwards.
  const records::Ticket* ticket = nullptr;
  if (gateway_session.is_object()) {
    if (auto it = gateway_session.find("mac"); it != gateway_session.end() && it->is_string()) {
      mac = it->get<std::string>();
    }
    if (auto it = gateway_session.find("ticket_id"); it != gateway_session.end() && it->is_string()) {
      if (auto t = tickets.find(it->get<std::string>()); t != tickets.end()) ticket = &t->second;
    }
  }
  if (auto h = hosts.find(ascii_lower(mac)); h != hosts.end()) out.hostname = h->second;
  // A session whose ticket id is missing, not text or not in the map keeps these four values empty
  // but is still returned.
  if (ticket != nullptr) {
    out.code = ticket->code;
    out.plan_name = ticket->plan_name;
    out.total_secs = records::total_secs(ticket->duration_minutes);
    out.total_bytes = records::total_bytes(ticket->data_mb);
  }
  return out;
}

void sort_sessions_newest_first(std::vector<LiveSession>& sessions) {
  // Starts 100, none with host "b", 200, none without a host come out as 200, 100, the hostless
  // one, then "b". Equal starts compare as equal whatever their host names, so they keep their
  // input order.
  std::stable_sort(sessions.begin(), sessions.end(), [](const LiveSession& a, const LiveSession& b) {
    const auto sa = start_of(a.gateway);
    const auto sb = start_of(b.gateway);
    if (sa && sb) return *sa > *sb;
    if (sa || sb) return sa.has_value();
    // Two sessions that both lack a host name must give false in both directions; std::stable_sort
    // needs a strict ordering, and true both ways would break it.
    if (!a.hostname || !b.hostname) return !a.hostname && b.hostname;
    return *a.hostname < *b.hostname;  // byte order
  });
}

Result<Json> sessions_reply(std::string_view state, const std::vector<LiveSession>& sessions) {
  Json list = Json::array();
  for (const auto& s : sessions) {
    // Null passes this check and yields an entry with only the five added members. Returning here
    // drops the entries already built, so no partial list goes out.
    if (!s.gateway.is_object() && !s.gateway.is_null()) {
      return fail("can only flatten structs and maps (got " + std::string(what_it_is(s.gateway)) + ")");
    }
    Json flat = Json::object();
    // The members go straight into the object's list, so that a name the gateway shares with an added member is
    // written twice, the gateway's first (the ordered map would otherwise replace it).
    auto& members = static_cast<Json::object_t::Container&>(flat.get_ref<Json::object_t&>());
    if (s.gateway.is_object()) {
      // Holds pointers to the values, so sorting moves only names and addresses; each value is
      // copied once, into members. The pointers stay valid because s.gateway is not changed
      // meanwhile.
      std::vector<std::pair<std::string, const Json*>> sorted;
      for (auto it = s.gateway.begin(); it != s.gateway.end(); ++it) sorted.emplace_back(it.key(), &it.value());
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [k, v] : sorted) members.emplace_back(k, *v);
    }
    members.emplace_back("hostname", opt(s.hostname));
    members.emplace_back("code", opt(s.code));
    members.emplace_back("plan_name", opt(s.plan_name));
    members.emplace_back("total_secs", opt(s.total_secs));
    members.emplace_back("total_bytes", opt(s.total_bytes));
    // members refers to the list inside flat, so flat may be moved away only after the last member
    // is added.
    list.push_back(std::move(flat));
  }
  Json out = Json::object();
  out["gateway"] = std::string(state);
  out["sessions"] = std::move(list);
  return out;
}

}  // namespace portal
