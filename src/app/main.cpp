// Process entry: arguments, the compiled context on its own thread, the single-instance guard (a second start shows
// the first window whatever its arguments), the host (the GTK window, or the headless host with --serve), setup,
// and the host's event loop.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "base/curl_lib.hpp"
#include "shell/background.hpp"
#include "diag/crash.hpp"
#include "diag/log.hpp"
#include "app/dispatcher.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/relaunch.hpp"
#include "platform/serve_host.hpp"
#include "platform/single_instance.hpp"
#include "platform/window_module.hpp"
#include "app/setup.hpp"
#include "portal/sync.hpp"
#include "app/test_hooks.hpp"
#include "app/wiring.hpp"

namespace {

struct Options {
  bool serve = false;
  bool autostart = false;
  int port = 0;
};

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serve") {
      o.serve = true;
    } else if (a == "--autostart") {
      o.autostart = true;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long p = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || p < 0 || p > 65535) return std::nullopt;
      o.port = static_cast<int>(p);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// Ends the process at once: tasks are never joined, and the log is already on disk.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// Work that the first answer does not need, begun once the host serves.
void after_start_up(AppState& app) {
  // libcurl and its dependencies load on a thread of their own; the first network call waits for them. Not
  // earlier: while a library loads, the loader holds a lock that every new thread's creation needs, and start-up
  // creates the runtime's threads.
  curl_lib::start_loading();
  // A library that could not be loaded makes every gateway, cloud and release call fail: say why, once.
  asio::post(app.runtime.blocking(), [] {
    if (curl_lib::api() == nullptr) {
      diag::warn(curl_lib::load_error() + "; the gateway, the cloud and updates cannot be reached");
    }
  });
  shell::start_autostart_default(app);
}

}  // namespace

int main(int argc, char** argv) {
  // Every log line also goes to standard error, whose reader may be gone (a closed terminal, `lumivane | head`):
  // a failed write there is nothing, and the line still reaches the log file.
  platform::ignore_broken_pipes();
  auto opts = parse_args(argc, argv);
  platform::remember_arguments(argc, argv);
  const auto usage = [] { std::cerr << "usage: lumivane [--autostart] [--serve [--port N]]\n"; };
  // Arguments the program does not know still make a second start show the running window (below); a start that
  // asks for the headless host is a script's, and its mistake is told at once, without knocking.
  bool unknown_arguments = false;
  if (!opts) {
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--serve") == 0) {
        usage();
        return 2;
      }
    }
    unknown_arguments = true;
    opts = Options{};
  }

  // The stop signals are caught from the start: a stop that comes before the event loop runs (during a long
  // migration in setup, say) is held until setup is over, its transactions committed or rolled back, and then
  // ends the process with code 0 and the log written. The callback runs on a thread of its own; main never
  // returns (end_process), so what it refers to stays alive.
  std::atomic<bool> stop_requested{false};
  std::atomic<platform::Host*> running{nullptr};
  platform::install_stop_signal_handlers([&stop_requested, &running](int) {
    stop_requested = true;
    if (platform::Host* h = running.load()) h->quit(0);
  });

  // The compiled context is built on a thread of its own with an 8 MiB stack.
  std::optional<app::AppContext> ctx;
  bool built = platform::run_on_thread_with_stack("app-context", 8u * 1024 * 1024, [&] {
    try {
      ctx = app::build_app_context();
    } catch (...) {
      ctx.reset();
    }
  });
  if (!built) {
    std::cerr << "failed to start the thread that builds the application context\n";
    end_process(101);
  }
  if (!ctx) {
    std::cerr << "the generated context failed during creation\n";
    end_process(101);
  }

  Paths paths;
  paths.data_dir = platform::data_dir(ctx->identifier);
  if (auto state = platform::state_dir(ctx->identifier)) paths.log_dir = *state / "logs";

  // A second start knocks on the first instance, which shows its window, and ends. A knock that comes while the
  // first is still starting is remembered and answered once start-up is done.
  std::atomic<AppState*> ready{nullptr};
  std::atomic<bool> show_pending{false};
  auto guard_dir = platform::runtime_dir();
  if (!guard_dir && paths.data_dir) guard_dir = *paths.data_dir;
  std::unique_ptr<platform::SingleInstance> instance;
  if (guard_dir) {
    instance = platform::SingleInstance::acquire(*guard_dir, [&ready, &show_pending] {
      show_pending = true;
      AppState* a = ready.load();
      if (a != nullptr && show_pending.exchange(false)) a->host.post_main([a] { shell::show_window(*a); });
    });
    if (!instance) end_process(0);
  }
  // No instance ran to be shown: the arguments are the only thing to answer.
  if (unknown_arguments) {
    instance.reset();
    usage();
    end_process(2);
  }

  std::unique_ptr<platform::Host> host;
  platform::ServeHost* serve = nullptr;
  platform::WindowHost* window = nullptr;
  if (opts->serve) {
    auto s = std::make_unique<platform::ServeHost>();
    serve = s.get();
    host = std::move(s);
  } else {
    auto g = platform::open_window(app::window_setup(*ctx), paths.data_dir);
    if (!g) {
      std::cerr << "error while running the lumivane: " << g.error().key << "\n";
      end_process(101);
    }
    window = g->get();
    host = std::move(*g);
  }

  rt::Runtime runtime;
  AppState app(*ctx, paths, runtime, *host);
  app.autostart = opts->autostart;

  Dispatcher dispatcher;
  register_all_commands(dispatcher);
  const TestHooks* hooks_ptr = nullptr;
#ifdef LUMIVANE_TEST_HOOKS
  static TestHooks hooks;
  register_test_hooks(hooks);
  hooks_ptr = &hooks;
#endif

  if (auto ok = app::setup(app); !ok) {
    std::string msg = "Failed to setup app: " + ok.error().key;
    diag::report_crash(msg);
    std::cerr << msg << "\n";
    end_process(101);
  }
  running = host.get();
  if (stop_requested) {
    diag::info("stopped by a signal during start-up; set-up had finished");
    end_process(0);
  }
  ready = &app;
  if (show_pending.exchange(false)) host->post_main([&app] { shell::show_window(app); });

  int code = 0;
  if (serve != nullptr) {
    auto port = serve->bind(opts->port);
    if (!port) {
      diag::error(port.error().key);
      end_process(1);
    }
    serve->attach(app::wiring(app, dispatcher, hooks_ptr));
    std::cout << serve->serving_line() << std::endl;
    after_start_up(app);
    code = serve->run();
  } else {
    window->attach(app::wiring(app, dispatcher, nullptr));
    after_start_up(app);
    code = window->run();
  }
  portal::stop_gateway_tasks(app);
  end_process(code);
}
