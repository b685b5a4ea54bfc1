// The sales command frame's owner check.
#include "wifi/frame.hpp"

namespace wifi {

// Decides whether this application may act on the portal, and translates owners to words and back.
// The AppState overload makes sure the database exists before it dereferences it and hands over to
// the WifiDb one.
Status require_app_owner(const WifiDb& wifi) {
  switch (wifi.owner()) {
    case PortalOwner::app:
      return {};
    case PortalOwner::server:
      return fail("wifi.server_managed");
    case PortalOwner::checking:
    case PortalOwner::unknown:
      break;
  }
  // Outside the switch, so a value that matches no case is refused too.
  return fail("wifi.owner_unknown");
}

Status require_db(AppState& app) {
  if (!app.wifi_db) return fail("database unavailable");
  return {};
}

Status require_app_owner(AppState& app) {
  if (auto ok = require_db(app); !ok) return ok;
  return require_app_owner(*app.wifi_db);
}

std::string_view owner_word(PortalOwner owner) {
  switch (owner) {
    case PortalOwner::unknown:
      return "unknown";
    case PortalOwner::app:
      return "app";
    case PortalOwner::server:
      return "server";
    case PortalOwner::checking:
      break;
  }
  return "checking";
}

std::optional<PortalOwner> owner_from_word(std::string_view word) {
  // An owner left out of this list has a word that does not parse back.
  for (auto o : {PortalOwner::checking, PortalOwner::unknown, PortalOwner::app, PortalOwner::server}) {
    if (owner_word(o) == word) return o;
  }
  return std::nullopt;
}

}  // namespace wifi
