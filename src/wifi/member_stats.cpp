// Member statistics and the members overview command.
#include "wifi/member_stats.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "gateway/client.hpp"
#include "wifi/db.hpp"
#include "wifi/member_sales.hpp"
#include "wifi/members.hpp"
#include "wifi/tickets.hpp"

namespace member_stats {

namespace {

constexpr std::int64_t k_day = 86400;
constexpr std::int64_t k_never = std::numeric_limits<std::int64_t>::max();

std::int64_t runs_out_at(const OpenTicket& t) {
  return members::runs_out_at(t.duration_minutes, t.used_at, t.expires_at);
}

// members::has_run_out over the narrow row.
bool has_run_out(const OpenTicket& t, std::int64_t now) {
  if (t.used_at) return t.duration_minutes > 0 && now >= runs_out_at(t);
  return t.expires_at && now >= *t.expires_at;
}

// Seconds of Wi-Fi time left on the chosen ticket: none without a positive duration; the full time when unused;
// else the time to its end, never below 0.
std::optional<std::int64_t> remaining_secs(const OpenTicket& t, std::int64_t now) {
  if (t.duration_minutes <= 0) return std::nullopt;
  if (!t.used_at) {
    std::int64_t secs = 0;
    if (__builtin_mul_overflow(t.duration_minutes, std::int64_t{60}, &secs)) return k_never;
    return secs;
  }
  std::int64_t left = 0;
  if (__builtin_sub_overflow(runs_out_at(t), now, &left)) return std::int64_t{0};
  return left > 0 ? left : 0;
}

// True when `a` is the better package than `b`: in use before unused, then the earlier end.
bool before(const OpenTicket& a, const OpenTicket& b) {
  const bool a_in_use = a.used_at.has_value();
  const bool b_in_use = b.used_at.has_value();
  if (a_in_use != b_in_use) return a_in_use;
  return runs_out_at(a) < runs_out_at(b);
}

// What a gateway answer tells about live member sessions: the ticket ids, or none when the list could not be had.
std::optional<std::vector<std::string>> read_sessions(const Result<gateway::Response>& answer) {
  if (!answer) return std::nullopt;
  auto [status, body] = gateway::read_json(*answer);
  if (status >= 400) return std::nullopt;
  return live_member_ticket_ids(body);
}

}  // namespace

MemberRow member_row(const records::Member& m) {
  return MemberRow{m.id.value_or(std::string()), m.active, m.created_at};
}

OpenTicket open_ticket(const records::Ticket& t) {
  return OpenTicket{t.member_id.value_or(std::string()), t.duration_minutes, t.used_at, t.expires_at};
}

Result<std::vector<MemberRow>> read_members(sql::Db& db) {
  auto st = db.prepare("SELECT id, active, created_at FROM members");
  if (!st) return st.error();
  std::vector<MemberRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) break;
    MemberRow& m = out.emplace_back();
    m.id = st->text(0);
    m.active = st->i64(1) != 0;
    m.created_at = st->i64(2);
    if (auto ok = st->row_status(); !ok) return ok.error();
  }
  return out;
}

Result<std::vector<OpenTicket>> read_open_tickets(sql::Db& db) {
  if (auto swept = db::expire_tickets(db); !swept) return swept.error();
  auto st = db.prepare(
      "SELECT member_id, duration_minutes, used_at, expires_at FROM tickets "
      "WHERE member_id IS NOT NULL AND sold_at IS NOT NULL AND status NOT IN ('cancelled', 'expired', 'used')");
  if (!st) return st.error();
  std::vector<OpenTicket> out;
  for (;;) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) break;
    OpenTicket& t = out.emplace_back();
    t.member_id = st->text(0);
    t.duration_minutes = st->i64(1);
    t.used_at = st->opt_i64(2);
    t.expires_at = st->opt_i64(3);
    if (auto ok = st->row_status(); !ok) return ok.error();
  }
  return out;
}

std::int64_t month_start(std::int64_t now, business_day::Zone zone) {
  const business_day::Date today = business_day::today(now, 0, zone);
  const date::local_days first{today.year() / today.month() / date::day{1}};
  const std::int64_t local = static_cast<std::int64_t>(first.time_since_epoch().count()) * k_day;
  if (zone == nullptr) return local;
  try {
    const auto info = zone->get_info(date::local_seconds{std::chrono::seconds{local}});
    switch (info.result) {
      case date::local_info::unique:
      case date::local_info::ambiguous:
        // For a repeated midnight `first` is the offset before the clocks went back: the earlier instant.
        return local - info.first.offset.count();
      case date::local_info::nonexistent:
        return 0;
    }
  } catch (...) {
    // The zone database failed to answer: count the month in UTC rather than fail the overview.
  }
  return local;
}

