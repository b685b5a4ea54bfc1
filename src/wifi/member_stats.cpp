// Member statistics and the members overview command.
#include "wifi/member_stats.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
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

namespace {

// What the join keeps of a voucher that may become a member's package: the fields that decide whether it has run
// out, which voucher is the package and what is left of it.
struct Voucher {
  std::int64_t duration_minutes = 0;
  std::optional<std::int64_t> used_at;
  std::optional<std::int64_t> expires_at;
};

Voucher voucher(const OpenTicket& t) { return Voucher{t.duration_minutes, t.used_at, t.expires_at}; }

// The members and what their vouchers, last-use times and live sessions bring, joined by member id. The members
// are indexed once by open addressing over their own list (no allocation and no copied id per member); every
// voucher and last-use time then costs one hash and, as a rule, one comparison. The entries of the answer are made
// in the members' order, so the reply comes out exactly as when each member was looked up in turn.
class Join {
 public:
  explicit Join(const std::vector<MemberRow>& members) : members_(members), state_(members.size()) {
    std::size_t capacity = 16;
    while (capacity < members.size() * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{});
    first_.resize(members.size());
    std::vector<std::size_t> hashes(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) hashes[i] = hash_of(members[i].id);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + k_ahead < members.size()) prefetch(hashes[i + k_ahead]);
      const std::string& id = members[i].id;
      const std::size_t hash = hashes[i];
      for (std::size_t p = hash & mask_;; p = (p + 1) & mask_) {
        Slot& s = slots_[p];
        if (s.index == k_none) {
          s = Slot{tag(hash), static_cast<std::uint32_t>(i)};
          first_[i] = static_cast<std::uint32_t>(i);
          break;
        }
        if (s.tag == tag(hash) && members_[s.index].id == id) {
          first_[i] = s.index;  // the same id twice: both entries share what the id brings
          break;
        }
      }
    }
  }

  static std::size_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

  // Lookups that go to memory at random: a batch of them first asks for the slots where its hashes start, then for
  // the members and states those slots name, and only then compares, so that the waits overlap.
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  void prefetch_member(std::size_t hash) const {
    const Slot& s = slots_[hash & mask_];
    if (s.index == k_none || s.tag != tag(hash)) return;
    __builtin_prefetch(&members_[s.index]);
    __builtin_prefetch(&state_[s.index]);
  }

  // The position of the first member with this id, or k_none.
  std::uint32_t find(std::string_view id) const { return find(id, hash_of(id)); }
  std::uint32_t find(std::string_view id, std::size_t hash) const {
    for (std::size_t p = hash & mask_;; p = (p + 1) & mask_) {
      const Slot& s = slots_[p];
      if (s.index == k_none) return k_none;
      if (s.tag == tag(hash) && members_[s.index].id == id) return s.index;
    }
  }

  // A voucher of the member at `at` that is not cancelled, expired or used and has not run out: the package is the
  // one in use before any unused one, then the one that runs out first, then the earlier given.
  void running_voucher(std::uint32_t at, const Voucher& t) {
    State& m = state_[at];
    if (m.running == 0 || before(t, m.chosen)) m.chosen = t;  // strict: the earlier given wins a tie
    ++m.running;
  }
  // A time the member at `at` last used the Wi-Fi; the latest counts.
  void last_use(std::uint32_t at, std::int64_t at_time) {
    State& m = state_[at];
    if (!m.has_last_use || at_time > m.last_used_at) m.last_used_at = at_time;
    m.has_last_use = true;
  }
  void online(std::string_view member_id) {
    if (const std::uint32_t at = find(member_id); at != k_none) state_[at].online = true;
  }

  static constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t k_ahead = 16;  // lookups in flight at once

  static bool has_run_out(const Voucher& t, std::int64_t now) {
    if (t.used_at) return t.duration_minutes > 0 && now >= runs_out_at(t);
    return t.expires_at && now >= *t.expires_at;
  }

  // The counters and one entry per member. With `ids` (the members' own list), the ids move into the answer.
  records::MembersOverview finish(std::int64_t month_start, std::int64_t now, std::vector<MemberRow>* ids = nullptr) {
    records::MembersOverview out;
    out.extras.reserve(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const MemberRow& m = members_[i];
      const State& s = state_[first_[i]];
      if (m.active) {
        ++out.counts.active;
      } else {
        ++out.counts.inactive;
      }
      if (m.created_at >= month_start) ++out.counts.new_this_month;
      records::MemberActivity activity;
      activity.online = s.online;
      if (s.online) ++out.counts.online;
      if (s.has_last_use) activity.last_used_at = s.last_used_at;
      if (s.running > 0) {
        ++out.counts.with_package;
        activity.package = records::PackageRemaining{remaining_secs(s.chosen, now), s.running - 1};
      }
      if (first_[i] != i) continue;  // the id's entry is made already, with the same activity
      out.extras.add_new(ids != nullptr ? std::move((*ids)[i].id) : m.id, std::move(activity));
    }
    return out;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t index = k_none;
  };
  struct State {
    Voucher chosen;
    std::uint64_t running = 0;
    std::int64_t last_used_at = 0;
    bool has_last_use = false;
    bool online = false;
  };

  static std::uint32_t tag(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  static std::int64_t runs_out_at(const Voucher& t) {
    return members::runs_out_at(t.duration_minutes, t.used_at, t.expires_at);
  }
  // True when `a` is the better package than `b`: in use before unused, then the earlier end.
  static bool before(const Voucher& a, const Voucher& b) {
    const bool a_in_use = a.used_at.has_value();
    const bool b_in_use = b.used_at.has_value();
    if (a_in_use != b_in_use) return a_in_use;
    return runs_out_at(a) < runs_out_at(b);
  }
  // Seconds of Wi-Fi time left on the chosen voucher: none without a positive duration; the full time when unused;
  // else the time to its end, never below 0.
  static std::optional<std::int64_t> remaining_secs(const Voucher& t, std::int64_t now) {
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

  const std::vector<MemberRow>& members_;
  std::vector<State> state_;            // by the position of the first member with the id
  std::vector<std::uint32_t> first_;    // for each member, the position of the first member with its id
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Vouchers and last-use times on their way into the join, a few at a time so that their lookups overlap; each
// batch is joined in the order given, so a tie between packages still goes to the earlier voucher.
class Batch {
 public:
  explicit Batch(Join& join) : join_(join) {}

  // Takes a member's voucher that may be its package (`open`) and/or its last use.
  void add(std::string member_id, const std::optional<Voucher>& open, std::optional<std::int64_t> used,
           std::int64_t now) {
    const bool running = open && !Join::has_run_out(*open, now);
    if (!running && !used) return;
    if (size_ == items_.size()) flush();
    Item& item = items_[size_++];
    item.hash = Join::hash_of(member_id);
    item.member_id = std::move(member_id);
    item.running = running;
    if (running) item.voucher = *open;
    item.used = used;
  }

  void flush() {
    for (std::size_t i = 0; i < size_; ++i) join_.prefetch(items_[i].hash);
    for (std::size_t i = 0; i < size_; ++i) join_.prefetch_member(items_[i].hash);
    for (std::size_t i = 0; i < size_; ++i) {
      const Item& item = items_[i];
      const std::uint32_t at = join_.find(item.member_id, item.hash);
      if (at == Join::k_none) continue;
      if (item.running) join_.running_voucher(at, item.voucher);
      if (item.used) join_.last_use(at, *item.used);
    }
    size_ = 0;
  }

 private:
  struct Item {
    std::string member_id;
    std::size_t hash = 0;
    bool running = false;
    Voucher voucher;
    std::optional<std::int64_t> used;
  };
  Join& join_;
  std::array<Item, Join::k_ahead> items_;
  std::size_t size_ = 0;
};

}  // namespace

records::MembersOverview overview(const Inputs& in) {
  Join join(in.members);
  Batch batch(join);
  for (const auto& t : in.open_tickets) {
    batch.add(t.member_id, voucher(t), std::nullopt, in.now);
  }
  batch.flush();
  for (const auto& [id, time] : in.last_use) {
    batch.add(id, std::nullopt, time, in.now);
  }
  batch.flush();
  for (const auto& id : in.online) join.online(id);
  return join.finish(in.month_start, in.now);
}

Result<records::MembersOverview> read_overview(sql::Db& db, const std::unordered_set<std::string>& online,
                                               std::int64_t month_start, std::int64_t now) {
  auto members = read_members(db);
  if (!members) return members.error();
  if (auto swept = db::expire_tickets(db); !swept) return swept.error();
  // One pass over the members' vouchers gives both what may be a package and the last use, each voucher joined as
  // it goes by; the vouchers come in the store's order, so a tie between packages goes to the earlier one.
  auto st = db.prepare(
      "SELECT member_id, COALESCE(last_used_at, used_at) AS last_use, "
      "CASE WHEN sold_at IS NOT NULL AND status NOT IN ('cancelled', 'expired', 'used') THEN duration_minutes END "
      "AS duration_minutes, "
      "used_at, expires_at FROM tickets WHERE member_id IS NOT NULL");
  if (!st) return st.error();
  Join join(*members);
  Batch batch(join);
  for (;;) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) break;
    std::string member_id = st->text(0);
    const std::optional<std::int64_t> used = st->opt_i64(1);
    std::optional<Voucher> open;  // a duration only for a sold voucher not cancelled, expired or used
    if (!st->is_null(2)) open = Voucher{st->i64(2), st->opt_i64(3), st->opt_i64(4)};
    if (auto ok = st->row_status(); !ok) return ok.error();
    batch.add(std::move(member_id), open, used, now);
  }
  batch.flush();
  for (const auto& id : online) join.online(id);
  return join.finish(month_start, now, &*members);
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
    auto live_tickets = db::tickets_by_ids(db, ids);
    if (!live_tickets) return live_tickets.error();
    std::unordered_set<std::string> online;
    for (const auto& [ticket_id, t] : *live_tickets) {
      if (t.member_id) online.insert(*t.member_id);
    }
    return read_overview(db, online, month, now);
  });
  if (!result) co_return result.error();
  result->sessions = live ? records::SessionsState::ok : records::SessionsState::unreachable;
  co_return result->to_json();
}

}  // namespace member_stats
