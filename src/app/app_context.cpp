// The fixed values of the compiled application context.
#include "app/app_context.hpp"

#include <sstream>

#include "build_config.hpp"

namespace app {

namespace {
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}
}  // namespace

std::optional<std::string> support_chat_url(const std::string& chat_host, const std::string& phone) {
  if (chat_host.empty() || phone.empty()) return std::nullopt;
  return "https://" + chat_host + "/" + phone;
}

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Quorbitex Wi-Fi Manager";
  c.identifier = "com.quorbitex.lumivane";
  c.version = LUMIVANE_VERSION;
  c.package_name = "lumivane";
  c.window = WindowConfig{"main", "index.html", "Quorbitex Wi-Fi Manager", 1280, 800, 960, 640, false, false};
  // The bridge's IPC runs over the custom scheme in the window and over the same origin under --serve.
  c.csp =
      "default-src 'self' lumivane://localhost ipc://localhost; "
      "connect-src 'self' lumivane://localhost ipc://localhost; "
      "img-src 'self' data:; style-src 'self' 'unsafe-inline'";
  c.release_host = LUMIVANE_RELEASE_HOST;
  c.update_endpoints = {c.release_host + "/releases/stable/lumivane/latest.json"};
  c.update_pubkey = LUMIVANE_UPDATE_PUBKEY;
  c.cloud_base = LUMIVANE_CLOUD_BASE;
  c.guide_site = LUMIVANE_GUIDE_SITE;
  c.support_address = LUMIVANE_SUPPORT_ADDRESS;
  // The link rule's hosts: the maker's web site and, when the build names one, the chat's short-link host.
  c.link_hosts = split_list(LUMIVANE_WEB_HOSTS);
  if (const std::string chat = LUMIVANE_CHAT_LINK_HOST; !chat.empty()) c.link_hosts.push_back(chat);
  c.support_chat_url = support_chat_url(LUMIVANE_CHAT_LINK_HOST, LUMIVANE_SUPPORT_PHONE);
  c.gateway_factory_password = LUMIVANE_GATEWAY_FACTORY_PASSWORD;
  c.gateway_pubkey = LUMIVANE_GATEWAY_PUBKEY;
  return c;
}

}  // namespace app
