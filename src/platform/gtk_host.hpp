// The desktop window: GTK 3 and WebKitGTK 4.1. One undecorated window "main" (1280 x 800, never smaller than
// 960 x 640), created hidden; the front end is served on lumivane://localhost/ from the embedded files with the
// content-security policy as a header; the page reaches the commands through the script-message handler "ipc"
// and gets its answers and events by evaluated calls of window.__lumivane_ipc.resolve / .event. The page's
// storage (localStorage) lives under the data folder, so it survives restarts.
//
// Threads: create, run and the GTK callbacks are on the main thread. Every other method may be called from any
// thread: the GTK work is handed to the main thread with g_main_context_invoke, and the quick operations wait for
// it there. The page's own window operations ("window.close", "window.minimize", "window.toggle_maximize",
// "window.start_dragging", "window.set_theme", and the read-only "window.is_maximized", "window.is_minimized",
// "window.is_visible", "window.is_focused", "window.inner_size", "window.scale_factor", "window.theme") come
// through the same bridge; they are not application commands.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.hpp"
#include "platform/window_module.hpp"

namespace platform {

class GtkHost : public WindowHost {
 public:
  // Opens the display and makes the hidden window with its web view; the page's storage goes under
  // `data_dir`/webview (kept in memory without a data folder). An error when there is no display. Main thread.
  static Result<std::unique_ptr<GtkHost>> create(const WindowSetup& ctx,
                                                   const std::optional<std::filesystem::path>& data_dir);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Where the page's command calls go; set before run().
  void attach(Wiring wiring) override;
  // Loads the page and runs the GTK main loop until quit(); gives the exit code. Main thread.
  int run() override;

  void emit(std::string_view event, const Json& payload) override;
  void post_main(std::function<void()> fn) override;
  void quit(int code) override;
  void set_window_events(WindowEvents* events) override;
  void show_window() override;
  Status hide_window() override;
  WindowState window_state() override;
  void file_dialog(FileDialog request, DialogDone done) override;
  void print(std::optional<Paper> paper, PrintDone done) override;
  Status open_url(const std::string& url) override;
  Status reveal(const std::filesystem::path& file) override;
  Status tray_build(const TrayTexts& texts) override;
  void tray_set_texts(const TrayTexts& texts) override;

  // What the window system reports of the window, for checks of the window itself.
  struct Geometry {
    bool exists = false;
    bool visible = false;
    bool decorated = true;
    int width = 0;
    int height = 0;
  };
  Geometry geometry();
  // Asks for a new size as the window manager would be asked; the size limits apply.
  void resize(int width, int height);
  // Evaluates a script in the page; `done` (main thread) gets its value as JSON, or the script's error.
  void evaluate(const std::string& script, std::function<void(Result<Json>)> done);
  // Whether the page finished loading.
  bool page_loaded();
  // Saves what the web view shows as a PNG; `done` (main thread) gets the outcome.
  void save_snapshot(const std::filesystem::path& png, StatusDone done);

  struct Impl;

 private:
  GtkHost();
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
