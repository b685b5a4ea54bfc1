// Process entry: arguments, the compiled context on its own thread, the single-instance guard, setup, and the
// host's event loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "app_context.hpp"
#include "app_state.hpp"
#include "diag/crash.hpp"
#include "diag/log.hpp"
#include "dispatcher.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/serve_host.hpp"
#include "platform/single_instance.hpp"
#include "setup.hpp"
#include "test_hooks.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  auto opts = parse_args(argc, argv);
  if (!opts) {
    std::cerr << "usage: lumivane [--autostart] [--serve [--port N]]\n";
    return 2;
  }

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

  platform::ServeHost host;

  // A second start knocks on the first instance, which shows its window, and ends.
  auto guard_dir = platform::runtime_dir();
  if (!guard_dir && paths.data_dir) guard_dir = *paths.data_dir;
  std::unique_ptr<platform::SingleInstance> instance;
  if (guard_dir) {
    instance = platform::SingleInstance::acquire(*guard_dir, [] {});
    if (!instance) end_process(0);
  }

  rt::Runtime runtime;
  AppState app(*ctx, paths, runtime, host);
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

  if (!opts->serve) {
    diag::warn("this build has no desktop window yet; serving the front end on the loopback address instead");
  }
  auto port = host.bind(opts->port);
  if (!port) {
    diag::error(port.error().key);
    end_process(1);
  }
  host.attach(app, dispatcher, hooks_ptr);
  platform::install_stop_signal_handlers([&host](int) { host.quit(0); });

  std::cout << host.serving_line() << std::endl;
  int code = host.run();
  end_process(code);
}
