// Voucher codes: generation, canonical form and code hash.
#include "wifi/code.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/utf8.hpp"

namespace code {

namespace {

constexpr std::size_t k_digits = 6;

// Draws uniform values below `range` from a byte stream. A byte at or above the largest multiple of `range` that
// fits in 256 is thrown away and another drawn: taking every byte modulo `range` would favour the low values.
class Draw {
 public:
  explicit Draw(const ByteSource& source) : source_(source) {}

  Result<unsigned> below(unsigned range) {
    const unsigned limit = 256u - (256u % range);
    for (;;) {
      if (pos_ == buf_.size()) {
        if (!source_(buf_)) return fail("code.random_unavailable");
        pos_ = 0;
      }
      const unsigned b = buf_[pos_++];
      if (b < limit) return b % range;
    }
  }

 private:
  const ByteSource& source_;
  std::array<unsigned char, 32> buf_{};
  std::size_t pos_ = 32;
};

bool os_random(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

#ifdef LUMIVANE_TEST_HOOKS
// The repeatable generator of test builds (splitmix64), shared by every thread behind a mutex.
struct Seeded {
  std::mutex m;
  std::optional<std::uint64_t> state;
};

Seeded& seeded() {
  static Seeded s;
  return s;
}

// Fills from the seeded generator when a seed is set; false when none is (the caller then uses the OS source).
bool seeded_random(std::span<unsigned char> out) {
  Seeded& s = seeded();
  std::lock_guard lk(s.m);
  if (!s.state) return false;
  for (auto& b : out) {
    std::uint64_t z = (*s.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    b = static_cast<unsigned char>((z ^ (z >> 31)) & 0xFF);
  }
  return true;
}

bool default_source(std::span<unsigned char> out) { return seeded_random(out) || os_random(out); }
#else
bool default_source(std::span<unsigned char> out) { return os_random(out); }
#endif

// The code point at the start of s and its length in bytes; an ill-formed byte stands for itself (length 1).
char32_t decode(std::string_view s, std::size_t& len) {
  std::size_t bad = 0;
  len = utf8::sequence(s, bad);
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (len == 0) {
    len = 1;
    return 0xFFFFFFFFu;  // not a scalar value: never white space
  }
  if (len == 1) return b0;
  char32_t cp = b0 & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
  return cp;
}

// The White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

Result<std::string> new_code(std::uint8_t letters, const ByteSource& source) {
  const unsigned n = letters < 2 ? 2u : letters > 6 ? 6u : letters;
  Draw draw(source);
  std::string out;
  out.reserve(n + k_digits);
  for (unsigned i = 0; i < n; ++i) {
    auto idx = draw.below(static_cast<unsigned>(k_letters.size()));
    if (!idx) return idx.error();
    out.push_back(k_letters[*idx]);
  }
  for (std::size_t i = 0; i < k_digits; ++i) {
    auto d = draw.below(10);
    if (!d) return d.error();
    out.push_back(static_cast<char>('0' + *d));
  }
  return out;
}

Result<std::string> new_code(std::uint8_t letters) {
  static const ByteSource source = default_source;
  return new_code(letters, source);
}

std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t len = 0;
    const char32_t c = decode(text, len);
    if (!is_white_space(c) && c != U'-') {
      if (c >= U'a' && c <= U'z') {
        out.push_back(static_cast<char>(c - U'a' + U'A'));
      } else {
        out.append(text.substr(0, len));
      }
    }
    text.remove_prefix(len);
  }
  return out;
}

Result<std::string> code_hash(std::string_view text, const Digest& digest) {
  const std::string canonical = normalize(text);
  std::array<unsigned char, 32> bytes{};
  if (!digest(canonical, bytes)) return fail("code.hash_failed");
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(k_hex[b >> 4]);
    out.push_back(k_hex[b & 0x0F]);
  }
  return out;
}

Result<std::string> code_hash(std::string_view text) {
  return code_hash(text, [](std::string_view in, std::span<unsigned char, 32> out) {
    // Fetched once: OpenSSL 3 looks the algorithm up in its providers on every implicit use, which costs more
    // than hashing a voucher code, and the portal push hashes every sold code while it holds the database.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (sha256 == nullptr) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(in.data(), in.size(), digest, &size, sha256, nullptr) != 1 || size != out.size()) {
      return false;
    }
    std::copy(digest, digest + size, out.begin());
    return true;
  });
}

#ifdef LUMIVANE_TEST_HOOKS
void seed_for_tests(std::optional<std::uint64_t> seed) {
  Seeded& s = seeded();
  std::lock_guard lk(s.m);
  s.state = seed;
}
#endif

}  // namespace code
