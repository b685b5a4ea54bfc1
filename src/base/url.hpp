// Absolute URLs as the WHATWG URL Standard parses and serialises them (no base URL, no state override): scheme and
// host lower-cased, international domains to ASCII, IPv4 and IPv6 hosts normalised, a scheme's default port dropped,
// path, query and fragment percent-encoded with the standard's sets, "." and ".." segments resolved.
// Used where a link is judged by its parts and then handed on in its normalised form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

struct Url {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: a domain, dotted IPv4, "[...]" IPv6, an opaque host, or ""
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  bool opaque_path = false;  // "mailto:...": the path is one text, not segments
  std::vector<std::string> path;  // the segments; for an opaque path exactly one element
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The path as the standard serialises it: the opaque text, or "/" before each segment.
  std::string pathname() const;
  // The whole URL serialised (the standard's href).
  std::string href() const;
};

// Parses `input` as an absolute URL; nothing when it is not one (relative references included). Input is UTF-8.
std::optional<Url> parse(std::string_view input);

// Whether the scheme is one of the standard's special schemes (ftp, file, http, https, ws, wss).
bool is_special(std::string_view scheme);

}  // namespace url
