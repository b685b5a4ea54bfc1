// The headless host (`--serve`): the same program without a window. Binds 127.0.0.1 only; every request needs
// the run's token; commands at POST /ipc/<name> (the front end's window operations at POST /ipc/window.<op>),
// events at GET /events, the front end at GET /, the test hooks at POST /test/<hook> in test builds.
//
// HTTP/1.1 on the main loop's thread, where nothing waits on a command or a hook, so slow or idle connections and
// open event streams never hold back another request. The Host header, the browser's origin and the token are
// checked from the request's headers before any of its body is read; a request carried by the token cookie alone
// runs only from this host's own origin, and a command or hook only with the JSON content type. Connections that
// never bring the token give up their places to those that do.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/host.hpp"

namespace platform {

class ServeHost : public Host {
 public:
  ServeHost();
  ~ServeHost() override;

  // Binds 127.0.0.1:port (0: any free port); gives the port.
  Result<int> bind(int port);
  // A new connection must send a whole request head within `head`; a kept-alive one must start its next request
  // within `idle`; otherwise it is closed. The defaults suit a browser; set before run().
  struct Limits {
    std::chrono::milliseconds head{5000};
    std::chrono::milliseconds idle{10000};
  };
  void set_limits(Limits limits);
  // What requests reach; set before run().
  void attach(Wiring wiring);
  const std::string& token() const { return token_; }
  std::string serving_line() const;

  // Runs the main loop, which also serves, on the calling thread until quit() and the answers then being made
  // went out; gives the code. Work posted to the main loop after it ended never runs.
  int run();

  void emit(std::string_view event, const Json& payload) override;
  void post_main(std::function<void()> fn) override;
  void quit(int code) override;

  // The window's facilities answer as a headless machine would: a pretend window, scripted dialogs, and records
  // of links, reveals, prints and the tray (see Recorder).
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
  Recorder* recorder() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string token_;
  Recorder recorder_;
};

}  // namespace platform
