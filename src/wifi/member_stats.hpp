// Member statistics: the counters over all members and, per member, whether it is online, when it last used the
// Wi-Fi and what is left of its current package; the reading of the gateway's live sessions; the start of the
// calendar month; and the members overview command built on them.
//
// The statistics are pure functions of data the command gathers; they hold no state, take no lock and read
// nothing. The command talks to the gateway before it touches the database, so a slow gateway never holds the
// WifiDb lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "base/sql.hpp"
#include "records/args.hpp"
#include "records/members.hpp"
#include "records/tickets.hpp"
#include "wifi/business_day.hpp"

struct AppState;

namespace member_stats {

// Unix seconds of 00:00:00 local time on day 1 of the month that holds `now` in `zone` (nullptr: UTC); the
// earlier instant when that local time occurs twice; 0 when it does not exist (a clock change at midnight).
std::int64_t month_start(std::int64_t now, business_day::Zone zone);
// The same for the current time in the process's local zone.
std::int64_t month_start();

// The ticket id of one element of the gateway's live-session list, when the element is a member's session: its
// "member" is the JSON boolean true and its "ticket_id" a JSON string. Any other shape gives none.
std::optional<std::string> member_session_ticket(const Json& session);
// The ticket ids of the members' sessions in a session list, in order; empty when the list is not a JSON array.
std::vector<std::string> live_member_ticket_ids(const Json& sessions);

// What the overview reads of a member: its id, whether it is active, when it was made.
struct MemberRow {
  std::string id;
  bool active = true;
  std::int64_t created_at = 0;
};
// What the overview reads of a member's open voucher: whose it is, and what decides whether it has run out, which
// one is the package and what is left of it.
struct OpenTicket {
  std::string member_id;
  std::int64_t duration_minutes = 0;
  std::optional<std::int64_t> used_at;
  std::optional<std::int64_t> expires_at;
};
MemberRow member_row(const records::Member& m);
OpenTicket open_ticket(const records::Ticket& t);

// Every member, inactive ones included, in the table's order.
Result<std::vector<MemberRow>> read_members(sql::Db& db);
// Every member's sold tickets that are not cancelled, expired or used, after the expiry sweep, in the order the
// store gives them.
Result<std::vector<OpenTicket>> read_open_tickets(sql::Db& db);

// The inputs the command gathers: every member (inactive ones included), every member's open tickets, the
// last-use map, and the ids of the members with a live session.
struct Inputs {
  const std::vector<MemberRow>& members;
  const std::vector<OpenTicket>& open_tickets;
  const std::map<std::string, std::int64_t>& last_use;
  const std::unordered_set<std::string>& online;
  std::int64_t month_start = 0;
  std::int64_t now = 0;
};

// The counters and one activity entry per member (`sessions` left "ok"; the command sets it). A member's package
// is chosen among its open tickets that have not run out at `now`: one in use before any unused one, then the one
// that runs out first, then the earlier in the input.
records::MembersOverview overview(const Inputs& in);

// The overview from the store: every member; after the expiry sweep, one pass over the members' vouchers that
// gives both what may be a package and each member's last use; and `online`, the ids of the members with a live
// session. The same answer as `overview` over read_members, read_open_tickets and db::member_last_use.
Result<records::MembersOverview> read_overview(sql::Db& db, const std::unordered_set<std::string>& online,
                                               std::int64_t month_start, std::int64_t now);

// wifi_members_overview: signed in; the gateway's live sessions (any failure: "unreachable", nobody online), then
// under one WifiDb lock the live tickets' members and read_overview.
// A database error answers its text; the gateway never fails the command.
rt::Task<Result<Json>> wifi_members_overview(AppState& app, const records::Args& args);

}  // namespace member_stats
