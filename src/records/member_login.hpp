// The gateway's member-login records, read only: the event data that announces a pending login and the pending
// login's details. The details carry the guest's password in clear: keep them no longer than the answer takes,
// and never write them anywhere.
#pragma once

#include <string>

#include "base/json.hpp"

namespace records {

// The data of a "portal_member_login" event: {"request_id"} or [request_id].
struct MemberLoginEventData {
  std::string request_id;
  static Result<MemberLoginEventData> from_json(const Json& v);
};

// GET "/api/portal/member-requests/<id>": {"username", "password", "mac"} or an array of 2 or 3; `mac` absent
// gives "" (null is refused).
struct MemberLoginRequestDetails {
  std::string username;
  std::string password;
  std::string mac;
  static Result<MemberLoginRequestDetails> from_json(const Json& v);
};

}  // namespace records
