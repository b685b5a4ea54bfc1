// The plain records that pass between the shell and the screen side: the window's state, file dialogs and their
// answers, tray texts, and the shell's listener for window and tray events.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/tray.hpp"

namespace platform {

// What the window system reports about the main window.
struct WindowState {
  bool exists = true;     // false once the window is gone (or before it was made)
  bool shown = true;      // mapped on the screen (not hidden to the tray)
  bool minimised = false;
};

struct FileFilter {
  std::string name;                     // "Zip"
  std::vector<std::string> extensions;  // without the dot: "zip"
};

struct FileDialog {
  enum class Kind { save, open, folder };
  Kind kind = Kind::save;
  std::string title;           // empty: the platform's own
  std::string suggested_name;  // save dialogs only
  std::vector<FileFilter> filters;
};

// The user's answer: cancelled (both empty), a local path, or a location that is not a local file (uri only).
struct DialogAnswer {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> uri;
  bool cancelled() const { return !path && !uri; }
};

using DialogDone = std::function<void(Result<DialogAnswer>)>;
using StatusDone = std::function<void(Status)>;

// The paper a print asks for, in whole millimetres: a slip's roll width with the slip's height, or an A4 sheet
// (210 x 297); the margin goes round every edge.
struct Paper {
  int width_mm = 0;
  int height_mm = 0;
  int margin_mm = 0;
  bool operator==(const Paper&) const = default;
};
// A print's outcome: true when the print dialog is already over (printed or cancelled), false when it may still
// be open; or the failure's text.
using PrintDone = std::function<void(Result<bool>)>;

// The tray menu's texts, in the order the front end sends them.
using TrayTexts = records::TrayTexts;

// The one window as the application configures it.
struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorations = false;
  bool visible = false;
};

// The shell's side of window and tray events. Called on the main thread.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The user or the window manager asks to close the main window; true lets the close proceed (the window then
  // goes away and the program ends with code 0).
  virtual bool close_requested() = 0;
  // The window was resized, minimised, restored, shown or focused: its visibility may have changed.
  virtual void window_changed() = 0;
  // A tray menu item was activated: "open", "switch_cashier", "quit" (the status line is never active).
  virtual void tray_item(std::string_view id) = 0;
};

}  // namespace platform
