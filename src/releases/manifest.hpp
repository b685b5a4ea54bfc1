// The gateway's release manifest: "/releases/stable/gateway/latest.json" on the release host with its detached
// minisign signature (".sig"), both fetched afresh on every call under hard size limits, the signature verified
// against the release key before the JSON is parsed, and the one platform entry this build installs.
// Stateless; nothing is logged. Error keys:
//   "gateway_manifest_unreachable"  no client, no response, a status outside 200-299, a body that broke off
//   "gateway_manifest_invalid"      a body over its limit, a manifest that is not a Manifest, an entry size out of range
//   "gateway_manifest_unsigned"     a signature that is not UTF-8, cannot be decoded or does not verify
//   "gateway_platform_unsupported"  no entry for this platform
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "records/releases.hpp"
#include "releases/release_http.hpp"
#include "releases/state.hpp"

namespace releases {

inline constexpr std::string_view k_platform_key = "linux-x86_64";
inline constexpr std::string_view k_manifest_path = "/releases/stable/gateway/latest.json";
inline constexpr std::uint64_t k_manifest_limit = 65536;
inline constexpr std::uint64_t k_signature_limit = 4096;
inline constexpr std::uint64_t k_installer_max_bytes = 536870912;

// Verifies the signature over the manifest bytes exactly as received, then parses them.
Result<records::Manifest> manifest_visitor(std::string_view manifest, std::string_view signature,
                                           std::string_view public_key);

// The manifest's entry for this platform, its size within 1 to 512 MiB.
Result<records::PlatformEntry> platform_entry(const records::Manifest& manifest);

// The record the front end shows; `path` as text when given.
Result<records::GatewayReleaseInfo> release_info(const records::Manifest& manifest,
                                                 const std::optional<std::string>& path);

// A GET of the manifest or its signature under `limit`, with this Part's keys. Blocking (network pool).
Result<std::string> manifest_get(const HttpSettings& settings, const std::string& url, std::uint64_t limit);

// Fetches the manifest, then its signature, and verifies and parses them. On the network pool, awaited.
rt::Task<Result<records::Manifest>> fetch_latest_release(rt::Runtime& runtime, const Peers& peers);

}  // namespace releases
