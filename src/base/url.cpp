// The URL Standard's basic parser as a state machine over the input's bytes. Every non-ASCII byte is always
// percent-encoded or handed to IDNA whole, so walking bytes gives the same result as walking code points.
#include "base/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/uidna.h>

namespace url {

namespace {

// Splits an absolute URL into scheme, credentials, host, port, path, query and fragment, or gives
// nothing when it breaks a rule, and writes the parts back in one normal form. parse cleans the
// input, then walks an index over it while a State says what the current byte means; a state often
// steps back so that the next one sees the same byte. Host text goes to parse_host, which chooses
// between IPv6, opaque, domain and IPv4 handling. Path segments are encoded as they are collected,
// the query once it is complete. k_eof lies outside 0 to 255, so the end of input differs from a
// zero byte.
constexpr int k_eof = -1;

// These tests take an int so that k_eof can be passed in; it fails each of them.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller has checked is_hex. Setting bit 0x20 folds upper case onto lower: F is 0x46, becomes
// 0x66 and gives 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// ASCII only and independent of the locale, so the bytes of a UTF-8 sequence pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = lower(ch);
  return out;
}

// The percent-encode sets, each including the one before it where the standard builds them that way.
enum class Set { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char b, Set set) {
  if (b < 0x20 || b > 0x7e) return true;  // C0 controls and everything beyond ASCII "~"
  switch (set) {
    case Set::c0:
      return false;
    case Set::fragment:
      // Not built on the query set: # is absent, so a second # inside a fragment stays as written.
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case Set::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case Set::special_query:
      // The apostrophe is encoded only in the queries of special schemes: %27 in an http query,
      // unchanged in others.
      return in_set(b, Set::query) || b == '\'';
    case Set::path:
      return in_set(b, Set::query) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    case Set::userinfo:
      // The colon is encoded here because href separates user and password with one: the
      // credentials a:b:c are kept as user a and password b%3Ac. The range from [ to ^ also takes
      // in the backslash and ].
      return in_set(b, Set::path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return false;
}

void encode_into(std::string& out, unsigned char b, Set set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // The percent sign is in none of the sets, so escapes already in the input are kept and not
  // encoded twice. Byte 0xE9 is written as %E9.
  if (in_set(b, set)) {
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 15];
  } else {
    out += static_cast<char>(b);
  }
}

std::string encode(std::string_view s, Set set) {
  std::string out;
  for (char ch : s) encode_into(out, static_cast<unsigned char>(ch), set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands: %41%zz gives A%zz.
    // One pass only, so %2541 gives %41. The result can hold any byte, zero included, which is why
    // parse_host checks characters after decoding.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host(unsigned char b) {
  switch (b) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied to the finished ASCII domain. A percent sign still present after the one decoding pass
// is refused, so a%2541 is not a host.
bool forbidden_domain(unsigned char b) { return forbidden_host(b) || b <= 0x1f || b == '%' || b == 0x7f; }

// ---- IPv4 ----

// A part of a dotted IPv4 address: decimal, 0x hexadecimal or 0-prefixed octal. Values that do not fit are
// capped far above any valid address so that the range checks refuse them.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // The leading zero goes and the rest is read as octal: 010 is 8, and 08 is refused below. A
    // lone 0 has one character and stays decimal.
    s.remove_prefix(1);
    radix = 8;
  }
  // Just 0x, with no digits after it, counts as zero.
  if (s.empty()) return 0;
  // The cap is above 2^32, and multiplying it by 16 stays below 2^45, so a part of any length is
  // read without overflow.
  constexpr std::uint64_t cap = std::uint64_t{1} << 40;
  std::uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (radix == 16 && is_hex(ch)) {
      d = hex_value(ch);
    } else if (radix == 10 && is_digit(ch)) {
      d = ch - '0';
    } else if (radix == 8 && ch >= '0' && ch <= '7') {
      d = ch - '0';
    } else {
      return std::nullopt;
    }
    v = std::min(cap, v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d));
  }
  return v;
}

