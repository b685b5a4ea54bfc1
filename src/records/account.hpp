// The cloud account's records: the session as the front end sees it (and as kept in `kv` "account_session"), and
// the bearer token with its expiry (kept enciphered in `kv` "account_token_enc"). The token is a credential: it
// goes into no reply, no event and no log line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace records {

// Every field defaults, so an empty object reads as signed out.
struct Session {
  bool signed_in = false;
  bool lost = false;  // still signed in, but the token is unusable: the user has to sign in again
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::int64_t> last_sync_at;  // Unix seconds of the last successful token renewal
  std::optional<std::string> last_error;     // the key of the last failed renewal

  // All six members in this order, absent values as null.
  Json to_json() const;
  // Unknown members skipped; a member of the wrong JSON type makes the whole reading fail.
  static Result<Session> from_json(const Json& v);
  // The stored text: strict parsing (a member given twice is refused), then from_json.
  static Result<Session> from_text(std::string_view text);
  bool operator==(const Session&) const = default;
};

struct Token {
  std::string token;
  std::int64_t expires_at = 0;  // Unix seconds

  Json to_json() const;
  // Object or array form (2 elements); both fields required.
  static Result<Token> from_json(const Json& v);
  static Result<Token> from_text(std::string_view text);
  bool operator==(const Token&) const = default;
};

}  // namespace records
