/*
 * Reads two member-login records from JSON: an event's request id, and the username, password and
 * mac of a pending login. Both readers check the shape with a json::RecordReader, then take the
 * fields by index and stop at the first that is missing or of the wrong type, so a partly filled
 * record is never returned.
 */
#include "records/member_login.hpp"

#include <array>
#include <string_view>

namespace records {

namespace {
constexpr std::array<std::string_view, 1> k_event_fields = {"request_id"};
constexpr std::array<std::string_view, 3> k_details_fields = {"username", "password", "mac"};
}  // namespace

Result<MemberLoginEventData> MemberLoginEventData::from_json(const Json& v) {
  json::RecordReader r(v, "MemberLoginEventData", k_event_fields, 1);
  if (r.shape_error()) return fail(*r.shape_error());
  const Json* id = r.get(0);
  if (id == nullptr) return fail(r.missing(0));
  auto text = json::read_text(*id);
  if (!text) return text.error();
  return MemberLoginEventData{std::move(*text)};
}

Result<MemberLoginRequestDetails> MemberLoginRequestDetails::from_json(const Json& v) {
  // Two elements are enough because `mac`, the third, may be left off.
  json::RecordReader r(v, "MemberLoginRequestDetails", k_details_fields, 2);
  if (r.shape_error()) return fail(*r.shape_error());
  MemberLoginRequestDetails d;
  // Must follow the order of the first two names in k_details_fields.
  std::string* required[] = {&d.username, &d.password};
  for (std::size_t i = 0; i < 2; ++i) {
    const Json* field = r.get(i);
    if (field == nullptr) return fail(r.missing(i));
    auto text = json::read_text(*field);
    if (!text) return text.error();
    *required[i] = std::move(*text);
  }
  if (const Json* mac = r.get(2); mac != nullptr) {
    auto text = json::read_text(*mac);
    if (!text) return text.error();
    d.mac = std::move(*text);
  }
  return d;
}

}  // namespace records
