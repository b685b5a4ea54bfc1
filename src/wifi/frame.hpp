// The common frame of the Wi-Fi sales commands: the portal-owner check and the words of PortalOwner. The other
// pieces of the frame live where every handler reaches them: the guards in access.hpp, SalesLock as
// `AppState::sales_lock` (shared by sales, cancellations, ticket deletions, member sales, plan saves and the online
// settlement; exclusive for the settings save and a restore), the store work through `WifiDb::run`, and
// `WifiDb::set_portal_dirty` after a successful sale, cancellation, deletion, member sale, settings save or
// portal take-over.
#pragma once

#include <optional>
#include <string_view>

#include "app/app_state.hpp"
#include "base/result.hpp"
#include "wifi/db.hpp"

namespace wifi {

// Success when this application runs the guest portal; "wifi.owner_unknown" while the owner is being checked or
// is unknown, "wifi.server_managed" when the server runs it. Reads the owner once and changes nothing.
Status require_app_owner(const WifiDb& wifi);
Status require_app_owner(AppState& app);

// "database unavailable" when start-up left no database, so handlers never reach through an empty WifiDb.
Status require_db(AppState& app);

// "checking", "unknown", "app", "server".
std::string_view owner_word(PortalOwner owner);
std::optional<PortalOwner> owner_from_word(std::string_view word);

}  // namespace wifi
