// JSON forms of the cloud account's records.
#include "records/account.hpp"

#include <array>

namespace records {

namespace {
// Converts the session and the token between their structs and JSON. Stored text goes through
// from_text, which parses it and hands the value to from_json; there each member is fetched by its
// position in these field lists, so reordering a list means changing the indices too. A reading
// returns its first error in place of a record, so no half-filled one gets out. The session lets
// members be absent, while the token insists on both.
constexpr std::array<std::string_view, 6> k_session_fields{"signed_in", "lost", "email",
                                                           "name",      "last_sync_at", "last_error"};
constexpr std::array<std::string_view, 2> k_token_fields{"token", "expires_at"};

using json::opt;
}  // namespace

Json Session::to_json() const {
  Json j = Json::object();
  j["signed_in"] = signed_in;
  j["lost"] = lost;
  j["email"] = opt(email);
  j["name"] = opt(name);
  // Tests for presence, not for zero: a stored 0 is written as 0, and only an absent time becomes
  // null.
  j["last_sync_at"] = last_sync_at ? Json(*last_sync_at) : Json(nullptr);
  j["last_error"] = opt(last_error);
  return j;
}

Result<Session> Session::from_json(const Json& v) {
  json::RecordReader r(v, "Session", k_session_fields, 0, /*allow_array=*/false);
  if (r.shape_error()) return fail(*r.shape_error());
  Session s;
  // Fields 0 and 1 are the two flags; an absent one keeps the struct's default of false.
  for (std::size_t i = 0; i < 2; ++i) {
    const Json* field = r.get(i);
    if (field == nullptr) continue;
    auto b = json::read_bool(*field);
    if (!b) return b.error();
    (i == 0 ? s.signed_in : s.lost) = *b;
  }
  // Pairs each target with field 2 + i, so i = 1 reads field 3, "name", into s.name. The order
  // here must follow k_session_fields.
  std::optional<std::string>* texts[] = {&s.email, &s.name};
  for (std::size_t i = 0; i < 2; ++i) {
    auto t = json::read_opt_text(r.get(2 + i));
    if (!t) return t.error();
    *texts[i] = std::move(*t);
  }
  auto sync = json::read_opt_i64(r.get(4));
  if (!sync) return sync.error();
  s.last_sync_at = *sync;
  auto error = json::read_opt_text(r.get(5));
  if (!error) return error.error();
  s.last_error = std::move(*error);
  return s;
}

Result<Session> Session::from_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  return from_json(*parsed);
}

Json Token::to_json() const {
  Json j = Json::object();
  j["token"] = token;
  j["expires_at"] = expires_at;
  return j;
}

Result<Token> Token::from_json(const Json& v) {
  json::RecordReader r(v, "Token", k_token_fields, k_token_fields.size());
  if (r.shape_error()) return fail(*r.shape_error());
  // Both members are looked up before either is converted, so {"token": 5} is refused for the
  // missing expires_at, not for the number.
  const Json* token = r.get(0);
  if (token == nullptr) return fail(r.missing(0));
  const Json* expires = r.get(1);
  if (expires == nullptr) return fail(r.missing(1));
  Token t;
  auto text = json::read_text(*token);
  if (!text) return text.error();
  t.token = std::move(*text);
  auto when = json::read_i64(*expires);
  if (!when) return when.error();
  t.expires_at = *when;
  return t;
}

Result<Token> Token::from_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  return from_json(*parsed);
}

}  // namespace records
