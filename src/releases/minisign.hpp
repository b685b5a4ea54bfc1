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

}  // namespace releases
