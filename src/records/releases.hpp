// Release records: the gateway's signed release manifest with its per-platform installer entries (read), and the
// replies of the gateway installer commands (written). Readers take the object form or the array form (by
// position) and refuse a member given twice, a wrong JSON type, a missing required field and a wrong element
// count; members they do not know are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace records {

// Where one platform's installer lies, how large it is and its SHA-256 (hexadecimal, any letter case).
struct PlatformEntry {
  std::string url;
  std::string sha256;
  std::uint64_t file_size_bytes = 0;

  // Array form: exactly 3 elements.
  static Result<PlatformEntry> from_json(const Json& v);
};

// The gateway release manifest, read only after its signature verified.
struct Manifest {
  std::string version;
  std::string notes;  // absent: empty
  std::map<std::string, PlatformEntry> platforms;

  // Array form: exactly 3 elements.
  static Result<Manifest> from_json(const Json& v);
};

// The reply of `gateway_latest_release` and `gateway_download_installer`.
struct GatewayReleaseInfo {
  std::string version;
  std::string notes;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> path;  // the verified local installer, if any
  bool installable = true;

  Json to_json() const;
};

// The reply of `gateway_connect_local`.
struct LocalConnectResult {
  bool connected = false;
  bool kept_existing = false;
  bool must_change_password = false;
  std::optional<std::string> error;

  Json to_json() const;
};

// The application's update channel; the word also names the channel's folder on the release host.
enum class Channel { stable = 0, beta = 1 };
std::string_view channel_word(Channel c);
// "stable" or "beta" (the argument reader's unknown-variant complaint otherwise).
Result<Channel> channel_from_json(const Json& v);
// The stored word: exactly "beta" is beta, anything else stable.
Channel channel_from_stored(const std::optional<std::string>& stored);

// An update that a check found.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // RFC 3339
  bool required = false;

  Json to_json() const;
};

// The payload of "app-update-progress": bytes received so far in this install, and the announced length.
struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;

  Json to_json() const;
};

// The whole update state: the reply of the update commands and the payload of "app-update".
struct UpdateState {
  std::string current;
  Channel channel = Channel::stable;
  bool checking = false;
  bool installing = false;
  std::optional<UpdateInfo> available;
  std::optional<std::int64_t> last_checked;
  std::optional<std::string> error;

  Json to_json() const;
};

}  // namespace records
