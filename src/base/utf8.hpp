// UTF-8 checks for text that arrives as bytes from outside: decrypted secrets, gateway answers, and every text the
// store reads back (sql::readable_text), the restore check's included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace utf8 {

// The length of the well-formed sequence that starts s (1 to 4 bytes), or 0 when the first byte does not begin
// one. In that case `bad` is set to the length of the maximal ill-formed subpart, which one replacement character
// stands for (never 0 for a non-empty s). Overlong forms, surrogates and values above U+10FFFF are ill-formed.
inline std::size_t sequence(std::string_view s, std::size_t& bad) {
  bad = 0;
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) {
      bad = i;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = i;
      return 0;
    }
  }
  return need;
}

inline bool valid(std::string_view s) {
  std::size_t bad = 0;
  while (!s.empty()) {
    // Plain ASCII, the common case, eight bytes at a time.
    while (s.size() >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data(), 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      s.remove_prefix(8);
    }
    if (s.empty()) break;
    const std::size_t n = sequence(s, bad);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// The text with every maximal ill-formed subpart replaced by U+FFFD.
inline std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t bad = 0;
  while (!s.empty()) {
    const std::size_t n = sequence(s, bad);
    if (n > 0) {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    } else {
      out.append("\xEF\xBF\xBD");
      s.remove_prefix(bad);
    }
  }
  return out;
}

}  // namespace utf8
