// The application's own updates: the update state with its six changing operations (each sends "app-update"),
// the update lock over the pending update, the check against the release description of the chosen channel,
// the periodic check task, and the commands app_update_state, app_update_check and app_update_set_channel.
// Error keys: "update.busy", "update.check_failed".
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "records/releases.hpp"

struct AppState;
class Dispatcher;
namespace platform {
class Host;
}

namespace releases {

inline constexpr std::string_view k_channel_key = "app_update_channel";

// A found update: what the front end sees, and what the install needs.
struct FoundUpdate {
  records::UpdateInfo info;
  std::string url;        // the signed package
  std::string signature;  // the minisign signature file's text, Base64 in the description
  Json description;       // the whole release description
};

// The managed state of updates. `state` is guarded by a blocking mutex held only to change and copy it; the
// update lock (an async mutex) guards the pending update and keeps checks, channel changes and installs apart.
class UpdateStore {
 public:
  UpdateStore(std::string current, records::Channel channel) {
    state_.current = std::move(current);
    state_.channel = channel;
  }

  records::UpdateState snapshot() const {
    std::lock_guard lock(m_);
    return state_;
  }

  // Each applies its change, then sends "app-update" with the whole record (after the mutex is released) and
  // returns it.
  records::UpdateState begin_check(platform::Host& host);
  records::UpdateState set_available(platform::Host& host, std::optional<records::UpdateInfo> info);
  records::UpdateState end_check(platform::Host& host, std::optional<std::string> error);
  records::UpdateState set_installing(platform::Host& host);
  records::UpdateState set_install_failed(platform::Host& host, std::string error);
  records::UpdateState set_channel(platform::Host& host, records::Channel channel);

  rt::AsyncMutex& lock() { return lock_; }
  // Only while holding lock().
  std::optional<FoundUpdate>& pending() { return pending_; }

 private:
  template <class F>
  records::UpdateState change(platform::Host& host, F apply);

  mutable std::mutex m_;
  records::UpdateState state_;
  rt::AsyncMutex lock_;
  std::optional<FoundUpdate> pending_;
};

// RFC 3339 text of a date-time as the front end shows it (fraction only when not zero, "Z" for a zero offset);
// none for text that is not a date-time with an offset, or cannot be written so.
std::optional<std::string> rfc3339(std::string_view text);

// The release description read against the running version: an update when its version is newer, nothing when
// not, or the reason it cannot be read.
Result<std::optional<FoundUpdate>> read_description(std::string_view body, std::string_view running);

// One check; the caller holds the update lock. The state after it, or "update.check_failed".
rt::Task<Result<records::UpdateState>> check_now(AppState& app);

// The periodic task: 30 s after start, then 6 h after the end of each pass (program clock); a pass is skipped
// while the update lock is held. Never returns.
rt::Task<void> update_check_loop(AppState& app);

// The stored channel (exactly "beta" is beta). Start-up; on the calling thread.
records::Channel read_stored_channel(AppState& app);

void register_update_commands(Dispatcher& d);

}  // namespace releases
