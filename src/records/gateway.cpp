// JSON forms of the gateway link's records.
#include "records/gateway.hpp"

#include <array>
#include <string_view>

namespace records {

namespace {
// The order here must match `targets` in from_json, which pairs names and members by index alone.
constexpr std::array<std::string_view, 3> k_connection_fields{"address", "username", "fingerprint"};
}

Json Connection::to_json() const {
  Json j = Json::object();
  j["address"] = address;
  j["username"] = username;
  j["fingerprint"] = fingerprint;
  return j;
}

Result<Connection> Connection::from_json(const Json& v) {
  // All fields are required, so the least array length is the whole table.
  json::RecordReader r(v, "Connection", k_connection_fields, k_connection_fields.size());
  if (r.shape_error()) return fail(*r.shape_error());
  Connection c;
  // The loop runs over the table's size, so a name added there needs its pointer here too;
  // otherwise the index would run past this array.
  std::string* targets[] = {&c.address, &c.username, &c.fingerprint};
  for (std::size_t i = 0; i < k_connection_fields.size(); ++i) {
    const Json* field = r.get(i);
    // A missing field ends the reading at once: without `address`, the complaint is about
    // `address` even if `username` is a number.
    if (field == nullptr) return fail(r.missing(i));
    auto text = json::read_text(*field);
    if (!text) return text.error();
    *targets[i] = std::move(*text);
  }
  return c;
}

Result<Connection> Connection::from_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  return from_json(*parsed);
}

Json ScanHit::to_json() const {
  Json j = Json::object();
  j["address"] = address;
  j["fingerprint"] = fingerprint;
  return j;
}

Json ProbeResult::to_json() const {
  Json j = Json::object();
  j["fingerprint"] = fingerprint;
  j["is_gateway"] = is_gateway;
  return j;
}

Json CertificateState::to_json() const {
  Json j = Json::object();
  j["pinned"] = pinned;
  // Nothing seen is written as an explicit null, so the member is present in every reply.
  j["seen"] = seen ? Json(*seen) : Json(nullptr);
  return j;
}

Json SaveFileResult::to_json() const {
  Json j = Json::object();
  j["saved_to"] = saved_to ? Json(*saved_to) : Json(nullptr);
  return j;
}

}  // namespace records
