// The compiled application context: identity, the one window, the content-security policy, the update
// facility's settings and the outside parties' addresses. Built once at start-up; nothing here is read from disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/window_types.hpp"

namespace app {

using WindowConfig = platform::WindowConfig;

struct AppContext {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string package_name;
  WindowConfig window;
  std::string csp;
  // Outside parties: settings of the build (CMake cache variables), pointed at fakes by tests.
  std::string release_host;
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;
  std::string cloud_base;
  std::string guide_site;
  std::string support_address;
  std::vector<std::string> link_hosts;
  // The support chat's link (the chat's short-link host with the support telephone number), or none when the build
  // leaves either unset; the About tab offers the chat only with it.
  std::optional<std::string> support_chat_url;
  std::string gateway_factory_password;
  std::string gateway_pubkey;
};

// "https://<host>/<phone>", or none when either is empty.
std::optional<std::string> support_chat_url(const std::string& chat_host, const std::string& phone);

// main::build_app_context; runs on its own thread with an 8 MiB stack at start-up.
AppContext build_app_context();

}  // namespace app
