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

// The answer as it is built: the counters, and one entry per member in the members' order, which the member's
// vouchers, last-use times and live sessions fill in as they come, found by id through an open-addressing index
// over the entries themselves. Nothing is kept per member beyond its entry but what decides between two packages,
// so a large store costs the answer's own memory and little more.
class Join {
 public:
  Join(std::int64_t month_start, std::int64_t now) : month_start_(month_start), now_(now) {}

  void reserve(std::size_t members) {
    entries_.reserve(members);
    chosen_.reserve(members);
  }

  // The next member. One whose id came before makes no entry of its own: it shares the first one's.
  void member(std::string id, bool active, std::int64_t created_at) {
    if (active) {
      ++counts_.active;
    } else {
      ++counts_.inactive;
    }
    if (created_at >= month_start_) ++counts_.new_this_month;
    entries_.emplace_back(std::move(id), records::MemberActivity{});
    chosen_.emplace_back();
  }

  // After the last member: the index over the entries' ids.
  void index() {
    std::size_t capacity = 16;
    while (capacity < entries_.size() * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{});
    std::array<std::size_t, k_ahead> hashes{};  // the hashes of the members ahead, by position modulo k_ahead
    for (std::size_t i = 0; i < k_ahead && i < entries_.size(); ++i) hashes[i] = hash_of(entries_[i].first);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::size_t hash = hashes[i % k_ahead];
      if (i + k_ahead < entries_.size()) {
        hashes[i % k_ahead] = hash_of(entries_[i + k_ahead].first);
        prefetch(hashes[i % k_ahead]);
      }
      const std::string& id = entries_[i].first;
      for (std::size_t p = hash & mask_;; p = (p + 1) & mask_) {
        Slot& s = slots_[p];
        if (s.index == k_none) {
          s = Slot{tag(hash), static_cast<std::uint32_t>(i)};
          break;
        }
        if (s.tag == tag(hash) && entries_[s.index].first == id) {
          repeats_.push_back(Repeat{static_cast<std::uint32_t>(i), s.index});
          break;
        }
      }
    }
  }

  static std::size_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

  // Lookups that go to memory at random: a batch of them asks first for the slots where its hashes start, then for
  // the entries those slots name, then for those entries' ids, and only then compares, so that the waits overlap.
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  void prefetch_entry(std::size_t hash) const {
    const Slot& s = slots_[hash & mask_];
    if (s.index == k_none || s.tag != tag(hash)) return;
    __builtin_prefetch(&entries_[s.index]);
    __builtin_prefetch(&chosen_[s.index]);
  }
  void prefetch_id(std::size_t hash) const {
    const Slot& s = slots_[hash & mask_];
    if (s.index == k_none || s.tag != tag(hash)) return;
    __builtin_prefetch(entries_[s.index].first.data());
  }

  // The entry of the member with this id, or k_none.
  std::uint32_t find(std::string_view id) const { return find(id, hash_of(id)); }
  std::uint32_t find(std::string_view id, std::size_t hash) const {
    for (std::size_t p = hash & mask_;; p = (p + 1) & mask_) {
      const Slot& s = slots_[p];
      if (s.index == k_none) return k_none;
      if (s.tag == tag(hash) && entries_[s.index].first == id) return s.index;
    }
  }

  // A voucher of the member at `at` that is not cancelled, expired or used and has not run out: the package is the
  // one in use before any unused one, then the one that runs out first, then the earlier given.
  void running_voucher(std::uint32_t at, const Voucher& t) {
    auto& package = entries_[at].second.package;
    Chosen& chosen = chosen_[at];
    const Chosen candidate{runs_out_at(t), t.used_at.has_value()};
    if (!package) {
      package = records::PackageRemaining{remaining_secs(t, now_), 0};
      chosen = candidate;
      return;
    }
    ++package->more;
    // strict: the earlier given wins a tie
    const bool better = candidate.in_use != chosen.in_use ? candidate.in_use : candidate.ends < chosen.ends;
    if (!better) return;
    package->remaining_secs = remaining_secs(t, now_);
    chosen = candidate;
  }
  // A time the member at `at` last used the Wi-Fi; the latest counts.
  void last_use(std::uint32_t at, std::int64_t time) {
    auto& last = entries_[at].second.last_used_at;
    if (!last || time > *last) last = time;
  }
  void online(std::string_view member_id) {
    if (const std::uint32_t at = find(member_id); at != k_none) entries_[at].second.online = true;
  }

  static constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t k_ahead = 16;  // lookups in flight at once

  static bool has_run_out(const Voucher& t, std::int64_t now) {
    if (t.used_at) return t.duration_minutes > 0 && now >= runs_out_at(t);
    return t.expires_at && now >= *t.expires_at;
  }
  std::int64_t now() const { return now_; }

  // The counters and the entries; a member that repeats an id counts as often as it is listed.
  records::MembersOverview finish() {
    records::MembersOverview out;
    out.counts = counts_;
    const auto count = [&](const records::MemberActivity& a) {
      if (a.online) ++out.counts.online;
      if (a.package) ++out.counts.with_package;
    };
    for (const auto& entry : entries_) count(entry.second);
    for (const Repeat& r : repeats_) count(entries_[r.first].second);
    if (!repeats_.empty()) {
      std::vector<records::MemberActivities::Entry> kept;
      kept.reserve(entries_.size() - repeats_.size());
      std::size_t next = 0;  // repeats_ is in the entries' order
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (next < repeats_.size() && repeats_[next].entry == i) {
          ++next;
          continue;
        }
        kept.push_back(std::move(entries_[i]));
      }
      entries_ = std::move(kept);
    }
    out.extras = records::MemberActivities(std::move(entries_));
    return out;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t index = k_none;
  };
  // What decides between the package chosen so far and another.
  struct Chosen {
    std::int64_t ends = 0;
    bool in_use = false;
  };
  // A member whose id an earlier member has: its entry, left out of the answer, and the first one's.
  struct Repeat {
    std::uint32_t entry = 0;
    std::uint32_t first = 0;
  };

  static std::uint32_t tag(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  static std::int64_t runs_out_at(const Voucher& t) {
    return members::runs_out_at(t.duration_minutes, t.used_at, t.expires_at);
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

  std::int64_t month_start_ = 0;
  std::int64_t now_ = 0;
  records::MemberCounts counts_;
  std::vector<records::MemberActivities::Entry> entries_;  // the answer's, in the members' order
  std::vector<Chosen> chosen_;                              // by entry
  std::vector<Repeat> repeats_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Vouchers and last-use times on their way into the join, a few at a time so that their lookups overlap; each
// batch is joined in the order given, so a tie between packages still goes to the earlier voucher.
class Batch {
 public:
  explicit Batch(Join& join) : join_(join) {}

  // Takes a member's voucher that may be its package (`open`) and/or its last use. The id is copied into the
  // item, whose string keeps its room from one batch to the next.
  void add(std::string_view member_id, const std::optional<Voucher>& open, std::optional<std::int64_t> used) {
    const bool running = open && !Join::has_run_out(*open, join_.now());
    if (!running && !used) return;
    if (size_ == items_.size()) flush();
    Item& item = items_[size_++];
    item.hash = Join::hash_of(member_id);
    item.member_id.assign(member_id);
    item.running = running;
    if (running) item.voucher = *open;
    item.used = used;
    join_.prefetch(item.hash);
  }

  void flush() {
    for (std::size_t i = 0; i < size_; ++i) join_.prefetch_entry(items_[i].hash);
    for (std::size_t i = 0; i < size_; ++i) join_.prefetch_id(items_[i].hash);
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
  Join join(in.month_start, in.now);
  join.reserve(in.members.size());
  for (const auto& m : in.members) join.member(m.id, m.active, m.created_at);
  join.index();
  Batch batch(join);
  for (const auto& t : in.open_tickets) batch.add(t.member_id, voucher(t), std::nullopt);
  batch.flush();
  for (const auto& [id, time] : in.last_use) batch.add(id, std::nullopt, time);
  batch.flush();
  for (const auto& id : in.online) join.online(id);
  return join.finish();
}

Result<records::MembersOverview> read_overview(sql::Db& db, const std::unordered_set<std::string>& online,
                                               std::int64_t month_start, std::int64_t now) {
  Join join(month_start, now);
  // The count only sizes the answer up front; a member added meanwhile still gets its entry.
  auto count = sql::query_i64(db, "SELECT count(*) FROM members");
  if (!count) return count.error();
  if (*count && **count > 0) join.reserve(static_cast<std::size_t>(**count));
  {
    auto st = db.prepare("SELECT id, active, created_at FROM members");
    if (!st) return st.error();
    for (;;) {
      auto more = st->step();
      if (!more) return more.error();
      if (!*more) break;
      std::string id = st->text(0);
      const bool active = st->i64(1) != 0;
      const std::int64_t created_at = st->i64(2);
      if (auto ok = st->row_status(); !ok) return ok.error();
      join.member(std::move(id), active, created_at);
    }
  }
  join.index();
  if (auto swept = db::expire_tickets(db); !swept) return swept.error();
  // One pass over the members' vouchers gives both what may be a package and the last use, each voucher joined as
  // it goes by; the vouchers come in the store's order, so a tie between packages goes to the earlier one. The
  // columns come as stored: telling the open ones apart here costs less than having the engine do it per row.
  auto st = db.prepare(
      "SELECT member_id, status, sold_at, duration_minutes, used_at, expires_at, last_used_at FROM tickets "
      "WHERE member_id IS NOT NULL");
  if (!st) return st.error();
  Batch batch(join);
  for (;;) {
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) break;
    // Compared with the members' own ids only, which were checked when read: the stored bytes are enough.
    const std::string_view member_id = st->text_bytes(0);
    std::optional<std::int64_t> used = st->opt_i64(6);
    if (!used) used = st->opt_i64(4);
    // What may be the package: a sold voucher not cancelled, expired or used.
    std::optional<Voucher> open;
    if (!st->is_null(2)) {
      const std::string_view status = st->text_bytes(1);
      if (status != "cancelled" && status != "expired" && status != "used") {
        open = Voucher{st->i64(3), st->opt_i64(4), st->opt_i64(5)};
      }
    }
    if (auto ok = st->row_status(); !ok) return ok.error();
    batch.add(member_id, open, used);
  }
  batch.flush();
  for (const auto& id : online) join.online(id);
  return join.finish();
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
