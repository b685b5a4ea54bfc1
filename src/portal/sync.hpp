// The gateway sync task: once a second it decides who runs the current gateway's guest portal (this application
// or the venue's server software), and while this application does, pushes the portal configuration with every
// sold voucher and pulls the guests' usage back into the tickets. What it learns is stored (kv, tickets, the sync
// status) or announced with "wifi://changed"; only a cycle that fails outright is reported (one line), and the
// next cycle goes on.
//
// kv keys: "last_contact" (Unix seconds, only grows), "portal_server_seen:<gateway identity>" ("1" the server was
// seen running the portal, "0" the desk took it over), "sync_version" (the latest push's number) and
// "events_ack_seq:<gateway identity>" (events.hpp). The gateway identity is the pinned certificate fingerprint.
//
// Lock order: portal_lock, then the WifiDb lock (the online settlement takes SalesLock shared before both).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sql.hpp"
#include "gateway/client.hpp"
#include "portal/config.hpp"
#include "portal/mapped_buffer.hpp"
#include "records/catalogue.hpp"
#include "records/online.hpp"
#include "records/tickets.hpp"
#include "wifi/db.hpp"
#include "wifi/tickets.hpp"

struct AppState;

namespace portal {

inline constexpr const char* k_last_contact = "last_contact";
inline constexpr const char* k_server_seen_prefix = "portal_server_seen:";
inline constexpr const char* k_sync_version = "sync_version";

// The portal status probe on the LAN: 4 s for the whole request, the body read under 64 KiB.
inline constexpr std::uint64_t k_probe_timeout_secs = 4;
inline constexpr std::size_t k_probe_max_bytes = 64 * 1024;

// --- store side of the owner decision (blocking, the caller holds the WifiDb lock) ---

// kv "last_contact" as a signed decimal (optional sign); missing, empty, unparsable or overflowing text gives 0.
Result<std::int64_t> read_last_contact(sql::Db& db);

enum class Verdict { claim, server, undecided };

// The stored decision: the server marker "1" wins; a last_contact that moved since `contact_at_start` (a take-over
// during the check) leaves the owner as it is; else claim gives app, server writes the marker and gives server,
// undecided leaves it. None means leave-as-is.
Result<std::optional<wifi::PortalOwner>> note_portal_server_seen(sql::Db& db, const std::string& gateway_id,
                                                                 Verdict verdict, std::int64_t contact_at_start);

// The take-over's store work: the marker becomes "0", then last_contact the larger of now and last_contact + 1.
Status mark_portal_server_seen(sql::Db& db, const std::string& gateway_id, std::int64_t now);

// --- the portal check ---

enum class Outcome { server_online, server_offline, portal_disabled, failed };

// Where the venue's portal server answers, from the gateway's GET "/api/config" reply; or the outcome the reply
// already decides (portal disabled, failed).
struct ProbeTarget {
  std::string host;
  std::uint16_t port = 8080;
};
std::variant<Outcome, ProbeTarget> probe_target(const Json& config_reply);
// The outcome of the portal server's "/api/status" body.
Outcome status_outcome(std::string_view body);
std::string status_url(const ProbeTarget& t);

// --- the push ---

struct PushData {
  records::Settings settings;
  // The sold vouchers as stored, codes in clear; their codes are hashed as the body is written.
  SoldRows sold;
  std::optional<SortedJson> online_sale;
  std::uint64_t version = 0;
};

// The push takes the database twice, so that a sale at the desk never waits for both at once: first the reads,
// then the push number's durable write. Between them the sale may land; it marks the portal dirty and goes out
// with the next push.
//
// The first hold: the settings, the sold vouchers as stored (after the expiry sweep) and the online-sale offer
// built from `guest_config` (the cached guest-sales configuration, taken before the load). `version` stays 0.
// Nothing is written but the sweep, and no code is hashed here.
Result<PushData> read_push_data(sql::Db& db, const std::optional<records::GuestConfig>& guest_config = std::nullopt);
// The second hold: the next push number (kv "sync_version" + 1; a missing or unreadable value counts as 0), stored
// durably before anything is sent, so every attempt has its own number, also one that fails later.
Result<std::uint64_t> store_next_push_number(sql::Db& db);
// Both in order, for a caller that holds the connection anyway.
Result<PushData> load_push_data(sql::Db& db, const std::optional<records::GuestConfig>& guest_config = std::nullopt);
// Away from the lock: the body as the gateway receives it (body_of in config.hpp), every code hashed.
Result<MappedBuffer> push_body(const PushData& data);

// The push: holds portal_lock from before the vouchers are read until the gateway's answer is read, and the
// database only for the two holds above. Errors: "database unavailable", a store error's text, the request's error
// key, "portal sync answered <status>".
rt::Task<Status> push_portal_config(AppState& app, std::shared_ptr<gateway::Gateway> gw);

// --- the task ---

// Starts the gateway tasks on the runtime: the online sales loop, then the sync task (the event stream joins here).
void spawn_gateway_tasks(AppState& app);
// Ends the sync task at its next wait and waits for it a little; for a clean quit and for tests.
void stop_gateway_tasks(AppState& app);

}  // namespace portal
