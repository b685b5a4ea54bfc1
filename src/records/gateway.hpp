// The gateway link's records: the saved connection, the probe's answer and the certificate state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace records {

// The saved gateway connection: the content of connection.json and the reply of `connection_info`.
struct Connection {
  std::string address;
  std::string username;
  std::string fingerprint;

  Json to_json() const;
  // Object or array form (3 elements); every field is a required string. Complaints name "struct Connection".
  static Result<Connection> from_json(const Json& v);
  // Stored text: the same rules after parsing; nothing but blanks may follow the record.
  static Result<Connection> from_text(std::string_view text);
  bool operator==(const Connection&) const = default;
};

// One gateway found by `scan_lan`: "a.b.c.d:port", and the fingerprint of the certificate it presented.
struct ScanHit {
  std::string address;
  std::string fingerprint;
  Json to_json() const;
};

// The reply of `probe`.
struct ProbeResult {
  std::string fingerprint;
  bool is_gateway = false;
  Json to_json() const;
};

// The reply of `certificate_state`: the pinned fingerprint and the one seen in the latest handshake.
struct CertificateState {
  std::string pinned;
  std::optional<std::string> seen;
  Json to_json() const;
};

// The reply of the commands that save a file where the user chooses: the written file's path, or none when the
// user cancelled the dialog.
struct SaveFileResult {
  std::optional<std::string> saved_to;
  Json to_json() const;
};

}  // namespace records
