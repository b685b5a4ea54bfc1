// The front end's way into the gateway's administration API: `api`, a guarded pass-through of one request, and
// `download`, which saves one day of the gateway's access log where the user chooses.
//
// Before anything is sent the proxy decides what may go out: the path must be a plain "/api/..." path in every
// spelling (a URL parse must leave it unchanged, its escapes must decode to clean UTF-8 without dot segments),
// the gateway's own sign-in and sign-out paths are refused, the method must be an HTTP method, and the path and
// method decide which permission the signed-in cashier needs. The request itself carries the path exactly as the
// front end sent it, query and escapes untouched. Talking to the gateway (session, re-login on 401, time-outs,
// error keys) is the client's business (gateway.hpp).
//
// Errors of this area: "path_not_allowed", "bad_method", "not_configured", the guards' keys, the client's keys,
// and for `download` "http_" followed by the gateway's status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/client.hpp"
#include "records/access.hpp"

class Dispatcher;

namespace commands {

// The decoded path proper of a path as sent (query dropped, escapes decoded), or none when the path is refused:
// not under "/api/", a "#", a control, white-space or backslash character, a path that a URL parse would change
// (dot segments in any spelling, characters a URL escapes), a bad escape, or a decoded path that holds "//", a
// control character, "#", "%", "?", a backslash or a "." or ".." segment.
std::optional<std::string> api_path(std::string_view path);

// Percent-decoding without form rules ("+" stays "+"): "%" needs two following bytes that read as a hexadecimal
// byte (two hex digits, or "+" and one digit); the result must be valid UTF-8. None otherwise.
std::optional<std::string> percent_decode(std::string_view text);

// Whether the proxy may send to this path: api_path accepts it and it is not the gateway's sign-in or sign-out
// ("/api/auth/login", "/api/auth/logout", trailing "/" ignored), which belong to the gateway client alone.
bool api_path_allowed(std::string_view path);

// The method text upper-cased (Unicode full upper-casing) when it is an HTTP method: a standard one or any other
// run of RFC 9110 token characters. None for an empty text or any other character.
std::optional<std::string> parse_method(std::string_view text);

// The permission a call needs, from the decoded path without trailing "/" and the parsed method; none when any
// signed-in cashier may make it.
std::optional<records::Permission> api_permission(std::string_view path, std::string_view method);

// The file name that the gateway's Content-Disposition header proposes ("filename=", quotes and any folder part
// dropped), or none when there is no usable one.
std::optional<std::string> download_file_name(const gateway::Response& answer);

// Registers `api` and `download`.
void register_proxy_commands(Dispatcher& d);

}  // namespace commands
