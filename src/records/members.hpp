// Guest member records: Member (the argument of the member save and the member replies) and the members overview
// reply with its counters, per-member activity and package remainder. Member is read and written; the overview
// records are only written. Writers give every field in table order, an absent optional value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "records/args.hpp"

namespace records {

// A guest member with a portal login of their own. `password` is only ever read (the save argument of a new
// member); no writer ever emits it, neither as text nor as null, so a password never leaves the process.
struct Member {
  std::optional<std::string> id;  // absent: a new member
  std::string username;
  std::optional<std::string> password;
  std::string full_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> note;
  bool active = true;
  std::int64_t created_at = 0;

  // The 8 members id, username, full_name, phone, email, note, active, created_at.
  Json to_json() const;
  // Object form, or array form of 8 or 9 elements (password at position 2); `full_name` defaults to the empty
  // text and `created_at` to 0; `username` and `active` are required.
  static Result<Member> from_json(const Json& v);
  // The argument "member" of wifi_member_save, with the bridge's failure text.
  static Result<Member> from_command(const Args& args) { return args.record<Member>("member"); }
  bool operator==(const Member&) const = default;
};

Json to_json(const std::vector<Member>& members);

// What is left of a member's current package.
struct PackageRemaining {
  std::optional<std::int64_t> remaining_secs;  // none: the package has no time limit
  std::uint64_t more = 0;                      // the member's other open packages

  Json to_json() const;
  bool operator==(const PackageRemaining&) const = default;
};

struct MemberActivity {
  bool online = false;
  std::optional<std::int64_t> last_used_at;
  std::optional<PackageRemaining> package;

  Json to_json() const;
  bool operator==(const MemberActivity&) const = default;
};

struct MemberCounts {
  std::uint64_t active = 0;
  std::uint64_t inactive = 0;
  std::uint64_t online = 0;
  std::uint64_t new_this_month = 0;
  std::uint64_t with_package = 0;

  Json to_json() const;
  bool operator==(const MemberCounts&) const = default;
};

// Whether the gateway's live-session list could be read for an overview.
enum class SessionsState : std::uint8_t { ok = 0, unreachable = 1 };
std::string_view to_word(SessionsState s);

// One activity entry per member id, kept in the order added. A lookup by id walks the entries: it suits a few
// lookups (a check, a test); the overview only adds entries and writes them.
class MemberActivities {
 public:
  using Entry = std::pair<std::string, MemberActivity>;

  MemberActivities() = default;
  // Entries whose ids the caller knows are distinct, in their order.
  explicit MemberActivities(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  void reserve(std::size_t n) { entries_.reserve(n); }
  // Adds the entry of an id the caller knows is not here yet.
  void add_new(std::string id, MemberActivity activity) { entries_.emplace_back(std::move(id), std::move(activity)); }
  // The entry for `id`, added empty when absent.
  MemberActivity& operator[](std::string_view id);
  // The entry for `id`; std::out_of_range when absent.
  const MemberActivity& at(std::string_view id) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // The same ids with the same activities, in any order.
  bool operator==(const MemberActivities& other) const;

 private:
  std::vector<Entry> entries_;
};

// The reply of wifi_members_overview. `extras` holds one entry per member, keyed by member id, in the members'
// order. The front end looks members up by id and does not rely on the order of the object's members.
struct MembersOverview {
  MemberCounts counts;
  MemberActivities extras;
  SessionsState sessions = SessionsState::ok;

  Json to_json() const;
};

}  // namespace records
