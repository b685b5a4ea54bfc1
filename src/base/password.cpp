// Argon2id hashing and verification through libargon2.
#include "base/password.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include <argon2.h>
#include <openssl/rand.h>

#include "base/uuid.hpp"

namespace password {

namespace {

constexpr std::uint32_t k_passes = 2;
// In KiB, so 19 MiB. Changing a cost here affects new hashes alone, since verify reads the cost
// from the stored string; k_fallback_dummy carries the same numbers and has to be changed along
// with it.
constexpr std::uint32_t k_memory_kib = 19456;
constexpr std::uint32_t k_lanes = 1;
constexpr std::size_t k_salt_len = 16;
constexpr std::size_t k_hash_len = 32;

// Same cost as a fresh hash; its password is random bytes that were never kept.
constexpr const char* k_fallback_dummy =
    "$argon2id$v=19$m=19456,t=2,p=1$XKKUdPl0kJXo/3aG+js1nw$nblHrtC01R2vT+J1saiMjsKSdY7z0gtKun/yHwLc9ZM";

// Argon2 lengths are 32-bit, so 4294967295 bytes is the longest input. Beyond that hash reports an
// error and verify reports a mismatch.
bool fits_argon2(std::string_view text) { return text.size() <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

Result<std::string> hash(std::string_view text) {
  if (!fits_argon2(text)) return fail("password hashing failed: the password is too long");
  // A new salt for each call, so hashing the same password twice gives different strings.
  std::array<unsigned char, k_salt_len> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return fail("password hashing failed: no random salt");
  }
  const std::size_t len = argon2_encodedlen(k_passes, k_memory_kib, k_lanes, k_salt_len, k_hash_len, Argon2_id);
  std::vector<char> encoded(len + 1, '\0');
  const int rc = argon2id_hash_encoded(k_passes, k_memory_kib, k_lanes, text.data(), text.size(), salt.data(),
                                       salt.size(), k_hash_len, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(std::string("password hashing failed: ") + argon2_error_message(rc));
  // Built up to the first zero byte, which leaves the buffer's unused tail out of the result.
  return std::string(encoded.data());
}

bool verify(std::string_view phc, std::string_view text) {
  if (!fits_argon2(text)) return false;
  argon2_type type;
  // The closing `$` matters: without it "$argon2i" would also match an argon2id string.
  if (phc.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (phc.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (phc.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return false;
  }
  const std::string z(phc);  // the library wants a terminated string
  // Any library error, such as a malformed string or a failed allocation, counts as a mismatch
  // too.
  return argon2_verify(z.c_str(), text.data(), text.size(), type) == ARGON2_OK;
}

// The first call pays for one hash, and threads arriving meanwhile wait for it; later calls return
// the same string.
const std::string& dummy_hash() {
  static const std::string dummy = [] {
    auto h = hash(uuid::v4());
    return h ? std::move(*h) : std::string(k_fallback_dummy);
  }();
  return dummy;
}

void verify_dummy(std::string_view text) { static_cast<void>(verify(dummy_hash(), text)); }

}  // namespace password
