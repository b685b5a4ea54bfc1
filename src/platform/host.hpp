// What the application needs from the screen side: events to the front end, the main thread, quitting, the one
// window, native file dialogs, printing, opening links and files, and the tray. The GTK window and the headless
// `--serve` host implement it; unit tests use RecordingHost.
//
// Threads: every method may be called from any thread unless it says otherwise. The GTK host runs the window work
// on its main thread and waits for the quick operations; dialogs and printing answer through a callback later.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "platform/recorder.hpp"
#include "platform/window_types.hpp"

namespace platform {

// The answer to a command name that no handler has.
inline std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// A file of the front end as a host serves it.
struct Asset {
  std::string body;                     // the decompressed bytes
  std::string mime;                     // its content type
  std::vector<std::string> csp_hashes;  // the content-security hashes of its inline scripts ('sha256-...')
};

// What the application hands a host before it runs, as plain callbacks: the platform layer knows nothing else of
// the application.
struct Wiring {
  using Answer = std::function<void(Result<Json>)>;
  // Starts the named command; false for an unknown name (nothing runs and `done` is never called). Otherwise
  // `done` gets exactly one answer, on the main thread for synchronous commands and on the runtime for the rest.
  std::function<bool(const std::string& name, Json args, Answer done)> invoke;
  // A front-end file by path; nothing for an unknown one.
  std::function<std::optional<Asset>(std::string_view path)> asset;
  // The page's base content-security policy.
  std::string csp;
  // Runs a test hook (test builds); nothing for an unknown name.
  std::function<std::optional<Result<Json>>(const std::string& name, const Json& body)> test_hook;
};

class Host {
 public:
  virtual ~Host() = default;
  // Sends a named event with its JSON payload to the front end; an event that cannot be delivered is dropped.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Runs fn on the main (event-loop) thread, later.
  virtual void post_main(std::function<void()> fn) = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void quit(int code) = 0;

  // Where window and tray events go; nullptr (the start) lets closes proceed.
  virtual void set_window_events(WindowEvents* events) = 0;
  // Un-minimises, shows and focuses the main window; each step's failure is ignored.
  virtual void show_window() = 0;
  // Hides the main window (to the tray); the window system's error otherwise. A missing window is success.
  virtual Status hide_window() = 0;
  virtual WindowState window_state() = 0;

  // Opens a native file or folder dialog on the main thread; `done` gets the answer, or the dialog's failure.
  virtual void file_dialog(FileDialog request, DialogDone done) = 0;
  // Prints the page in the window through the print dialog, on `paper` when the page names one (none: the
  // dialog's own default). `done` gets whether the dialog is already over, or the failure's text.
  virtual void print(std::optional<Paper> paper, PrintDone done) = 0;
  // Hands a URL to the desktop's handler (a browser, a mail program) without waiting for it.
  virtual Status open_url(const std::string& url) = 0;
  // Shows a file to the user: the file manager shows it selected, or opens its folder.
  virtual Status reveal(const std::filesystem::path& file) = 0;

  // The tray icon and menu: built once (status line disabled, separator, open, switch cashier, separator, quit),
  // then only texts and tooltip change. An error leaves nothing built.
  virtual Status tray_build(const TrayTexts& texts) = 0;
  virtual void tray_set_texts(const TrayTexts& texts) = 0;

  // The pretend screen of a host without one (the test hooks act on it); nullptr for a real window.
  virtual Recorder* recorder() { return nullptr; }
};

// A host without a screen for unit tests: records events and what the shell asked of the screen, runs main-thread
// work inline, and answers dialogs from a script (cancelled when none is queued).
class RecordingHost : public Host {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(m_);
    events_.emplace_back(std::string(event), payload);
  }
  void post_main(std::function<void()> fn) override { fn(); }
  void quit(int code) override {
    std::lock_guard lock(m_);
    quit_code_ = code;
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(m_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(m_);
    events_.clear();
  }
  int quit_code() const {
    std::lock_guard lock(m_);
    return quit_code_;
  }

  void set_window_events(WindowEvents* events) override { recorder_.set_window_events(events); }
  void show_window() override { recorder_.show_window(); }
  Status hide_window() override { return recorder_.hide_window(); }
  WindowState window_state() override { return recorder_.window_state(); }
  void file_dialog(FileDialog request, DialogDone done) override { done(recorder_.file_dialog(request)); }
  void print(std::optional<Paper> paper, PrintDone done) override { done(recorder_.print(paper)); }
  Status open_url(const std::string& url) override { return recorder_.open_url(url); }
  Status reveal(const std::filesystem::path& file) override { return recorder_.reveal(file); }
  Status tray_build(const TrayTexts& texts) override { return recorder_.tray_build(texts); }
  void tray_set_texts(const TrayTexts& texts) override { recorder_.tray_set_texts(texts); }
  Recorder* recorder() override { return &recorder_; }

  // The pretend window, dialog script and records.
  Recorder& screen() { return recorder_; }

 private:
  Recorder recorder_;
  mutable std::mutex m_;
  std::vector<std::pair<std::string, Json>> events_;
  int quit_code_ = -1;
};

}  // namespace platform
