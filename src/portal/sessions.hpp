// The live portal sessions: the gateway's sessions joined with the DHCP leases' host names and the vouchers they
// run on, newest first.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "records/tickets.hpp"

namespace portal {

// Host names by MAC in ASCII lower case, trimmed; leases without a text "mac" or with an empty host name add
// nothing; a later lease wins.
std::unordered_map<std::string, std::string> collect_hostnames(const Json& leases);

// The "ticket_id" texts of the sessions, in order, duplicates kept.
std::vector<std::string> collect_ticket_ids(const Json& sessions);

// One live session before it is written: the gateway's object (or null) and the five added values.
struct LiveSession {
  Json gateway;  // an object, null, or anything else (which cannot be written)
  std::optional<std::string> hostname;
  std::optional<std::string> code;
  std::optional<std::string> plan_name;
  std::optional<std::int64_t> total_secs;
  std::optional<std::int64_t> total_bytes;
};

LiveSession make_live_session(const Json& gateway_session, const std::unordered_map<std::string, std::string>& hosts,
                              const std::map<std::string, records::Ticket>& tickets);

// Newest first by an integer "started_at"; those without one after, by host name (none first); stable.
void sort_sessions_newest_first(std::vector<LiveSession>& sessions);

// The reply {"gateway", "sessions"}: each session flat, the gateway's members in byte order of their names, then
// the five added ones (a name the gateway also used appears twice, the added one last). A session that is neither
// an object nor null fails the whole reply with the writer's complaint.
Result<Json> sessions_reply(std::string_view state, const std::vector<LiveSession>& sessions);

}  // namespace portal
