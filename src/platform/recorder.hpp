// The screen side of a machine without a screen: a pretend main window that the shell shows and hides and the
// tests close and minimise as a window manager would, file dialogs answered from a script, and records of the
// links opened, files revealed, prints, tray menu and window operations. The headless host and the unit tests'
// RecordingHost both stand on it. Thread-safe; the shell's listener is called without the lock held.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/window_types.hpp"

namespace platform {

class Recorder {
 public:
  void set_window_events(WindowEvents* events);

  // The pretend window: created hidden, like the real one.
  void show_window();
  Status hide_window();
  WindowState window_state() const;

  // The next dialogs answer these, in turn: a path starting with "/" is a local file, any other text a location
  // that is not a local file, nothing a cancel. With nothing queued a dialog is cancelled.
  void push_dialog_answer(std::optional<std::string> answer);
  Result<DialogAnswer> file_dialog(const FileDialog& request);
  // A print with no screen: counted, with the paper the page asked for; the dialog counts as possibly open.
  Result<bool> print(const std::optional<Paper>& paper);
  Status open_url(const std::string& url);
  Status reveal(const std::filesystem::path& file);
  Status tray_build(const TrayTexts& texts);
  void tray_set_texts(const TrayTexts& texts);
  // A start of another program in place of this one (test builds record it instead of replacing the process).
  void relaunch(const std::vector<std::string>& argv);

  // As the window manager would: "close", "minimise", "show" or "hide". A close asks the shell first; gives
  // whether the window went away. Unknown actions answer an error.
  Result<bool> window_manager(std::string_view action);
  // The front end's window operations ("window.close", "window.minimize", "window.toggle_maximize",
  // "window.start_dragging", "window.set_theme" and the read-only "window.is_*", "window.inner_size",
  // "window.scale_factor", "window.theme"). `closed` tells whether a close went through.
  Result<Json> window_op(std::string_view op, const Json& args, bool& closed);

  // Everything recorded so far, as the `recorded` test hook answers it.
  Json recorded() const;

 private:
  bool close();  // asks the shell; lock not held

  mutable std::mutex m_;
  WindowEvents* events_ = nullptr;
  WindowState window_{true, false, false};
  bool maximised_ = false;
  std::optional<std::string> theme_;
  std::deque<std::optional<std::string>> answers_;
  Json dialogs_ = Json::array();
  Json links_ = Json::array();
  Json revealed_ = Json::array();
  Json window_ops_ = Json::array();
  Json relaunched_ = Json::array();
  int prints_ = 0;
  Json print_papers_ = Json::array();
  std::optional<TrayTexts> tray_;
  int tray_builds_ = 0;
  int tray_text_updates_ = 0;
};

}  // namespace platform
