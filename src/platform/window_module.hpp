// The desktop window lives in a module of its own, liblumivane_window.so beside the program, loaded only when a
// window is opened. GTK, WebKit and the tray libraries are most of the program's start-up time and resident
// memory; a headless run (--serve) never maps them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.hpp"

namespace platform {

// What the window is made from: the program's names and the one window's configuration.
struct WindowSetup {
  std::string package_name;  // the window's class, as desktops group and name it
  std::string product_name;
  std::string identifier;    // the tray icon's id
  WindowConfig window;
};

// A host with a window (the GTK host): wired, then run on the main thread until quit.
class WindowHost : public Host {
 public:
  // Where the page's command calls go; set before run().
  virtual void attach(Wiring wiring) = 0;
  // Runs the window's main loop until quit(); gives the exit code. Main thread.
  virtual int run() = 0;
};

// Loads the window module and opens the display with the hidden window (the page's storage under `data_dir`).
// An error when the module cannot be loaded or there is no display. Main thread.
Result<std::unique_ptr<WindowHost>> open_window(const WindowSetup& setup,
                                                const std::optional<std::filesystem::path>& data_dir);

}  // namespace platform

// The module's one entry point: the window host, or nullptr with the reason in `error`.
extern "C" platform::WindowHost* lumivane_open_window(const platform::WindowSetup* setup,
                                                     const std::optional<std::filesystem::path>* data_dir,
                                                     std::string* error);