// The parts are views into s and live no longer than it does. There is always at least one, since
// empty input gives one empty part, so callers may use back() without a check.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored. When this is
// true there is no way back to a name: foo.1 ends in a number, fails parse_ipv4 and makes the
// whole URL invalid.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char ch) { return is_digit(ch); })) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), [](char ch) { return is_hex(ch); });
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Each part but the last stands for one byte; the last fills all the bytes that remain.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  std::uint64_t limit = 1;
  // With n parts the last covers 5 - n bytes. For 1.256, n is 2 and the limit 256^3, so 256 fits;
  // the sum is 1 * 256^3 + 256, written as 1.0.1.0. n is between 1 and 4 here, so the loop runs at
  // least once.
  for (std::size_t i = 0; i < 5 - n; ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    std::uint64_t scale = 1;
    for (std::size_t k = 0; k < 3 - i; ++k) scale *= 256;
    v += numbers[i] * scale;
  }
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  // All zero from the start, which the parser relies on: pieces skipped by :: are never written,
  // and the IPv4 tail builds its pieces by multiplying what is there. piece is the index of the
  // next piece, compress the index right after the gap.
  std::array<std::uint16_t, 8> a{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : k_eof; };
  // A leading colon is valid only as the first half of ::. The gap counts as one piece for now, so
  // for ::1 both piece and compress become 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != k_eof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // The colon ending a piece has been consumed, so another one here completes a ::. A second
      // gap would leave the lengths of both open, so it is refused.
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits. A fifth leaves the pointer on a digit, which is neither a colon nor
    // the end, and the address is refused below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read were the first decimal number of an IPv4 tail, not a hex piece, so
      // the pointer goes back over them. The tail fills two pieces and must start at piece 6 or
      // before.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != k_eof) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the very end announces a piece that never comes.
      if (at(p) == k_eof) return std::nullopt;
    } else if (at(p) != k_eof) {
      return std::nullopt;
    }
    a[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after the gap to the end of the array, last one first, and leaves
    // zeros in their place. For 1::2:3, compress is 2 and piece 4, so two swaps put 3 into a[7]
    // and 2 into a[6].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starts at 1 with a strict comparison: a lone zero piece is never shortened, and of two equal
  // runs the earlier one stays.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // After another piece, that piece has already written its colon, so one more makes the pair:
      // 1, six zeros, 1 comes out as [1::1]. At the start both colons are written here.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // Runs at least once, so a zero piece outside the shortened run is written as 0. Other values
    // get no leading zeros.
    do {
      piece.insert(piece.begin(), hex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- hosts ----

// UTS #46 ToASCII with the standard's options (non-transitional, CheckBidi, CheckJoiners, no STD3 rules, no
// hyphen or length checks).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (char ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80) plain = false;
  }
  if (plain) {
    std::string low = lowered(domain);
    bool punycode = false;
    for (auto label : split_dots(low)) {
      // A label that claims to be punycode has to be checked by ICU even though it is plain ASCII.
      // Other ASCII names need only lower case.
      if (label.substr(0, 4) == "xn--") punycode = true;
    }
    if (!punycode) {
      if (low.empty()) return std::nullopt;
      return low;
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &err);
  if (U_FAILURE(err)) return std::nullopt;
  // If the result does not fit, ICU reports an overflow as a failure and the host is refused; it
  // is not cut short.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  err = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  uidna_close(idna);
  if (U_FAILURE(err)) return std::nullopt;
  // Faults in the name are reported as bits in info.errors while err can still say success, so
  // both are checked. The bits listed here are tolerated; any other refuses the host.
  const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // Some characters are mapped to nothing, the soft hyphen for one, so a non-empty name can end up
  // empty.
  if (out.empty()) return std::nullopt;
  return out;
}

// opaque is set for schemes that are not special. Such a host is neither decoded nor lowercased,
// may be empty, and gets only the forbidden character check and the smallest encode set. Brackets
// mean IPv6 for either kind.
std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    return serialise_ipv6(*a);
  }
  if (opaque) {
    for (char ch : input) {
      if (forbidden_host(static_cast<unsigned char>(ch))) return std::nullopt;
    }
    return encode(input, Set::c0);
  }
  if (input.empty()) return std::nullopt;
  // Decoding comes first and the forbidden check last, because both decoding and the IDNA mapping
  // can produce characters the input did not show: a%2Fb becomes a/b and is refused.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (char ch : *ascii) {
    if (forbidden_domain(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  // Runs on the mapped name, so digits in other scripts have become ASCII by now. 0x7f.1 ends in a
  // number and comes out as 127.0.0.1.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- path helpers ----

bool single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }
bool double_dot(std::string_view s) {
  // Neither the dot nor the percent sign is encoded in a path, so an escaped dot arrives here as
  // typed, and lower case makes %2E and %2e equal.
  auto l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
bool windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

void shorten(Url& u) {
  if (u.scheme == "file" && u.path.size() == 1 && normalized_windows_drive_letter(u.path[0])) return;
  if (!u.path.empty()) u.path.pop_back();
}

// A special scheme other than file goes through the two slash states, then authority, host,
// perhaps port, path_start and path. file has its own three states because it takes no credentials
// or port. Other schemes go from path_or_authority to authority or path, or straight to
// opaque_path when no slash follows the colon.
enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// Compares exact lower case; parse has lowered the scheme before it asks.
bool is_special(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  // Each segment brings its own slash in front, so a trailing slash is an empty last segment: a
  // and an empty one give /a/, and no segments give an empty string.
  for (const auto& seg : path) out += "/" + seg;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path whose first segment is empty would begin with two slashes and be read
    // back as a host. The /. in front prevents that and disappears again in parsing: foo:/.//x
    // gives the segments empty and x.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so does every tab and newline.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  // Positions from here on refer to this cleaned copy, not to raw.
  std::string in;
  for (std::size_t i = b; i < e; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in += raw[i];
  }

  Url u;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && static_cast<std::size_t>(i) < in.size() ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)])
                                                              : k_eof;
  };
  auto remaining_starts = [&](std::ptrdiff_t p, std::string_view s) {
    // Looks at what follows position p, without p itself. At the end of input, from is past the
    // size, and the comparison keeps substr from throwing.
    const auto from = static_cast<std::size_t>(p + 1);
    return from <= in.size() && std::string_view(in).substr(from, s.size()) == s;
  };

  // The loop also visits the position just past the input, where c is k_eof, so that a state can
  // finish what it has buffered. A state that wants the next one to see the same byte does --p,
  // which cancels this ++p.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          return std::nullopt;  // no scheme, and there is no base URL to resolve against
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          u.scheme = buffer;
          special = is_special(u.scheme);
          buffer.clear();
          if (u.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts(p, "/")) {
            state = State::path_or_authority;
            ++p;
          } else {
            u.opaque_path = true;
            // An opaque path is exactly one segment, created here because the opaque_path state
            // appends to u.path[0]. It stays empty for input such as foo: with nothing after it.
            u.path.assign(1, std::string());
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts(p, "/")) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates user from password. The flag outlives the buffer, so
            // text after a later @ is still added to the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? u.password : u.username, static_cast<unsigned char>(ch), Set::userinfo);
          }
          buffer.clear();
        } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Inside brackets a colon belongs to an IPv6 address; outside it starts the port, which
        // needs a host before it.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto h = parse_host(buffer, !special);
          if (!h) return std::nullopt;
          u.host = std::move(*h);
          buffer.clear();
          state = State::port;
        } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto h = parse_host(buffer, !special);
          if (!h) return std::nullopt;
          u.host = std::move(*h);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t v = 0;
            for (char ch : buffer) {
              v = v * 10 + static_cast<std::uint32_t>(ch - '0');
              // Checked after each digit, so v never exceeds 655359 and a long run of digits
              // cannot overflow it. Leading zeros are accepted.
              if (v > 65535) return std::nullopt;
            }
            auto def = default_port(u.scheme);
            if (def && *def == v) {
              u.port.reset();
            } else {
              u.port = static_cast<std::uint16_t>(v);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::file:
        u.scheme = "file";
        u.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == k_eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::path;  // the buffer becomes the path's first segment
          } else if (buffer.empty()) {
            u.host = std::string();
            state = State::path_start;
          } else {
            auto h = parse_host(buffer, false);
            if (!h) return std::nullopt;
            u.host = *h == "localhost" ? std::string() : std::move(*h);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          u.query = std::string();
          state = State::query;
        } else if (c == '#') {
          u.fragment = std::string();
          state = State::fragment;
        } else if (c != k_eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == k_eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // The dot segments act as the path is built. At the end of the path they leave an empty
          // segment, so /a/b/.. becomes /a/ and /a/. becomes /a/; before a slash a single dot adds
          // nothing.
          if (double_dot(buffer)) {
            shorten(u);
            if (!slash) u.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            u.path.emplace_back();
          } else if (!single_dot(buffer)) {
            // Only the first segment of a file path can be a drive; C| is stored as C:, the form
            // shorten recognises. The bar reaches this point because the path set does not encode
            // it.
            if (u.scheme == "file" && u.path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            u.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            u.query = std::string();
            state = State::query;
          } else if (c == '#') {
            u.fragment = std::string();
            state = State::fragment;
          }
        } else {
          encode_into(buffer, static_cast<unsigned char>(c), Set::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          // The transitions into query and fragment create the string first, since those states
          // write through the optional without a check. An empty query thus differs from none, and
          // href keeps its question mark.
          u.query = std::string();
          state = State::query;
        } else if (c == '#') {
          u.fragment = std::string();
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost on reparsing the serialisation.
          u.path[0] += (remaining_starts(p, "?") || remaining_starts(p, "#")) ? "%20" : " ";
        } else if (c != k_eof) {
          encode_into(u.path[0], static_cast<unsigned char>(c), Set::c0);
        }
        break;

      case State::query:
        if (c == '#' || c == k_eof) {
          *u.query += encode(buffer, special ? Set::special_query : Set::query);
          buffer.clear();
          if (c == '#') {
            u.fragment = std::string();
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::fragment:
        // Nothing ends a fragment but the end of input, so ? and # inside it are kept as ordinary
        // characters.
        if (c != k_eof) encode_into(*u.fragment, static_cast<unsigned char>(c), Set::fragment);
        break;
    }
    // The machine stops once a run leaves the pointer on the end of the input.
    if (p >= static_cast<std::ptrdiff_t>(in.size())) break;
  }
  return u;
}

}  // namespace url
