// Guest members' store: the rules for user names (folded for matching) and portal passwords (Argon2id), storing,
// listing, reading, switching and deleting members, the portal login's lookup and password check, and the choice
// of the voucher a logged-in member uses.
//
// Functions that take the connection expect the caller to hold the WifiDb lock and run on a blocking worker.
// Hashing and verifying cost one Argon2id run each (19 MiB, two passes): `save` and `set_password` hash under the
// caller's lock; `verify_password` takes no connection and is meant to run with no lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/members.hpp"
#include "records/tickets.hpp"

namespace members {

// Full default lower-case mapping per code point, U+0307 dropped and U+0131 made "i". Does not trim.
std::string fold_username(std::string_view name);
// Removes Unicode White_Space at both ends.
std::string trim_unicode(std::string_view text);

// "member.password_required" for an empty password, "member.password_too_short" for fewer than 4 characters
// (code points, not bytes). Passwords are never trimmed: four blanks pass.
Status check_password(std::string_view password);
// The Argon2id PHC string of the password exactly as given; the hashing library's error text on failure.
Result<std::string> hash_password(std::string_view password);
// The hash of a password nobody knows, made once per process on first use.
const std::string& dummy_password_hash();

// What the portal login needs of a member.
struct LoginRecord {
  std::string id;
  bool active = false;
  std::string password_hash;
};

// The oldest member whose folded name is that of the typed name (trimmed, then folded), or none.
Result<std::optional<LoginRecord>> find_login(sql::Db& db, std::string_view typed_name);

enum class Verdict : std::uint8_t { accepted, inactive, invalid };
struct LoginVerdict {
  Verdict verdict = Verdict::invalid;
  std::optional<std::string> member_id;  // set when accepted
};

// Checks the typed password against the record's hash (also the typed password trimmed of white space, when that
// is shorter and not empty). An active member gives accepted, an inactive one inactive, a mismatch invalid.
// Without a record the password is checked against the dummy hash and the verdict is invalid, so an unknown name
// costs what a wrong password costs. Takes no lock; call it on a blocking worker.
LoginVerdict verify_password(const std::optional<LoginRecord>& record, std::string_view password);

// The member with that id, or none.
Result<std::optional<records::Member>> get(sql::Db& db, const std::string& id);

// Members by full name, then user name (ASCII case ignored). Only active ones unless `include_inactive`. A search
// text (trimmed; blank means none) matches user name, full name, phone or e-mail by LIKE, its "%" and "_" acting
// as wildcards and only ASCII letters compared without case.
Result<std::vector<records::Member>> list(sql::Db& db, const std::optional<std::string>& query, bool include_inactive);

// Creates (no id) or updates (id) a member; gives its id. Checks, in this order: "member.username_required" (blank
// trimmed name), for a new member the password rules, "member.username_taken" (another member has the same folded
// name, or the NOCASE unique index refuses the write), then "member.not_found" (update of an unknown id). An
// update never touches the password hash or `created_at`. Nothing is written before every check has passed.
Result<std::string> save(sql::Db& db, const records::Member& member);

// Switches a member on or off; gives the number of rows changed (0 for an unknown id). Vouchers and password stay.
Result<std::int64_t> set_active(sql::Db& db, const std::string& id, bool active);

// Replaces a member's password: the password rules first, then the hash, then "member.not_found" for an unknown
// id. The active flag is not looked at.
Status set_password(sql::Db& db, const std::string& id, std::string_view password);

// Deletes a member that holds no open voucher (sold, active or inactive, never used) after the expiry sweep:
// "member.has_open_vouchers" otherwise. Gives the number of rows deleted (0 for an unknown id). The member's other
// vouchers stay, without their member.
Result<std::int64_t> remove(sql::Db& db, const std::string& id);

// The voucher a logged-in member uses at `now`: the first of the member's open tickets, in the order in which
// they run out, that has not run out yet; none when every one has.
Result<std::optional<records::Ticket>> current_ticket(sql::Db& db, const std::string& member_id, std::int64_t now);

// When a ticket runs out: in use with a positive duration, its first use plus the duration; unused, its expiry;
// otherwise (and when the sum does not fit) the largest signed 64-bit value, "never".
std::int64_t runs_out_at(const records::Ticket& t);
// The same from the three fields it depends on.
std::int64_t runs_out_at(std::int64_t duration_minutes, const std::optional<std::int64_t>& used_at,
                         const std::optional<std::int64_t>& expires_at);
// Whether a ticket has run out at `now`: in use with a positive duration once its time is up; unused once its
// expiry has passed. A ticket in use without a duration, or unused without an expiry, never runs out by time.
bool has_run_out(const records::Ticket& t, std::int64_t now);

}  // namespace members
