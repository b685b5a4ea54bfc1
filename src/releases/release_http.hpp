// HTTPS GETs from the release host with a hard byte limit: the announced length is tested before any of the body
// is read and the running total after each chunk, so a hostile or broken server costs at most the limit plus one
// chunk. https only, redirects included; ordinary TLS verification against the system's roots (or the test CA).
// Blocking: run on the network pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace releases {

struct HttpSettings {
  std::optional<std::string> ca_pem;  // trust only this CA (PEM) instead of the system's roots (tests)
  std::uint64_t timeout_secs = 600;   // for the whole request, body included
  // Called on the calling thread after each body chunk of the final response is taken, with the chunk's length
  // and the length that response announced (none when it announced none).
  std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk;
  // Asked after each chunk and about once a second while the transfer waits; false ends it (Outcome::stopped).
  std::function<bool()> keep_going;
};

// Which statuses go on to the body.
enum class StatusRule {
  success_only,  // 200 to 299
  not_error,     // anything but 400 to 599
};

struct LimitedGet {
  enum class Outcome {
    ok,
    no_client,    // the HTTP client could not be built
    no_response,  // not sent, no response, TLS failure, time-out before the response
    bad_status,   // a status the rule refuses; the body was not read
    too_large,    // announced or counted over the limit
    read_error,   // the body broke off or timed out
    stopped,      // keep_going said no
  };
  Outcome outcome = Outcome::ok;
  long status = 0;
  std::string body;
};

// Sends one GET to `url` (no extra headers, no body) and reads the body under `limit` bytes (exactly the limit
// is allowed). With `reserve`, room for the announced length is made at once (large downloads stay at about
// one copy in memory).
LimitedGet http_get_limited(const HttpSettings& settings, const std::string& url, std::uint64_t limit,
                            StatusRule rule, bool reserve = false);

}  // namespace releases
