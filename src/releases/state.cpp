// The release state and the test hook's peers.
#include "releases/state.hpp"

#include "app/app_state.hpp"

namespace releases {

// Looks up and records what an installer file must match, and sets up or changes the outside
// parties' settings. Lookups hand out copies made under the mutex, so no caller holds a reference
// into the map after the lock is gone. The settings are likewise copied out, edited and put back
// as a whole.
std::optional<ExpectedInstaller> ReleaseState::downloaded(const std::filesystem::path& path) const {
  std::lock_guard lock(downloaded_m_);
  auto it = downloaded_.find(path);
  if (it == downloaded_.end()) return std::nullopt;
  return it->second;
}

void ReleaseState::record_downloaded(const std::filesystem::path& path, ExpectedInstaller expected) {
  std::lock_guard lock(downloaded_m_);
  downloaded_[path] = std::move(expected);
}

// Fields not set here, such as the gateway port and the elevation command, keep the defaults of
// Peers.
Peers build_peers(const std::string& release_host, const std::string& gateway_pubkey,
                  const std::string& update_pubkey) {
  Peers p;
  p.release_host = release_host;
#ifdef LUMIVANE_TEST_HOOKS
  // Tests never reach beyond the loopback: until the `peers` hook names a host, nothing is fetched at all.
  p.release_host.clear();
#endif
  p.gateway_pubkey = gateway_pubkey;
  p.update_pubkey = update_pubkey;
  return p;
}

namespace {

// The first element that is not a text ends the reading with its error, so a partial list is never
// returned.
Result<std::vector<std::string>> read_argv(const Json& v, const char* key) {
  if (!v.is_array() || v.empty()) return fail(std::string("peers: `") + key + "` must be a non-empty list of texts");
  std::vector<std::string> out;
  for (const auto& e : v) {
    auto text = json::read_text(e);
    if (!text) return text.error();
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace

Status apply_test_peers(AppState& app, const Json& body, std::vector<std::string>& taken) {
  if (!app.releases) return fail("releases unavailable");
  if (!body.is_object()) return fail("peers: expected an object");
  // All edits go to this copy. An early return on a malformed value therefore leaves the live
  // peers as they were, even when earlier keys were good.
  Peers p = app.releases->peers();
  for (const auto& [key, value] : body.items()) {
    if (key == "release_host") {
      auto text = json::read_text(value);
      if (!text) return text.error();
      p.release_host = *text;
    } else if (key == "release_ca") {
      auto text = json::read_opt_text(&value);
      if (!text) return text.error();
      p.release_ca = *text;
    } else if (key == "gateway_pubkey") {
      auto text = json::read_text(value);
      if (!text) return text.error();
      p.gateway_pubkey = *text;
    } else if (key == "update_pubkey") {
      auto text = json::read_text(value);
      if (!text) return text.error();
      p.update_pubkey = *text;
    } else if (key == "gateway_port") {
      auto port = json::read_u32(value);
      if (!port) return port.error();
      // Must come before the narrowing cast, which would turn 65536 into 0.
      if (*port == 0 || *port > 65535) return fail("peers: `gateway_port` out of range");
      p.gateway_port = static_cast<std::uint16_t>(*port);
    } else if (key == "elevate") {
      auto argv = read_argv(value, "elevate");
      if (!argv) return argv.error();
      p.elevate = std::move(*argv);
    } else if (key == "service_query") {
      auto argv = read_argv(value, "service_query");
      if (!argv) return argv.error();
      p.service_query = std::move(*argv);
    } else {
      // Keys of other areas are passed over and left out of `taken`, so they are not errors here.
      continue;
    }
    taken.push_back(key);
  }
  // Reached after all keys have passed; the names in `taken` stand for applied settings only when
  // this call has been made.
  app.releases->set_peers(std::move(p));
  return {};
}

}  // namespace releases
