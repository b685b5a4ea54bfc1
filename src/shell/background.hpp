// Living in the background: whether the window is shown at start-up, starting with the desktop session by default
// until the user chooses, closing the window to the tray or asking to quit, the tray menu, tracking whether the
// window is visible, and the commands app_background_get, app_background_set, app_hide, app_quit,
// app_window_visible and tray_update.
//
// Threads: the window and tray events, init_shell and the synchronous commands run on the main thread;
// app_background_set and app_hide on the runtime, their kv writes on a blocking worker. The flags are atomics
// read and exchanged without a lock; an exchange that returns the old value decides whether an event goes out.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "platform/autostart.hpp"
#include "platform/window_types.hpp"

struct AppState;
class Dispatcher;

namespace shell {

// The shell's kv flags; only the exact text "1" counts as true.
inline constexpr const char* k_show_after_update = "app_show_after_update";
inline constexpr const char* k_close_to_tray = "app_close_to_tray";
inline constexpr const char* k_background_told = "app_background_told";
inline constexpr const char* k_autostart_defaulted = "app_autostart_defaulted";

// The shell's live flags (managed state "background"), and its listener for the host's window and tray events.
class BackgroundState : public platform::WindowEvents {
 public:
  BackgroundState(AppState& app, std::optional<platform::Autostart> autostart, bool close_to_tray, bool background_told,
                  bool window_visible);
  ~BackgroundState() override;

  bool close_requested() override;
  void window_changed() override;
  void tray_item(std::string_view id) override;

  // None when no config folder is known: the entry then reads as off and cannot be switched on.
  const std::optional<platform::Autostart> autostart;
  std::atomic<bool> close_to_tray;
  std::atomic<bool> background_told;
  std::atomic<bool> quitting{false};
  std::atomic<bool> window_visible;
  // The session autostart default is still to be applied (apply_autostart_default), once.
  std::atomic<bool> autostart_default_due{false};
  // Held by apply_autostart_default and app_background_set across their entry change and kv write, so that the
  // default never lands over a choice the user made meanwhile.
  rt::AsyncMutex choice_lock;

  // Held only for one tray build or text change. `tray_built`: the menu exists, later calls change texts only.
  // `tray_broken`: a build failed by an exception while holding it; every later tray_update answers
  // "tray_unavailable".
  std::mutex tray_m;
  bool tray_built = false;
  bool tray_broken = false;

 private:
  AppState& app_;
};

// Setup step 8: reads the flags, registers BackgroundState and shows the window unless the process was started
// with "--autostart" (a first start after an update always shows it); notes whether the session autostart default
// is due. Never fails start-up. The overload takes the autostart entry (tests).
void init_shell(AppState& app);
void init_shell(AppState& app, std::optional<platform::Autostart> autostart);

// Start with the session by default, until that once worked or the user chose: adds the entry and stores
// "app_autostart_defaulted", unless a choice was stored since start-up (read again under `choice_lock`). A failure
// is logged and tried again at the next start. Runs after start-up, off the start's path: its file and folder
// flushes and its commit do not delay the first answer. Does nothing when it is not due or has run.
rt::Task<void> apply_autostart_default(AppState& app);
// Starts apply_autostart_default as a task of the runtime (main, once the host serves).
void start_autostart_default(AppState& app);

// Un-minimise, show, focus, then mark visible (emits "app://visibility" true on a change).
void show_window(AppState& app);
// Hide, then mark not visible; the window system's error otherwise, with nothing changed.
Status hide_window(AppState& app);
// show_window, then "app://quit-requested".
void request_quit(AppState& app);
// Shown and not minimised (true when there is no window); updates the tracked flag and emits on a change.
bool window_visible(AppState& app);
// {"autostart": entry switched on (false when that cannot be read), "close_to_tray": the live flag}.
Json background_get(AppState& app);
// The body of tray_update: builds the menu the first time, then changes only its texts.
Status tray_build(AppState& app, const platform::TrayTexts& texts);

void register_commands(Dispatcher& d);

}  // namespace shell
