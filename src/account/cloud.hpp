// The cloud request core: every exchange with the maker's cloud service goes through here. One client, built once
// at start-up and shared read-only; one operation that sends one call and gives the answer's bytes or an error
// key; the JSON variant; and the sign-in protocol's two calls. The error keys travel unchanged to the front end:
//   "offline"             the request could not be sent, or no complete answer arrived (connection, TLS,
//                         certificate, time-out, a failure while reading the body)
//   "bad_answer"          a 2xx answer longer than the call's limit (declared or actual), or not the record the
//                         call expects
//   <the cloud's code>    a non-2xx answer whose body is {"error": code}, code 1 to 64 of [A-Za-z0-9_]
//   <unauthorised key>    401 without such a code: "invalid_credentials" for sign-in, "session_expired" for the
//                         calls that carry a token
//   "rate_limited"        429 without such a code
//   "http_<status>"       any other non-2xx status without such a code
//
// HTTPS only, with ordinary certificate verification against the system's authorities (or the one authority the
// client was built with); no redirect is followed. Nothing here logs, retries or takes a lock.
//
// Threads: the coroutines run on the runtime; the blocking libcurl exchange runs on the runtime's network pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"

namespace account::cloud {

inline constexpr std::size_t k_answer_limit = 1'048'576;
inline constexpr std::string_view k_prefix = "/v1/lumivane/";

struct ClientConfig {
  std::string base;                   // "https://host", no trailing slash, no path
  std::optional<std::string> ca_pem;  // trust only this authority (tests); none: the system's authorities
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole call, from connecting to the last byte; measured on the program's monotonic clock, so the clock
  // test hook moves it too.
  std::chrono::milliseconds request_timeout{30'000};
};

// The process-wide client of the cloud API. Never changes once built.
class CloudClient {
 public:
  CloudClient(rt::Runtime& runtime, ClientConfig config) : runtime_(runtime), config_(std::move(config)) {}
  rt::Runtime& runtime() const { return runtime_; }
  const ClientConfig& config() const { return config_; }

 private:
  rt::Runtime& runtime_;
  ClientConfig config_;
};

enum class Method { get, post };

struct Call {
  Method method = Method::post;
  std::string path;                  // appended to the base unchanged; begins with "/v1/lumivane/"
  std::optional<std::string> token;  // sent as "Authorization: Bearer <token>"
  std::optional<Json> body;          // sent as application/json; none: an empty body
  std::string unauthorised_key = "session_expired";
  std::size_t answer_limit = k_answer_limit;
};

// One call, no retry: the 2xx body's bytes, or one of the keys above.
rt::Task<Result<std::string>> request(const CloudClient& client, Call call);
// request, then the 2xx body decoded as one JSON document (white space may follow it); "bad_answer" otherwise.
rt::Task<Result<Json>> send_json(const CloudClient& client, Call call);

// The key of a non-2xx answer: the cloud's own code when the body carries a well-formed one, else by status.
std::string error_from_answer(int status, std::string_view body, std::string_view unauthorised_key);

struct AccountInfo {
  std::string email;
  std::string name;  // absent: empty
};

struct LoginAnswer {
  std::string token;
  std::int64_t expires_at = 0;
  AccountInfo account;

  // Other members ignored; a missing member, a wrong type or a null name gives "bad_answer".
  static Result<LoginAnswer> from_text(std::string_view text);
};

struct RefreshAnswer {
  std::string token;
  std::int64_t expires_at = 0;

  static Result<RefreshAnswer> from_text(std::string_view text);
};

// {"email": trimmed, "password": as typed, "device_name", "totp": trimmed, only when not blank}.
Json login_body(std::string_view email, std::string_view password, const std::optional<std::string>& totp,
                std::string_view device_name);

// POST /v1/lumivane/auth/login. Errors: the keys above ("invalid_credentials" for 401).
rt::Task<Result<LoginAnswer>> login(const CloudClient& client, std::string email, std::string password,
                                    std::optional<std::string> totp, std::string device_name);
// POST /v1/lumivane/auth/logout with the token; any 2xx within the limit is done.
rt::Task<Status> logout(const CloudClient& client, std::string token);
// POST /v1/lumivane/auth/refresh with the token.
rt::Task<Result<RefreshAnswer>> refresh(const CloudClient& client, std::string token);

// The guest-sales calls: POST "/v1/lumivane/guest-sales/<action>" with the body, GET
// "/v1/lumivane/guest-sales/<resource>" followed by "?" and the query without its leading "&" (nothing when the
// query is empty). The names and the query are checked first (see guest_sales.hpp): a text outside what the
// callers send gives "invalid_request" and nothing is sent.
rt::Task<Result<Json>> guest_sales_post(const CloudClient& client, std::string token, std::string action, Json body);
rt::Task<Result<Json>> guest_sales_get(const CloudClient& client, std::string token, std::string resource,
                                       std::string query);

// True for 1 or more of [A-Za-z0-9_]: an action or resource name.
bool valid_name(std::string_view name);
// True for empty, or a run of "&name=value" with names as above and values of [A-Za-z0-9_,] (possibly empty).
bool valid_query(std::string_view query);

}  // namespace account::cloud
