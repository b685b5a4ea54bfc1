// Voucher codes: new codes from the operating system's cryptographic random source, the canonical form of a
// typed code, and the code hash that the gateway receives in place of the code. Pure functions apart from the
// random source; no database, no shared state beyond the test seed. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace code {

// The 20 capitals a code's letters come from: the Latin capitals without B, I, L, O, S and Z.
inline constexpr std::string_view k_letters = "ACDEFGHJKMNPQRTUVWXY";

// Fills the span with random bytes; false when the source failed.
using ByteSource = std::function<bool(std::span<unsigned char>)>;

// n letters followed by six digits, n = `letters` limited to 2..6. Each letter and digit is drawn uniformly by
// rejection sampling over random bytes, so no letter or digit is more likely than another. Gives
// "code.random_unavailable" when the random source fails; a code is never made from anything weaker.
Result<std::string> new_code(std::uint8_t letters);
// The same with the bytes taken from `source` (tests).
Result<std::string> new_code(std::uint8_t letters, const ByteSource& source);

// The canonical form of a typed code: Unicode white space and "-" removed, a to z upper-cased, everything else kept.
std::string normalize(std::string_view text);

// 64 lower-case hexadecimal characters of the SHA-256 digest of the canonical form's bytes, or
// "code.hash_failed" when the digest cannot be taken (an empty hash would match no code and hide the failure).
Result<std::string> code_hash(std::string_view text);

// Writes the SHA-256 digest of the bytes into `out`; false when it could not be taken.
using Digest = std::function<bool(std::string_view bytes, std::span<unsigned char, 32> out)>;
// The same with the digest taken by `digest` (tests).
Result<std::string> code_hash(std::string_view text, const Digest& digest);

#ifdef LUMIVANE_TEST_HOOKS
// Test builds only: with a seed, new_code(letters) draws from a repeatable generator started at that seed, so the
// same seed gives the same codes again; without one it goes back to the random source.
void seed_for_tests(std::optional<std::uint64_t> seed);
#endif

}  // namespace code
