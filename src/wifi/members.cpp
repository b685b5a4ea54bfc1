// Guest members: folding user names for matching, and trimming Unicode white space.
#include "wifi/members.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace members {

namespace {

constexpr UChar32 k_replacement = 0xFFFD;
constexpr std::size_t k_max_utf8 = 4;

// Decodes the code point at `pos`, looking at no more than one sequence's worth of bytes so that inputs of any
// length work with ICU's 32-bit indexes. An ill-formed sequence gives a negative value; `len` is then the length
// of its maximal ill-formed part (at least one byte), so decoding always advances.
UChar32 decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
  const auto window = static_cast<std::int32_t>(std::min(k_max_utf8, text.size() - pos));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, window, c);
  len = static_cast<std::size_t>(i);
  return c;
}

// Decodes the code point that ends at `end` (exclusive), not looking before `begin`.
UChar32 decode_before(std::string_view text, std::size_t begin, std::size_t end, std::size_t& len) {
  const std::size_t start = end - std::min(k_max_utf8, end - begin);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + start);
  auto i = static_cast<std::int32_t>(end - start);
  UChar32 c = 0;
  U8_PREV(s, 0, i, c);
  len = end - start - static_cast<std::size_t>(i);
  return c;
}

void append_utf8(std::string& out, UChar32 c) {
  std::uint8_t buf[k_max_utf8];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string fold_username(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t len = 0;
    UChar32 c = decode_at(name, pos, len);
    pos += len;
    // Names arrive as valid UTF-8; should one not, each ill-formed part folds to U+FFFD, the same way every time.
    if (c < 0) c = k_replacement;

    // One code point at a time, so no context applies: a capital sigma is always σ, never the final ς. The root
    // locale gives the full default mapping (U+0130 becomes "i" + U+0307), never the Turkish or Lithuanian one.
    UChar src[2];
    std::int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, c);
    UChar lower[8];
    UErrorCode err = U_ZERO_ERROR;
    std::int32_t lower_len = u_strToLower(lower, 8, src, src_len, "", &err);
    if (U_FAILURE(err)) {
      lower_len = src_len;
      std::copy(src, src + src_len, lower);
    }

    for (std::int32_t i = 0; i < lower_len;) {
      UChar32 m = 0;
      U16_NEXT(lower, i, lower_len, m);
      // The dotted and dotless i of Turkish names match the plain i.
      if (m == 0x0307) continue;
      if (m == 0x0131) m = 0x0069;
      append_utf8(out, m);
    }
  }
  return out;
}

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t len = 0;
    if (!is_white_space(decode_before(text, begin, end, len))) break;
    end -= len;
  }
  // The bytes between stay as they were, ill-formed ones included.
  return std::string(text.substr(begin, end - begin));
}

}  // namespace members
