// The managed state of releases: where the outside parties are (the release host and its CA, the release key,
// the local gateway's port, the elevation runner and the service query, all settings of the build that test
// builds may point at fakes), and the installers known in this run to match the latest release.
// Any thread: each member is guarded by its own mutex, held only for one copy, lookup or insertion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

struct AppState;

namespace releases {

struct Peers {
  std::string release_host;           // scheme and host, no trailing slash
  std::optional<std::string> release_ca;  // PEM; none: the system's roots
  std::string gateway_pubkey;         // minisign public key (Base64) of the gateway's releases
  std::string update_pubkey;          // Base64 of the two-line minisign public-key file of the application's updates
  std::uint16_t gateway_port = 8443;  // the local gateway's port
  std::vector<std::string> elevate = {"pkexec"};                  // runs the installer's command as root
  std::vector<std::string> service_query = {"systemctl", "show"};  // asks the service manager about the unit
};

// What an installer file must match: the manifest entry's SHA-256 (hexadecimal, any case) and exact size.
struct ExpectedInstaller {
  std::string sha256;
  std::uint64_t file_size_bytes = 0;
};

class ReleaseState {
 public:
  explicit ReleaseState(Peers peers) : peers_(std::move(peers)) {}

  Peers peers() const {
    std::lock_guard lock(peers_m_);
    return peers_;
  }
  void set_peers(Peers peers) {
    std::lock_guard lock(peers_m_);
    peers_ = std::move(peers);
  }

  // The installers that matched (or are the latest release's installer path) in this run. Entries are added or
  // replaced, never removed; keys compare as paths.
  std::optional<ExpectedInstaller> downloaded(const std::filesystem::path& path) const;
  void record_downloaded(const std::filesystem::path& path, ExpectedInstaller expected);

 private:
  mutable std::mutex peers_m_;
  Peers peers_;
  mutable std::mutex downloaded_m_;
  std::map<std::filesystem::path, ExpectedInstaller> downloaded_;
};

// The peers of the compiled build.
Peers build_peers(const std::string& release_host, const std::string& gateway_pubkey,
                  const std::string& update_pubkey = {});

// The `peers` test hook's keys of this area ("release_host", "release_ca", "gateway_pubkey", "update_pubkey",
// "gateway_port", "elevate", "service_query"): each present one is checked and then applied; `taken` gets their names. Nothing
// is applied when one of them is malformed.
Status apply_test_peers(AppState& app, const Json& body, std::vector<std::string>& taken);

}  // namespace releases
