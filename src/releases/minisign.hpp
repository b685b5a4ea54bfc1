// minisign signatures on OpenSSL: the public key's Base64 text (42 bytes: "Ed", key id, Ed25519 key) and the
// signature file's text form (untrusted comment, signature line, trusted comment, global signature line). Only
// pre-hashed signatures ("ED": Ed25519 over the BLAKE2b-512 of the data) are accepted; legacy ones are refused.
// Pure and synchronous; any thread.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace releases {

// Success when `signature_text` is a pre-hashed signature of `data` by the key `public_key_b64`, made with that
// key's id, and its global signature over the signature and the trusted comment verifies. Failures:
//   "update-verify: bad embedded public key: ..."
//   "update-verify: cannot decode signature: ..."
//   "update-verify: signature invalid: ..."
Status verify_signature(std::string_view data, std::string_view signature_text, std::string_view public_key_b64);

// The same for the application's updates, whose texts travel in Base64: `signature_b64` is the whole signature
// file's text and `key_file_b64` the whole two-line public-key file (untrusted comment, key line), each Base64.
Status verify_packed_signature(std::string_view data, std::string_view signature_b64, std::string_view key_file_b64);

}  // namespace releases
