// JSON forms of the guest member records.
#include "records/members.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace records {

namespace {

constexpr std::array<std::string_view, 9> k_member_fields = {"id",    "username", "password", "full_name", "phone",
                                                             "email", "note",     "active",   "created_at"};

using json::opt;

}  // namespace

Json Member::to_json() const {
  Json j = Json::object();
  j["id"] = opt(id);
  j["username"] = username;
  j["full_name"] = full_name;
  j["phone"] = opt(phone);
  j["email"] = opt(email);
  j["note"] = opt(note);
  j["active"] = active;
  j["created_at"] = created_at;
  return j;
}

Result<Member> Member::from_json(const Json& v) {
  // `active` (element 7) has no default, so the shortest array reaches it although `password` and `full_name`
  // default and phone, email and note may be null.
  json::RecordReader r(v, "Member", k_member_fields, 8);
  if (r.shape_error()) return fail(*r.shape_error());
  Member m;
  // A value of the wrong type is the complaint at once; a missing required field is reported only after every
  // present value has been read, as the bridge's own reader does.
  std::optional<std::size_t> missing;
  auto required_missing = [&](std::size_t i) {
    if (r.get(i) != nullptr) return false;
    if (!missing) missing = i;
    return true;
  };

  auto id = json::read_opt_text(r.get(0));
  if (!id) return id.error();
  m.id = std::move(*id);

  if (!required_missing(1)) {
    auto username = json::read_text(*r.get(1));
    if (!username) return username.error();
    m.username = std::move(*username);
  }

  auto password = json::read_opt_text(r.get(2));
  if (!password) return password.error();
  m.password = std::move(*password);

  // A default applies to absence only: null is refused.
  if (const Json* name = r.get(3)) {
    auto full_name = json::read_text(*name);
    if (!full_name) return full_name.error();
    m.full_name = std::move(*full_name);
  }

  for (auto [i, field] : {std::pair{std::size_t{4}, &m.phone}, std::pair{std::size_t{5}, &m.email},
                          std::pair{std::size_t{6}, &m.note}}) {
    auto value = json::read_opt_text(r.get(i));
    if (!value) return value.error();
    *field = std::move(*value);
  }

  if (!required_missing(7)) {
    auto active = json::read_bool(*r.get(7));
    if (!active) return active.error();
    m.active = *active;
  }

  if (const Json* created = r.get(8)) {
    auto created_at = json::read_i64(*created);
    if (!created_at) return created_at.error();
    m.created_at = *created_at;
  }

  if (missing) return fail(r.missing(*missing));
  return m;
}

Json to_json(const std::vector<Member>& members) {
  Json out = Json::array();
  for (const auto& m : members) out.push_back(m.to_json());
  return out;
}

Json PackageRemaining::to_json() const {
  Json j = Json::object();
  j["remaining_secs"] = opt(remaining_secs);
  j["more"] = more;
  return j;
}

Json MemberActivity::to_json() const {
  Json j = Json::object();
  j["online"] = online;
  j["last_used_at"] = opt(last_used_at);
  j["package"] = package ? package->to_json() : Json(nullptr);
  return j;
}

Json MemberCounts::to_json() const {
  Json j = Json::object();
  j["active"] = active;
  j["inactive"] = inactive;
  j["online"] = online;
  j["new_this_month"] = new_this_month;
  j["with_package"] = with_package;
  return j;
}

std::string_view to_word(SessionsState s) { return s == SessionsState::ok ? "ok" : "unreachable"; }

MemberActivity& MemberActivities::operator[](std::string_view id) {
  for (auto& [key, activity] : entries_) {
    if (key == id) return activity;
  }
  return entries_.emplace_back(std::string(id), MemberActivity{}).second;
}

const MemberActivity& MemberActivities::at(std::string_view id) const {
  for (const auto& [key, activity] : entries_) {
    if (key == id) return activity;
  }
  throw std::out_of_range("no activity for member " + std::string(id));
}

bool MemberActivities::operator==(const MemberActivities& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  const auto sorted = [](const std::vector<Entry>& entries) {
    std::vector<const Entry*> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(&e);
    std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->first < b->first; });
    return out;
  };
  const auto mine = sorted(entries_);
  const auto theirs = sorted(other.entries_);
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (*mine[i] != *theirs[i]) return false;
  }
  return true;
}

Json MembersOverview::to_json() const {
  Json j = Json::object();
  j["counts"] = counts.to_json();
  // The ids are unique already: appended as they are, not looked up one by one in the ordered object (each lookup
  // walks every key before it, which made 100,000 members take half a minute).
  Json by_id = Json::object();
  auto& members = by_id.get_ref<Json::object_t&>();
  const auto& entries = extras.entries();
  members.reserve(entries.size());
  for (const auto& [id, activity] : entries) members.emplace_back(id, activity.to_json());
  j["extras"] = std::move(by_id);
  j["sessions"] = std::string(to_word(sessions));
  return j;
}

}  // namespace records