std::int64_t month_start() { return month_start(db::now(), business_day::local_zone()); }

std::optional<std::string> member_session_ticket(const Json& session) {
  if (!session.is_object()) return std::nullopt;
  auto member = session.find("member");
  if (member == session.end() || !member->is_boolean() || !member->get<bool>()) return std::nullopt;
  auto ticket = session.find("ticket_id");
  if (ticket == session.end() || !ticket->is_string()) return std::nullopt;
  return ticket->get<std::string>();
}

std::vector<std::string> live_member_ticket_ids(const Json& sessions) {
  std::vector<std::string> ids;
  if (!sessions.is_array()) return ids;
  for (const auto& s : sessions) {
    if (auto id = member_session_ticket(s)) ids.push_back(std::move(*id));
  }
  return ids;
}

records::MembersOverview overview(const Inputs& in) {
  // What each member id brings from the tickets and the last-use map, hashed by id so that each member costs one
  // lookup: its package so far (chosen while the tickets go by, in input order) and how many running tickets it has.
  struct ById {
    const OpenTicket* chosen = nullptr;
    std::size_t running = 0;
    std::optional<std::int64_t> last_used_at;
  };
  std::unordered_map<std::string_view, ById> by_id;
  by_id.reserve(in.open_tickets.size() + in.last_use.size());
  for (const auto& t : in.open_tickets) {
    if (has_run_out(t, in.now)) continue;
    ById& m = by_id[t.member_id];
    if (m.chosen == nullptr || before(t, *m.chosen)) m.chosen = &t;  // strict: the earlier in the list wins a tie
    ++m.running;
  }
  for (const auto& [id, at] : in.last_use) by_id[id].last_used_at = at;

  records::MembersOverview out;
  out.extras.reserve(in.members.size());
  for (const auto& m : in.members) {
    const std::string& id = m.id;
    records::MemberActivity activity;
    if (m.active) {
      ++out.counts.active;
    } else {
      ++out.counts.inactive;
    }
    if (m.created_at >= in.month_start) ++out.counts.new_this_month;
    activity.online = !in.online.empty() && in.online.count(id) > 0;
    if (activity.online) ++out.counts.online;
    if (auto it = by_id.find(id); it != by_id.end()) {
      activity.last_used_at = it->second.last_used_at;
      if (it->second.chosen != nullptr) {
        ++out.counts.with_package;
        activity.package =
            records::PackageRemaining{remaining_secs(*it->second.chosen, in.now), it->second.running - 1};
      }
    }
    out.extras.insert_or_assign(id, std::move(activity));
  }
  return out;
}

rt::Task<Result<Json>> wifi_members_overview(AppState& app, const records::Args&) {
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  if (!app.wifi_db) co_return fail("database unavailable");

  // The gateway first, with no database lock held: a slow gateway delays the reply but blocks nobody's store work.
  std::optional<std::vector<std::string>> live;
  if (app.gateway_state) {
    if (auto gw = co_await app.gateway_state->current()) {
      std::string method = "GET";
      std::string path = "/api/portal/sessions";
      auto answer = co_await gateway::request(std::move(gw), std::move(method), std::move(path));
      live = read_sessions(answer);
    }
  }
  const std::int64_t now = db::now();
  const std::int64_t month = month_start(now, business_day::local_zone());
  const std::vector<std::string> ids = live.value_or(std::vector<std::string>{});

  // By reference: awaited in this statement, so everything it reads outlives it.
  auto result = co_await app.wifi_db->run([&](sql::Db& db) -> Result<records::MembersOverview> {
    auto all = read_members(db);
    if (!all) return all.error();
    auto open = read_open_tickets(db);
    if (!open) return open.error();
    auto last_use = db::member_last_use(db);
    if (!last_use) return last_use.error();
    auto live_tickets = db::tickets_by_ids(db, ids);
    if (!live_tickets) return live_tickets.error();
    std::unordered_set<std::string> online;
    for (const auto& [ticket_id, t] : *live_tickets) {
      if (t.member_id) online.insert(*t.member_id);
    }
    return overview(Inputs{*all, *open, *last_use, online, month, now});
  });
  if (!result) co_return result.error();
  result->sessions = live ? records::SessionsState::ok : records::SessionsState::unreachable;
  co_return result->to_json();
}

}  // namespace member_stats
