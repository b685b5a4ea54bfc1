// The saved gateway connection: connection.json in the data folder (address, user name, pinned fingerprint)
// and the gateway password kept as a secret record under the kv key "gateway_password_enc". The file operations
// run on the caller's thread and take no lock; the password operations expect the WifiDb connection locked by
// the caller, on a blocking worker.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/sql.hpp"
#include "records/gateway.hpp"

namespace wifi {
class WifiDb;
}

namespace connection {

using records::Connection;

inline constexpr std::string_view k_file_name = "connection.json";
inline constexpr std::string_view k_temp_name = "connection.json.tmp";
inline constexpr std::string_view k_password_key = "gateway_password_enc";

// The saved connection, or none when the file is missing, unreadable, not a Connection, or its address is empty.
// Reports and logs nothing.
std::optional<Connection> load(const std::filesystem::path& folder);

// Creates the folder (owner-only) when missing, writes the pretty JSON (two-blank indent, no final line break)
// to connection.json.tmp, flushes it and renames it over connection.json (0600). The error's key is the failing
// step's error text; the previous file stays whole on any failure.
Status save(const std::filesystem::path& folder, const Connection& c);

// Removes connection.json; a missing file or a failure is ignored.
void remove(const std::filesystem::path& folder);

// The text written to connection.json.
std::string to_file_text(const Connection& c);

// Stores the password as a secret record. Errors: "gateway_password_store: " followed by the secret store's
// message ("machine_id_unavailable", "gateway_password_encrypt_failed" or the database error).
Status store_password(sql::Db& db, std::string_view password);

// Deletes the stored password; a failing statement is ignored, an absent entry is a success.
void delete_password(sql::Db& db);

// Where a gateway client takes the password from when it must sign in: each call locks WifiDb and reads the
// stored password afresh (none when absent or unreadable, or the database is unavailable). It blocks, so the
// client calls it only on a blocking worker. `db` must outlive the source.
using PasswordSource = std::function<std::optional<std::string>()>;
PasswordSource password_source(wifi::WifiDb& db);

}  // namespace connection
