// The secret store: short secrets kept in `kv` rows of wifi.sqlite, encrypted with AES-256-GCM under a key derived
// from this machine's id, so that a database copied to another machine cannot reveal them there. The rows'
// keys end in "_enc": "gateway_password_enc" (the gateway password), "account_token_enc" (the cloud token).
//
// A record is "QXGM", a 12-byte nonce, the ciphertext and the 16-byte tag, stored as padded standard Base64.
// No state and no lock of its own: callers hold the WifiDb mutex around read and write, on a blocking worker or
// at start-up.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/sql.hpp"

namespace secrets {

// Compiled into the program and hashed in front of the machine id; changing it makes every record unreadable.
inline constexpr std::string_view k_key_label = "lumivane-machine-secrets-v1";
static_assert(k_key_label.size() == 27);

// The machine id (platform key material), or "machine_id_unavailable".
Result<std::string> machine_id();

// SHA-256 of the label followed by the machine id's bytes: the AES-256 key.
std::array<unsigned char, 32> derive_key(std::string_view machine_id);

// The Base64 record of `plain` under a fresh nonce; "gateway_password_encrypt_failed" when the cipher refuses.
// A failing random source gives "secret_random_unavailable".
Result<std::string> encrypt(std::string_view plain, std::string_view machine_id);

// The plain text of a record. Errors, checked in this order: "gateway_password_decode_failed" (not canonical
// padded Base64), "gateway_password_invalid_header" (under 16 bytes or no "QXGM"),
// "gateway_password_decrypt_failed" (no room for the tag, or the authentication failed: another machine, an
// altered record), "gateway_password_utf8_failed".
Result<std::string> decrypt(std::string_view record, std::string_view machine_id);

// The secret under `key`, or none when there is no row or it cannot be read for any reason.
std::optional<std::string> read(sql::Db& db, std::string_view key);
// Encrypts and upserts. Errors: "machine_id_unavailable", "gateway_password_encrypt_failed" or the database
// error; nothing is written on failure.
Status write(sql::Db& db, std::string_view key, std::string_view plain);

// read and write with the machine id given instead of read from the machine.
std::optional<std::string> read_with(sql::Db& db, std::string_view key, const Result<std::string>& machine_id);
Status write_with(sql::Db& db, std::string_view key, std::string_view plain, const Result<std::string>& machine_id);

// Standard Base64 with "=" padding and no line breaks; the decoder takes only that canonical form.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace secrets
