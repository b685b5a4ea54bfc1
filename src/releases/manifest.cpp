// Fetching, verifying and reading the gateway release manifest.
#include "releases/manifest.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "releases/minisign.hpp"

namespace releases {

// Downloads the release manifest and its signature, verifies and parses them, and picks out this
// platform's installer. fetch_latest_release makes both downloads in one network job and passes
// the bytes unchanged to manifest_visitor, since the signature covers them exactly. platform_entry
// and release_info then work on the parsed manifest alone.
Result<records::Manifest> manifest_visitor(std::string_view manifest, std::string_view signature,
                                           std::string_view public_key) {
  if (!utf8::valid(signature)) return fail("gateway_manifest_unsigned");
  // Unsigned input never reaches the JSON reader; the verifier's own text is dropped.
  if (!verify_signature(manifest, signature, public_key)) return fail("gateway_manifest_unsigned");
  auto doc = json::parse(manifest);
  if (!doc) return fail("gateway_manifest_invalid");
  auto m = records::Manifest::from_json(*doc);
  if (!m) return fail("gateway_manifest_invalid");
  return m;
}

Result<records::PlatformEntry> platform_entry(const records::Manifest& manifest) {
  auto it = manifest.platforms.find(std::string(k_platform_key));
  if (it == manifest.platforms.end()) return fail("gateway_platform_unsupported");
  // Entries of 0 and of 536870913 bytes are both refused, so code that takes its entry from here
  // can rely on the range.
  if (it->second.file_size_bytes == 0 || it->second.file_size_bytes > k_installer_max_bytes) {
    return fail("gateway_manifest_invalid");
  }
  return it->second;
}

Result<records::GatewayReleaseInfo> release_info(const records::Manifest& manifest,
                                                 const std::optional<std::string>& path) {
  // Going through platform_entry means a record exists only for a release with a usable entry,
  // which is why `installable` is plainly true below.
  auto entry = platform_entry(manifest);
  if (!entry) return entry.error();
  records::GatewayReleaseInfo info;
  info.version = manifest.version;
  info.notes = manifest.notes;
  info.size_bytes = entry->file_size_bytes;
  // A Linux path may hold bytes that are not UTF-8, while the record needs text.
  if (path) info.path = utf8::lossy(*path);
  info.installable = true;
  return info;
}

Result<std::string> manifest_get(const HttpSettings& settings, const std::string& url, std::uint64_t limit) {
  auto got = http_get_limited(settings, url, limit, StatusRule::success_only);
  using O = LimitedGet::Outcome;
  switch (got.outcome) {
    case O::ok: return std::move(got.body);
    // Shared by both downloads, so an oversized signature also reports the manifest as invalid.
    case O::too_large: return fail("gateway_manifest_invalid");
    default: return fail("gateway_manifest_unreachable");
  }
}

namespace {

// `signature` is meaningful only when `manifest` succeeded; the manifest must therefore be tested
// first.
struct Fetched {
  Result<std::string> manifest;
  Result<std::string> signature;
};

}  // namespace

rt::Task<Result<records::Manifest>> fetch_latest_release(rt::Runtime& runtime, const Peers& peers) {
  HttpSettings settings;
  settings.ca_pem = peers.release_ca;
  const std::string url = peers.release_host + std::string(k_manifest_path);
  const HttpSettings* s = &settings;
  const std::string* u = &url;
  // Borrows `settings` and `url` from the coroutine frame, which outlives the awaited job.
  auto fetch = [s, u]() -> Fetched {
    Fetched f;
    f.manifest = manifest_get(*s, *u, k_manifest_limit);
    // The signature is fetched only for a manifest that arrived.
    if (f.manifest) f.signature = manifest_get(*s, *u + ".sig", k_signature_limit);
    return f;
  };
  Fetched got = co_await rt::run_on(runtime.network(), fetch);
  if (!got.manifest) co_return got.manifest.error();
  if (!got.signature) co_return got.signature.error();
  co_return manifest_visitor(*got.manifest, *got.signature, peers.gateway_pubkey);
}

}  // namespace releases
