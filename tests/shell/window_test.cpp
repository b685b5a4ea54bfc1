// The real window under an X server (ctest runs this under xvfb-run): the program's window from outside through
// its X properties, and the GTK host in a child process of its own for the bridge, the page's storage across a
// restart and a screenshot saved for review.
#include <cstdio>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "access/access.hpp"
#include "access/cashiers.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include <gtk/gtk.h>

#include "platform/gtk_host.hpp"
#include "portal/sync.hpp"
#include "platform/recorder.hpp"
#include "platform/tray.hpp"
#include "app/wiring.hpp"
#include "app/setup.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Program;
using testing_support::ServedApp;
using testing_support::TempDir;

// Every wait below ends as soon as what it waits for has happened; the limit only ends a hang. WebKit under the
// sanitizers on a loaded two-core machine can take many seconds for a first page, so the limit is generous.
constexpr auto k_patience = 60s;

// ---- the program from outside ------------------------------------------------------------------------------------

// The small text files a program left under `root` (its log, a crash report), each under its name.
std::string texts_under(const std::filesystem::path& root) {
  std::string out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->file_size() > 64 * 1024) continue;
    const auto name = it->path().filename().string();
    if (name.ends_with(".sqlite") || name.ends_with("-wal") || name.ends_with("-shm")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    out += "--- " + it->path().string() + "\n" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
  }
  return out;
}

// Everything a command printed on standard output.
std::string output_of(const std::vector<std::string>& argv) {
  Program p(argv[0], {argv.begin() + 1, argv.end()}, {});
  std::string out;
  while (auto line = p.read_line(k_patience)) out += *line + "\n";
  (void)p.wait_exit(k_patience);
  return out;
}

// The id of the program's top-level window of that size, or nothing yet.
std::optional<std::string> find_window(int width, int height) {
  const std::string tree = output_of({"/usr/bin/xwininfo", "-root", "-tree"});
  std::regex line(R"((0x[0-9a-f]+) "Quorbitex Wi-Fi Manager": \("lumivane" "Lumivane"\)\s+(\d+)x(\d+)\+)");
  for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
    if (std::stoi((*it)[2]) == width && std::stoi((*it)[3]) == height) return (*it)[1].str();
  }
  return std::nullopt;
}

std::optional<std::string> wait_for_window(std::chrono::milliseconds within = k_patience) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto id = find_window(1280, 800)) return id;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// What xwininfo says of the window once it is mapped, or its last answer when it never was.
std::string wait_viewable(const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + k_patience;
  std::string info = output_of({"/usr/bin/xwininfo", "-id", id});
  while (info.find("Map State: IsViewable") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    info = output_of({"/usr/bin/xwininfo", "-id", id});
  }
  return info;
}

// A start of the program that is up, or the last of three that was not.
struct Started {
  std::unique_ptr<Program> app;
  bool up = false;
  std::optional<int> ended;  // the exit code of a start that ended before it was up
};

// Starts the program with `args` until `up` holds. Xvfb on a loaded machine can turn a new client away for a
// moment, and the program then ends at once ("cannot open the display"); a start that ends before it is up is tried
// again, three starts in all. A start that neither ends nor comes up within the patience is not tried again: that
// is the program's own fault. Standard error of each start goes to the descriptor `stderr_for` gives (closed here
// once the program has it), else to a file under `root`, which a failure lists with the program's other files.
Started start_until_up(const std::filesystem::path& root, const std::vector<std::string>& args,
                       const std::function<bool()>& up, const std::function<int()>& stderr_for = nullptr) {
  Started s;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto err_file = root / ("stderr-" + std::to_string(attempt) + ".txt");
    const int err =
        stderr_for ? stderr_for() : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    s.app = std::make_unique<Program>(LUMIVANE_BIN, args, ServedApp::env_for(root), err);
    if (err >= 0) ::close(err);
    s.ended.reset();
    const auto deadline = std::chrono::steady_clock::now() + k_patience;
    while (!(s.up = up()) && !(s.ended = s.app->wait_exit(100ms)) && std::chrono::steady_clock::now() < deadline) {
    }
    if (s.up || !s.ended) break;
    std::this_thread::sleep_for(500ms);
  }
  return s;
}

TEST(RealWindow, OpensUndecoratedAt1280By800AndRefusesToShrinkBelow960By640) {
  TempDir tmp;
  std::optional<std::string> id;
  auto s = start_until_up(tmp.path(), {}, [&] { return (id = find_window(1280, 800)).has_value(); });
  ASSERT_TRUE(s.up) << "no 1280x800 window appeared; the program ended with " << s.ended.value_or(-1)
                    << "; it left:\n"
                    << texts_under(tmp.path());

  // Mapped once start-up shows it.
  const std::string info = wait_viewable(*id);
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  const std::string props = output_of({"/usr/bin/xprop", "-id", *id});
  // Motif hints: flags 0x2 (decorations given), decorations 0: no title bar and no borders from the manager.
  EXPECT_TRUE(std::regex_search(props, std::regex(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0)"))) << props;
  EXPECT_NE(props.find("program specified minimum size: 960 by 640"), std::string::npos) << props;

  s.app->signal(SIGTERM);
  EXPECT_EQ(s.app->wait_exit(k_patience), 0);
}

TEST(RealWindow, StaysHiddenWhenStartedWithAutostartUntilASecondStartAsksForIt) {
  TempDir tmp;
  const auto log = tmp / "state" / "com.quorbitex.lumivane" / "logs" / "lumivane.log";
  auto logged_start = [&] {
    std::ifstream in(log);
    std::string first;
    return std::getline(in, first) && first.find("started on") != std::string::npos;
  };
  auto s = start_until_up(tmp.path(), {"--autostart"}, logged_start);
  ASSERT_TRUE(s.up) << "the program did not start; it ended with " << s.ended.value_or(-1) << "; it left:\n"
                    << texts_under(tmp.path());
  std::this_thread::sleep_for(1s);  // start-up is over and the page had time to load; nothing shows the window
  if (auto id = find_window(1280, 800)) {
    EXPECT_NE(output_of({"/usr/bin/xwininfo", "-id", *id}).find("Map State: IsUnMapped"), std::string::npos);
  }

  Program second(LUMIVANE_BIN, {"--autostart"}, ServedApp::env_for(tmp.path()));
  EXPECT_EQ(second.wait_exit(k_patience), 0);
  auto id = wait_for_window();
  ASSERT_TRUE(id) << "the second start did not bring the window up";
  const std::string info = wait_viewable(*id);
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  s.app->signal(SIGTERM);
  EXPECT_EQ(s.app->wait_exit(k_patience), 0);
}

// Started from a pipeline whose reader has gone (`lumivane | head -1`, a closed terminal): every log line also goes
// to standard error, and the window program must neither die of SIGPIPE nor lose the line from its log file.
TEST(RealWindow, KeepsRunningAndLoggingWhenItsStandardErrorHasNoReader) {
  TempDir tmp;
  // Standard error is a pipe nobody will ever read, so what a start that failed said cannot be seen; one that fails
  // because of the pipe fails every time.
  auto unread_pipe = [] {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return -1;
    ::close(err[0]);
    return err[1];
  };
  auto s = start_until_up(tmp.path(), {}, [] { return find_window(1280, 800).has_value(); }, unread_pipe);
  ASSERT_TRUE(s.up) << "no window; the program ended with " << s.ended.value_or(-1) << "; it left:\n"
                    << texts_under(tmp.path());
  std::ifstream in(tmp / "state" / "com.quorbitex.lumivane" / "logs" / "lumivane.log");
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  EXPECT_NE(first.find(" INFO Quorbitex Wi-Fi Manager "), std::string::npos) << first;
  EXPECT_NE(first.find(" started on linux"), std::string::npos) << first;
  s.app->signal(SIGTERM);
  EXPECT_EQ(s.app->wait_exit(k_patience), 0);
}

// ---- the GTK host in a child process -------------------------------------------------------------------------

// Runs the whole application on the GTK host in a forked child with XDG folders under `root`, and `drive` on a
// thread of the child while the GTK main loop runs; the JSON that drive gives comes back from the child.
Json in_child(const std::filesystem::path& root, bool autostart,
              const std::function<Json(platform::GtkHost&, AppState&)>& drive) {
  const auto result_file = root / "result.json";
  std::filesystem::remove(result_file);
  std::fflush(nullptr);  // the child must not print this process's buffered output a second time
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : ServedApp::env_for(root)) ::setenv(k.c_str(), v.c_str(), 1);
    const app::AppContext ctx = app::build_app_context();
    Paths paths;
    paths.data_dir = root / "data" / ctx.identifier;
    paths.log_dir = root / "state" / ctx.identifier / "logs";
    // Xvfb may still be busy with the windows of the test before; give the connection a few tries.
    auto host = platform::GtkHost::create(app::window_setup(ctx), paths.data_dir);
    for (int attempt = 0; !host && attempt < 100; ++attempt) {
      std::this_thread::sleep_for(200ms);
      host = platform::GtkHost::create(app::window_setup(ctx), paths.data_dir);
    }
    if (!host) {
      std::fprintf(stderr, "GtkHost::create: %s\n", host.error().key.c_str());
      ::_exit(3);
    }
    Json out = Json::object();
    {
      rt::Runtime runtime(2, 1);
      AppState app(ctx, paths, runtime, **host);
      app.autostart = autostart;
      Dispatcher d;
      register_all_commands(d);
      if (!app::setup(app)) ::_exit(4);
      (*host)->attach(app::wiring(app, d, nullptr));
      std::thread driver([&] {
        out = drive(**host, app);
        (*host)->quit(0);
      });
      const int code = (*host)->run();
      driver.join();
      // As the program does before it ends: the gateway tasks stop before the state they use goes away.
      portal::stop_gateway_tasks(app);
      out["exit_code"] = code;
      std::ofstream(result_file) << json::dump(out);
      // The program ends here without taking its state apart (its renewal and other timers may still be running
      // on the runtime's threads), and so does the child.
      std::fflush(nullptr);
      ::_exit(0);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::ifstream in(result_file);
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = json::parse(ss.str());
  return parsed ? *parsed : Json(nullptr);
}

// The tray menu that platform/tray.cpp builds has the items in the order the headless recorder reports them, so
// what the shell's tests check through the recorder is what a user sees.
TEST(GtkTray, TheBuiltMenuHasTheRecordersItemsInTheSameOrder) {
  TempDir tmp;
  const auto result_file = tmp / "tray.json";
  const records::TrayTexts texts{"Manager", "Open", "Switch", "Online", "Quit"};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!gtk_init_check(nullptr, nullptr)) ::_exit(3);
    auto tray = platform::Tray::build("lumivane-tray-test", texts, [](std::string_view) {});
    if (!tray) ::_exit(4);
    Json ids = Json::array();
    for (const auto& id : (*tray)->item_ids()) ids.push_back(id);
    std::ofstream(result_file) << json::dump(ids);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::ifstream in(result_file);
  std::stringstream ss;
  ss << in.rdbuf();
  const auto built = json::parse(ss.str());
  ASSERT_TRUE(built) << ss.str();

  platform::Recorder recorder;
  ASSERT_TRUE(recorder.tray_build(texts));
  const Json state = recorder.recorded();
  Json recorded = Json::array();
  for (const auto& item : state["tray"]["items"]) {
    recorded.push_back(item.contains("separator") ? Json("-") : item["id"]);
  }
  EXPECT_EQ(*built, recorded);
  EXPECT_EQ(json::dump(*built), R"(["status","-","open","switch_cashier","-","quit"])");
}

// Evaluates a script on the page from the driver thread.
Result<Json> eval(platform::GtkHost& host, const std::string& script) {
  auto p = std::make_shared<std::promise<Result<Json>>>();
  auto f = p->get_future();
  host.evaluate(script, [p](Result<Json> r) { p->set_value(std::move(r)); });
  if (f.wait_for(k_patience) != std::future_status::ready) return fail("the script did not answer");
  return f.get();
}

// Evaluates until `done` holds for the value, or the time is over; gives the last value.
Json eval_until(platform::GtkHost& host, const std::string& script, const std::function<bool(const Json&)>& done,
                std::chrono::milliseconds within = k_patience) {
  auto deadline = std::chrono::steady_clock::now() + within;
  Json last(nullptr);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = eval(host, script);
    last = r ? *r : Json("error: " + r.error().key);
    if (done(last)) break;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

bool wait_loaded(platform::GtkHost& host) {
  const auto deadline = std::chrono::steady_clock::now() + k_patience;
  while (!host.page_loaded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  return host.page_loaded();
}

// Posts commands through the page's script-message handler, exactly as the front end's bridge does, and keeps
// the answers meant for them (ids from 1000000 up) aside, so the page's own calls go on untouched.
const char* k_probe = R"JS((() => {
  const ipc = window.__lumivane_ipc;
  if (!ipc || !window.webkit || !window.webkit.messageHandlers.ipc) return 'no bridge';
  if (!window.__probe) {
    window.__probe = { answers: {}, events: [] };
    const resolve = ipc.resolve.bind(ipc), event = ipc.event.bind(ipc);
    ipc.resolve = (id, ok, payload) => {
      if (id >= 1000000) window.__probe.answers[id] = { ok, payload };
      else resolve(id, ok, payload);
    };
    ipc.event = (name, payload) => { window.__probe.events.push([name, payload]); event(name, payload); };
    const post = (id, cmd, args) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ id, cmd, args }));
    post(1000001, 'app_window_visible', {});
    post(1000002, 'access_state', {});
    post(1000003, 'no_such_command', {});
    post(1000004, 'window.inner_size', {});
    const texts = { tooltip: 'Manager', open: 'Open', switch_cashier: 'Switch', status: 'Online', quit: 'Quit' };
    post(1000005, 'tray_update', { texts });
    post(1000006, 'tray_update', { texts: { ...texts, status: 'Offline' } });
    post(1000007, 'window.close', {});
    // A message the strict reading refuses (a member given twice) is answered with the reading's complaint.
    window.webkit.messageHandlers.ipc.postMessage('{"id":1000008,"cmd":"app_window_visible","args":{"a":1,"a":2}}');
  }
  return window.__probe;
})())JS";

TEST(GtkHost, TheBridgeAnswersTheGeometryHoldsAndThePageIsSavedAsAScreenshot) {
  TempDir tmp;
  const auto screenshot = std::filesystem::path(LUMIVANE_SCREENSHOT_DIR) / "window.png";
  std::filesystem::create_directories(screenshot.parent_path());
  std::filesystem::remove(screenshot);

  Json r = in_child(tmp.path(), false, [&](platform::GtkHost& host, AppState&) {
    Json out = Json::object();
    out["loaded"] = wait_loaded(host);
    out["probe"] = eval_until(host, k_probe, [](const Json& v) { return v.is_object() && v["answers"].size() == 8; });
    host.emit("probe-event", Json::parse(R"({"n":1})"));
    out["events"] = eval_until(host, "window.__probe.events", [](const Json& v) {
      return v.is_array() && json::dump(v).find("probe-event") != std::string::npos;
    });

    auto g = host.geometry();
    out["first"] = Json{{"visible", g.visible}, {"decorated", g.decorated}, {"width", g.width}, {"height", g.height}};
    host.resize(400, 300);
    for (const auto deadline = std::chrono::steady_clock::now() + k_patience; std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(25ms);
      g = host.geometry();
      if (g.width != 1280) break;
    }
    out["shrunk"] = Json{{"width", g.width}, {"height", g.height}};
    host.resize(1280, 800);
    std::this_thread::sleep_for(300ms);  // the page lays itself out again before the picture

    auto p = std::make_shared<std::promise<Status>>();
    auto f = p->get_future();
    host.save_snapshot(screenshot, [p](Status s) { p->set_value(std::move(s)); });
    auto saved = f.wait_for(k_patience) == std::future_status::ready ? f.get() : Status(fail("no answer"));
    out["snapshot"] = saved ? Json(true) : Json(saved.error().key);
    return out;
  });

  ASSERT_TRUE(r.is_object()) << "the child gave no result";
  EXPECT_EQ(r["exit_code"], 0);
  EXPECT_EQ(r["loaded"], true);
  const Json answers = r["probe"]["answers"];
  // The page's objects come back with their members in any order.
  auto same = [](const Json& got, const char* want) { return SortedJson::parse(json::dump(got)) == SortedJson::parse(want); };
  EXPECT_TRUE(same(answers["1000001"], R"({"ok":true,"payload":true})")) << json::dump(r["probe"]);
  EXPECT_EQ(answers["1000002"]["ok"], true) << json::dump(answers);
  EXPECT_TRUE(same(answers["1000003"], R"({"ok":false,"payload":"Command no_such_command not found"})"));
  EXPECT_TRUE(same(answers["1000004"], R"({"ok":true,"payload":{"width":1280,"height":800}})"));
  // The tray is built and then only relabelled; without a status-notifier host it stays invisible, no error.
  EXPECT_TRUE(same(answers["1000005"], R"({"ok":true,"payload":null})"));
  EXPECT_TRUE(same(answers["1000006"], R"({"ok":true,"payload":null})"));
  // The page's close button: the first close asks the front end and the window stays.
  EXPECT_TRUE(same(answers["1000007"], R"({"ok":true,"payload":null})"));
  EXPECT_TRUE(same(answers["1000008"], R"({"ok":false,"payload":"duplicate field `a`"})")) << json::dump(answers);
  const std::string events = json::dump(r["events"]);
  EXPECT_NE(events.find(R"(["app://first-close",null])"), std::string::npos) << events;
  EXPECT_NE(events.find(R"(["probe-event",{"n":1}])"), std::string::npos) << events;
  EXPECT_EQ(json::dump(r["first"]), R"({"visible":true,"decorated":false,"width":1280,"height":800})");
  EXPECT_EQ(json::dump(r["shrunk"]), R"({"width":960,"height":640})");
  EXPECT_EQ(r["snapshot"], true);
  EXPECT_GT(std::filesystem::file_size(screenshot), 1000u);
}

// ---- printing in the real window ----------------------------------------------------------------------------------

// Runs `fn` on the host's main thread (also while a modal dialog runs its own loop) and gives its value.
template <class T>
T on_main(platform::GtkHost& host, std::function<T()> fn) {
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  host.post_main([p, fn = std::move(fn)] { p->set_value(fn()); });
  if (f.wait_for(k_patience) != std::future_status::ready) return T{};
  return f.get();
}

// The print dialog on the screen, or nullptr. Main thread only.
GtkWidget* shown_print_dialog() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (std::string(G_OBJECT_TYPE_NAME(w)) == "GtkPrintUnixDialog" && gtk_widget_get_visible(w)) found = w;
  }
  g_list_free(tops);
  return found;
}

// Waits for the print dialog and gives the paper it opened on ("W x H mm", margins "M mm"), or "no dialog".
std::string wait_print_dialog(platform::GtkHost& host) {
  const auto deadline = std::chrono::steady_clock::now() + k_patience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string paper = on_main<std::string>(host, [] {
      GtkWidget* dialog = shown_print_dialog();
      if (dialog == nullptr) return std::string();
      GtkPageSetup* setup = nullptr;
      g_object_get(dialog, "page-setup", &setup, nullptr);
      if (setup == nullptr) return std::string("no page setup");
      char text[96];
      std::snprintf(text, sizeof text, "%.0f x %.0f mm, margins %.0f mm", gtk_page_setup_get_paper_width(setup, GTK_UNIT_MM),
                    gtk_page_setup_get_paper_height(setup, GTK_UNIT_MM), gtk_page_setup_get_left_margin(setup, GTK_UNIT_MM));
      g_object_unref(setup);
      return std::string(text);
    });
    if (!paper.empty()) return paper;
    std::this_thread::sleep_for(50ms);
  }
  return "no dialog";
}

// Points the open dialog at GTK's print-to-file printer writing a PDF to `pdf`, all pages or only page `page`
// (counted from 1), waits until that printer is selected and presses Print. false when the printer never came.
bool print_dialog_to_file(platform::GtkHost& host, const std::filesystem::path& pdf, std::optional<int> page = {}) {
  const std::string uri = "file://" + pdf.string();
  on_main<bool>(host, [uri, page] {
    GtkWidget* dialog = shown_print_dialog();
    if (dialog == nullptr) return false;
    GtkPrintSettings* settings = nullptr;
    g_object_get(dialog, "print-settings", &settings, nullptr);
    if (settings == nullptr) settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    if (page) {
      GtkPageRange range{*page - 1, *page - 1};
      gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_RANGES);
      gtk_print_settings_set_page_ranges(settings, &range, 1);
    } else {
      gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
    }
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
    g_object_set(dialog, "print-settings", settings, nullptr);
    g_object_unref(settings);
    return true;
  });
  const auto deadline = std::chrono::steady_clock::now() + k_patience;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool pressed = on_main<bool>(host, [] {
      GtkWidget* dialog = shown_print_dialog();
      if (dialog == nullptr) return false;
      GObject* printer = nullptr;
      g_object_get(dialog, "selected-printer", &printer, nullptr);
      if (printer == nullptr) return false;
      gchar* name = nullptr;
      g_object_get(printer, "name", &name, nullptr);
      const bool ready = name != nullptr && std::string(name) == "Print to File";
      g_free(name);
      g_object_unref(printer);
      if (ready) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      return ready;
    });
    if (pressed) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Posts print_window from the page as the bridge does, with the paper; its answer lands in window.__prints[id].
std::string post_print(int id, const std::string& paper) {
  return R"JS((() => {
    const ipc = window.__lumivane_ipc;
    if (!window.__prints) {
      window.__prints = {};
      const resolve = ipc.resolve.bind(ipc);
      ipc.resolve = (id, ok, payload) => {
        if (id >= 2000000) window.__prints[id] = { ok, payload };
        else resolve(id, ok, payload);
      };
    }
    window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ id: )JS" +
         std::to_string(id) + ", cmd: 'print_window', args: { paper: " + paper + R"JS( } }));
    return true;
  })())JS";
}

// Puts the page into a print mode of its own, as the front end's print views do: on paper only a short slip shows,
// well within one page of the smallest paper below, so every print has exactly one page. Without a print view the
// page has no height on paper (its print style sheet folds the application away), and WebKit counts no pages in a
// standards-mode page of no height: every print of it fails with "Invalid page range".
const char* k_print_mode = R"JS((() => {
  if (!document.getElementById('print-probe')) {
    const style = document.createElement('style');
    style.textContent = '@media print { body > :not(#print-probe) { display: none !important; } ' +
      'html, body { height: auto !important; overflow: visible !important; } }' +
      '#print-probe { display: none; } @media print { #print-probe { display: block; font: 10pt sans-serif; } }';
    document.head.appendChild(style);
    const slip = document.createElement('div');
    slip.id = 'print-probe';
    slip.textContent = 'Wi-Fi voucher ABC-123';
    document.body.appendChild(slip);
  }
  return true;
})())JS";

// The pages of a PDF that GTK's file printer wrote, and the first page's size in millimetres to a tenth
// ("1 page, 57.9 x 72.0 mm"); "no file" when nothing was written.
std::string pdf_pages(const std::filesystem::path& pdf) {
  std::ifstream in(pdf, std::ios::binary);
  if (!in) return "no file";
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Page objects, not the page tree ("/Type /Pages").
  long pages = 0;
  for (auto at = text.find("/Type /Page"); at != std::string::npos; at = text.find("/Type /Page", at + 1)) {
    if (at + 11 >= text.size() || text[at + 11] != 's') ++pages;
  }
  const auto at = text.find("/MediaBox");
  std::smatch box;
  const std::string media = at == std::string::npos ? std::string() : text.substr(at, 80);
  const std::regex numbers(R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])");
  if (!std::regex_search(media, box, numbers)) return std::to_string(pages) + " pages, no page size";
  constexpr double k_mm_per_point = 25.4 / 72.0;
  const double width = (std::stod(box[3]) - std::stod(box[1])) * k_mm_per_point;
  const double height = (std::stod(box[4]) - std::stod(box[2])) * k_mm_per_point;
  char size[64];
  std::snprintf(size, sizeof size, "%.1f x %.1f mm", width, height);
  return std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") + size;
}

// The log lines of a run that mention printing.
std::vector<std::string> print_log_lines(const std::filesystem::path& root) {
  std::ifstream in(root / "state" / "com.quorbitex.lumivane" / "logs" / "lumivane.log");
  const std::regex printing(R"(\bprint)", std::regex::icase);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, printing)) out.push_back(line);
  }
  return out;
}

// WebKitGTK does not take the page's CSS page size: the window's print operation gets the paper the page names,
// so the dialog opens on it and the printed file is of that size. The command answers once the dialog is over,
// cancelled or printed, so the page restores itself without waiting for a click; a print that fails is answered
// with the print system's failure, and logged.
TEST(GtkHost, PrintsOnThePapersSizeAndAnswersWhenTheDialogIsCancelledThePrintIsDoneOrItFailed) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::string paper;        // as the page names it
    std::string dialog;       // the paper the dialog opens on
    std::optional<int> page;  // the one page asked for; none: all pages
    std::string answer;       // print_window's answer
    std::string file;         // what the file printer wrote
  };
  // The papers of a 58 mm and an 80 mm slip measured at 68 mm, and of a report, each printed whole (the file gives
  // its page size in whole points, so 58 x 72 mm reads as 57.9 x 72.0); then the slip's second page, which a
  // one-page document does not have.
  const std::vector<Case> cases = {
      {"slip 58 mm", "{ width_mm: 58, height_mm: 72, margin_mm: 2 }", "58 x 72 mm, margins 2 mm", {},
       R"({"ok":true,"payload":{"dialog_closed":true}})", "1 page, 57.9 x 72.0 mm"},
      {"slip 80 mm", "{ width_mm: 80, height_mm: 74, margin_mm: 3 }", "80 x 74 mm, margins 3 mm", {},
       R"({"ok":true,"payload":{"dialog_closed":true}})", "1 page, 80.1 x 74.1 mm"},
      {"report", "{ width_mm: 210, height_mm: 297, margin_mm: 10 }", "210 x 297 mm, margins 10 mm", {},
       R"({"ok":true,"payload":{"dialog_closed":true}})", "1 page, 209.9 x 297.0 mm"},
      {"page 2 of a slip", "{ width_mm: 58, height_mm: 72, margin_mm: 2 }", "58 x 72 mm, margins 2 mm", 2,
       R"({"ok":false,"payload":"Invalid page range"})", "no file"},
  };
  Json r = in_child(tmp.path(), false, [&](platform::GtkHost& host, AppState& app) {
    Json out = Json::object();
    out["loaded"] = wait_loaded(host);
    // A real administrator, signed in: the front end's own reading of the session keeps it.
    auto first_admin = [](sql::Db& db) -> Status {
      auto id = cashiers::setup_first_admin(db, "Ada", "a password for the print test");
      if (!id) return id.error();
      auto session = cashiers::start_session(db, *id);
      if (!session) return session.error();
      return {};
    };
    const Status signed_in = app.wifi_db->with_lock<Status>(first_admin);
    out["signed_in"] = signed_in ? Json(true) : Json(signed_in.error().key);
    out["print_mode"] = eval_until(host, k_print_mode, [](const Json& v) { return v == true; });
    auto answer_of = [&](int id) {
      return eval_until(host, "(window.__prints || {})[" + std::to_string(id) + "] || null",
                        [](const Json& v) { return v.is_object(); });
    };

    // An A4 sheet, cancelled.
    out["a4_posted"] = eval(host, post_print(2000001, "{ width_mm: 210, height_mm: 297, margin_mm: 10 }")).has_value();
    out["a4_dialog"] = wait_print_dialog(host);
    on_main<bool>(host, [] {
      GtkWidget* dialog = shown_print_dialog();
      if (dialog != nullptr) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      return dialog != nullptr;
    });
    out["a4_answer"] = answer_of(2000001);

    Json printed = Json::array();
    int id = 2000002;
    for (const auto& c : cases) {
      Json one = Json::object();
      const auto pdf = tmp / (std::to_string(id) + ".pdf");
      one["posted"] = eval(host, post_print(id, c.paper)).has_value();
      one["dialog"] = wait_print_dialog(host);
      one["pressed"] = print_dialog_to_file(host, pdf, c.page);
      one["answer"] = answer_of(id);
      one["file"] = pdf_pages(pdf);
      printed.push_back(one);
      ++id;
    }
    out["printed"] = printed;
    return out;
  });
  ASSERT_TRUE(r.is_object()) << "the child gave no result";
  EXPECT_EQ(r["loaded"], true);
  EXPECT_EQ(r["signed_in"], true);
  EXPECT_EQ(r["print_mode"], true);
  EXPECT_EQ(r["a4_dialog"], "210 x 297 mm, margins 10 mm");
  EXPECT_EQ(SortedJson::parse(json::dump(r["a4_answer"])), SortedJson::parse(R"({"ok":true,"payload":{"dialog_closed":true}})"));
  ASSERT_EQ(r["printed"].size(), cases.size()) << json::dump(r);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Json& got = r["printed"][i];
    EXPECT_EQ(got["posted"], true);
    EXPECT_EQ(got["dialog"], cases[i].dialog);
    EXPECT_EQ(got["pressed"], true);
    // The page's objects come back with their members in any order.
    EXPECT_EQ(SortedJson::parse(json::dump(got["answer"])), SortedJson::parse(cases[i].answer)) << json::dump(got);
    EXPECT_EQ(got["file"], cases[i].file);
  }
  // The cancelled dialog and the good prints leave nothing in the log; the failed one leaves one line.
  const auto logged = print_log_lines(tmp.path());
  ASSERT_EQ(logged.size(), 1u) << testing::PrintToString(logged);
  EXPECT_TRUE(logged[0].ends_with(" WARN print failed: Invalid page range")) << logged[0];
}

// ---- printers of a print server of the test's own -------------------------------------------------------------

// A CUPS print server of the test's own: cupsd with its folders under a temporary folder, reached through its
// socket, which GTK's print backend, the page's web process, the program's own job look-up and the lp tools all
// find in CUPS_SERVER (set for this process and its children while the server runs). Its queues print to files
// under the folder through the cups-pdf driver's PPD; "file:" devices need no printer and write nothing outside.
class PrintServer {
 public:
  PrintServer() {
    namespace fs = std::filesystem;
    root_ = tmp_ / "cups";
    for (const char* sub : {"spool", "cache", "state", "log", "out"}) fs::create_directories(root_ / sub);
    // The filters run as the unprivileged user lp and read the spool.
    for (const auto& dir : {tmp_.path(), root_, root_ / "spool", root_ / "cache", root_ / "state", root_ / "log", root_ / "out"}) {
      ::chmod(dir.c_str(), 0755);
    }
    socket_ = root_ / "cups.sock";
    std::ofstream(root_ / "cupsd.conf") << "Listen " << socket_.string() << "\nLogLevel warn\nWebInterface No\n"
                                        << "Browsing No\nDefaultAuthType None\n<Location />\n  Order allow,deny\n"
                                        << "  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n"
                                        << "    Order deny,allow\n  </Limit>\n</Policy>\n";
    std::ofstream(root_ / "cups-files.conf")
        << "ServerRoot " << root_.string() << "\nRequestRoot " << (root_ / "spool").string() << "\nCacheDir "
        << (root_ / "cache").string() << "\nStateDir " << (root_ / "state").string() << "\nTempDir "
        << (root_ / "spool").string() << "\nAccessLog " << (root_ / "log" / "access_log").string() << "\nErrorLog "
        << (root_ / "log" / "error_log").string() << "\nPageLog " << (root_ / "log" / "page_log").string()
        << "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nUser lp\nGroup lp\nFileDevice Yes\n"
        << "Sandboxing Relaxed\n";
    const int err = ::open((root_ / "log" / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    daemon_ = std::make_unique<Program>("/usr/sbin/cupsd",
                                        std::vector<std::string>{"-f", "-c", (root_ / "cupsd.conf").string(), "-s",
                                                                 (root_ / "cups-files.conf").string()},
                                        std::map<std::string, std::string>{}, err);
    if (err >= 0) ::close(err);
    const auto deadline = std::chrono::steady_clock::now() + k_patience;
    while (!(up_ = tool("/usr/bin/lpstat", {"-r"}).find("scheduler is running") != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
      if (daemon_->wait_exit(100ms)) break;
    }
    if (up_) ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  }
  ~PrintServer() {
    ::unsetenv("CUPS_SERVER");
    daemon_->signal(SIGTERM);
    (void)daemon_->wait_exit(k_patience);
  }
  PrintServer(const PrintServer&) = delete;
  PrintServer& operator=(const PrintServer&) = delete;

  bool up() const { return up_; }
  // What it said of itself, for a test that fails.
  std::string logs() const { return texts_under(root_ / "log"); }

  // An lp tool against this server; its standard output.
  std::string tool(const std::string& bin, const std::vector<std::string>& args) const {
    Program p(bin, args, {{"CUPS_SERVER", socket_.string()}});
    std::string out;
    while (auto line = p.read_line(k_patience)) out += *line + "\n";
    (void)p.wait_exit(k_patience);
    return out;
  }
  // A queue that prints to out/<name>.out, or to `device` when given; extra lpadmin arguments after.
  void add_queue(const std::string& name, const std::vector<std::string>& extra = {}, std::string device = {}) const {
    if (device.empty()) device = "file://" + output(name).string();
    std::vector<std::string> args{"-p", name, "-E", "-v", device, "-P", "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd"};
    args.insert(args.end(), extra.begin(), extra.end());
    (void)tool("/usr/sbin/lpadmin", args);
  }
  std::filesystem::path output(const std::string& queue) const { return root_ / "out" / (queue + ".out"); }
  // The queues it has, as lpstat lists them.
  std::string queues() const { return tool("/usr/bin/lpstat", {"-p", "-d"}); }

 private:
  TempDir tmp_;
  std::filesystem::path root_;
  std::filesystem::path socket_;
  std::unique_ptr<Program> daemon_;
  bool up_ = false;
};

// The name of the printer the open print dialog has selected; "" with none selected, "no dialog" without a dialog.
std::string dialog_printer(platform::GtkHost& host) {
  return on_main<std::string>(host, [] {
    GtkWidget* dialog = shown_print_dialog();
    if (dialog == nullptr) return std::string("no dialog");
    GObject* printer = nullptr;
    g_object_get(dialog, "selected-printer", &printer, nullptr);
    if (printer == nullptr) return std::string();
    gchar* name = nullptr;
    g_object_get(printer, "name", &name, nullptr);
    std::string out = name != nullptr ? name : "";
    g_free(name);
    g_object_unref(printer);
    return out;
  });
}

// Waits for the dialog to select `want` (its printers come in one after another) and gives what it selected then,
// or after `within`.
std::string wait_dialog_printer(platform::GtkHost& host, const std::string& want, std::chrono::milliseconds within = 15s) {
  (void)wait_print_dialog(host);
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::string got = dialog_printer(host);
  while (got != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    got = dialog_printer(host);
  }
  return got;
}

// Selects `printer` in the open dialog, as a click in its list does, and presses Print once it is selected.
bool print_dialog_on(platform::GtkHost& host, const std::string& printer) {
  on_main<bool>(host, [printer] {
    GtkWidget* dialog = shown_print_dialog();
    if (dialog == nullptr) return false;
    GtkPrintSettings* settings = nullptr;
    g_object_get(dialog, "print-settings", &settings, nullptr);
    if (settings == nullptr) settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, printer.c_str());
    g_object_set(dialog, "print-settings", settings, nullptr);
    g_object_unref(settings);
    return true;
  });
  if (wait_dialog_printer(host, printer) != printer) return false;
  return on_main<bool>(host, [] {
    GtkWidget* dialog = shown_print_dialog();
    if (dialog != nullptr) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return dialog != nullptr;
  });
}

bool cancel_dialog(platform::GtkHost& host) {
  return on_main<bool>(host, [] {
    GtkWidget* dialog = shown_print_dialog();
    if (dialog != nullptr) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return dialog != nullptr;
  });
}

// A real administrator, signed in: the front end's own reading of the session keeps it.
Json sign_in_admin(AppState& app) {
  auto first_admin = [](sql::Db& db) -> Status {
    // The administrator of an earlier start of the program signs in again.
    auto known = cashiers::list(db);
    if (!known) return known.error();
    auto id = known->empty() ? cashiers::setup_first_admin(db, "Ada", "a password for the print test")
                             : Result<std::string>(known->front().id);
    if (!id) return id.error();
    auto session = cashiers::start_session(db, *id);
    if (!session) return session.error();
    return {};
  };
  const Status signed_in = app.wifi_db->with_lock<Status>(first_admin);
  return signed_in ? Json(true) : Json(signed_in.error().key);
}

constexpr const char* k_slip = "{ width_mm: 58, height_mm: 72, margin_mm: 2 }";
constexpr const char* k_a4 = "{ width_mm: 210, height_mm: 297, margin_mm: 10 }";

Json answer_of(platform::GtkHost& host, int id, std::chrono::milliseconds within = k_patience) {
  return eval_until(host, "(window.__prints || {})[" + std::to_string(id) + "] || null",
                    [](const Json& v) { return v.is_object(); }, within);
}

// A venue with a receipt printer for slips and an office printer for A4: the dialog opens on the printer each kind
// of print went to last, after a restart too; while that printer is gone, on the system default; with no default,
// on the only printer there is.
TEST(GtkHostPrinters, TheDialogOpensOnThePrinterEachKindOfPrintWentToLast) {
  PrintServer cups;
  ASSERT_TRUE(cups.up()) << cups.logs();
  cups.add_queue("Office");
  cups.add_queue("Receipt");
  ASSERT_NE(cups.queues().find("printer Receipt is idle"), std::string::npos) << cups.queues() << cups.logs();
  TempDir tmp;

  Json first = in_child(tmp.path(), false, [&](platform::GtkHost& host, AppState& app) {
    Json out = Json::object();
    out["loaded"] = wait_loaded(host);
    out["signed_in"] = sign_in_admin(app);
    out["print_mode"] = eval_until(host, k_print_mode, [](const Json& v) { return v == true; });
    // Two printers and no default: the first dialog of each kind selects nothing.
    (void)eval(host, post_print(2000001, k_slip));
    out["slip_opened"] = wait_dialog_printer(host, "", 3s);
    out["slip_pressed"] = print_dialog_on(host, "Receipt");
    out["slip_answer"] = answer_of(host, 2000001);
    (void)eval(host, post_print(2000002, k_a4));
    out["a4_opened"] = wait_dialog_printer(host, "", 3s);
    out["a4_pressed"] = print_dialog_on(host, "Office");
    out["a4_answer"] = answer_of(host, 2000002);
    return out;
  });
  ASSERT_TRUE(first.is_object()) << "the child gave no result";
  EXPECT_EQ(first["signed_in"], true);
  EXPECT_EQ(first["slip_opened"], "");
  EXPECT_EQ(first["a4_opened"], "");
  EXPECT_EQ(first["slip_pressed"], true);
  EXPECT_EQ(first["a4_pressed"], true);
  const std::string printed = R"({"ok":true,"payload":{"dialog_closed":true}})";
  EXPECT_EQ(SortedJson::parse(json::dump(first["slip_answer"])), SortedJson::parse(printed)) << json::dump(first);
  EXPECT_EQ(SortedJson::parse(json::dump(first["a4_answer"])), SortedJson::parse(printed)) << json::dump(first);
  // Kept in the configuration folder, not with the data a backup takes.
  std::ifstream kept(tmp / "config" / "com.quorbitex.lumivane" / "printers.json");
  const std::string memory{std::istreambuf_iterator<char>(kept), {}};
  EXPECT_EQ(SortedJson::parse(memory), SortedJson::parse(R"({"a4":"Office","slip":"Receipt"})")) << memory;
  EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "com.quorbitex.lumivane" / "printers.json"));

  // Opens each dialog of a new start of the program and gives the printer it opened on, then cancels it.
  auto opened_on = [&](const std::vector<std::pair<std::string, std::string>>& prints) {
    const Json r = in_child(tmp.path(), false, [&](platform::GtkHost& host, AppState& app) {
      Json opened = Json::array();
      (void)wait_loaded(host);
      (void)sign_in_admin(app);
      (void)eval_until(host, k_print_mode, [](const Json& v) { return v == true; });
      int id = 2000010;
      for (const auto& [paper, want] : prints) {
        (void)eval(host, post_print(id, paper));
        opened.push_back(wait_dialog_printer(host, want));
        cancel_dialog(host);
        (void)answer_of(host, id);
        ++id;
      }
      Json out = Json::object();
      out["opened"] = opened;
      return out;
    });
    return r.is_object() ? r["opened"] : r;
  };
  EXPECT_EQ(json::dump(opened_on({{k_slip, "Receipt"}, {k_a4, "Office"}})), R"(["Receipt","Office"])");

  // The receipt printer is gone and there is no default: the slip's dialog opens on the only printer there is.
  (void)cups.tool("/usr/sbin/lpadmin", {"-x", "Receipt"});
  EXPECT_EQ(json::dump(opened_on({{k_slip, "Office"}})), R"(["Office"])");
  // With a system default, on the default.
  cups.add_queue("Spare");
  (void)cups.tool("/usr/sbin/lpadmin", {"-d", "Spare"});
  EXPECT_EQ(json::dump(opened_on({{k_slip, "Spare"}, {k_a4, "Office"}})), R"(["Spare","Office"])") << cups.queues();
}

// A print handed to a queue that is paused ("paper out"), or whose job the print system stops, fails naming the
// printer and its state, with one log line each; a print that comes out answers as printed, well before the watch
// would give up.
TEST(GtkHostPrinters, APrintThatCannotComeOutFailsNamingThePrinterAndItsState) {
  PrintServer cups;
  ASSERT_TRUE(cups.up()) << cups.logs();
  cups.add_queue("Office");
  cups.add_queue("Receipt");
  (void)cups.tool("/usr/sbin/cupsdisable", {"-r", "Paper out", "Receipt"});
  // Its device cannot be opened: the print system stops the job.
  cups.add_queue("Broken", {}, "file:///nonexistent-folder/broken.out");
  TempDir tmp;
  Json r = in_child(tmp.path(), false, [&](platform::GtkHost& host, AppState& app) {
    Json out = Json::object();
    out["loaded"] = wait_loaded(host);
    out["signed_in"] = sign_in_admin(app);
    out["print_mode"] = eval_until(host, k_print_mode, [](const Json& v) { return v == true; });
    int id = 2000001;
    for (const char* printer : {"Receipt", "Broken", "Office"}) {
      Json one = Json::object();
      (void)eval(host, post_print(id, k_slip));
      (void)wait_print_dialog(host);
      one["pressed"] = print_dialog_on(host, printer);
      const auto pressed_at = std::chrono::steady_clock::now();
      one["answer"] = answer_of(host, id);
      one["secs"] = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - pressed_at).count();
      out[printer] = one;
      ++id;
    }
    return out;
  });
  ASSERT_TRUE(r.is_object()) << "the child gave no result";
  EXPECT_EQ(r["signed_in"], true);
  auto problem = [&](const char* printer) -> Json {
    const Json& a = r[printer]["answer"];
    if (!a.is_object() || a["ok"] != false || !a["payload"].is_string()) return a;
    const std::string key = a["payload"].get<std::string>();
    const std::string prefix = "print.not_printed ";
    if (key.rfind(prefix, 0) != 0) return a;
    auto j = json::parse(key.substr(prefix.size()));
    return j ? *j : a;
  };
  const Json paused = problem("Receipt");
  EXPECT_EQ(paused["printer"], "Receipt") << json::dump(r);
  EXPECT_EQ(paused["state"], "paused") << json::dump(r);
  EXPECT_EQ(paused["message"], "Paper out") << json::dump(r);
  const Json stopped = problem("Broken");
  EXPECT_EQ(stopped["printer"], "Broken") << json::dump(r) << cups.logs();
  EXPECT_EQ(stopped["state"], "job_stopped") << json::dump(r) << cups.logs();
  EXPECT_EQ(SortedJson::parse(json::dump(r["Office"]["answer"])),
            SortedJson::parse(R"({"ok":true,"payload":{"dialog_closed":true}})"))
      << json::dump(r);
  EXPECT_LT(r["Office"]["secs"].get<int>(), 15) << "a print that came out waited for the whole watch";
  EXPECT_GT(std::filesystem::file_size(cups.output("Office")), 1000u);
  const auto logged = print_log_lines(tmp.path());
  ASSERT_EQ(logged.size(), 2u) << testing::PrintToString(logged);
  EXPECT_TRUE(logged[0].ends_with(" WARN print did not come out on Receipt (paused): Paper out")) << logged[0];
  EXPECT_NE(logged[1].find(" WARN print did not come out on Broken (job_stopped)"), std::string::npos) << logged[1];
}

// The report printed through WebKit onto A4: enough rows for three pages and more, each page read back as text.
// Every page carries the table's header row and at least one row, no row is cut between two pages, and a row's
// date and time stand on one line.
TEST(GtkHostPrinters, APrintedReportHasTheHeaderRowOnEveryPageAndCutsNoRow) {
  TempDir tmp;
  // A saved gateway connection (one that answers nothing) lets the page open the desk's screens.
  const auto data = tmp / "data" / "com.quorbitex.lumivane";
  std::filesystem::create_directories(data);
  std::ofstream(data / "connection.json")
      << R"({"address":"127.0.0.1:9","username":"admin","fingerprint":")" << std::string(64, 'a') << R"("})";
  constexpr int k_rows = 64;
  const auto pdf = tmp / "report.pdf";
  Json r = in_child(tmp.path(), false, [&](platform::GtkHost& host, AppState& app) {
    Json out = Json::object();
    out["loaded"] = wait_loaded(host);
    out["signed_in"] = sign_in_admin(app);
    // Today's sales: every member name long enough to wrap in its cell, each row marked at both ends of it.
    auto sales = [](sql::Db& db) -> Status {
      const auto now = std::time(nullptr);
      std::string batch = "INSERT INTO wifi_plans (id, name, price_minor, created_at, updated_at) VALUES "
                          "('p1', 'Day pass 24 h', 1299999999, 0, 0);";
      for (int i = 0; i < k_rows; ++i) {
        char row[16];
        std::snprintf(row, sizeof row, "%03d", i);
        const std::string name = std::string("A") + row + (i % 2 ? " Ayşe Yılmaz-Okonkwo Fernández" : " Jean-Philippe van den Berg-Håkansson") + " Z" + row;
        batch += "INSERT INTO members (id, username, password_hash, full_name, created_at, updated_at) VALUES ('m" +
                 std::string(row) + "', 'member" + row + "', 'x', '" + name + "', 0, 0);";
        batch += "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, member_id, payment_method_id, amount_minor, created_at) "
                 "VALUES ('l" + std::string(row) + "', 'sale', NULL, 'p1', 'm" + row + "', 'cash', 1299999999, " +
                 std::to_string(now - i) + ");";
      }
      return db.exec(batch);
    };
    const Status made = app.wifi_db->with_lock<Status>(sales);
    out["sales"] = made ? Json(true) : Json(made.error().key);
    // The page reads the session and the connection again, then opens the reports.
    (void)eval(host, "location.reload(), true");
    out["reports"] = eval_until(host, R"JS((() => {
      const direct = document.querySelector('[data-nav="reports"]');
      if (direct) { direct.click(); return 'clicked'; }
      const more = document.querySelector('[data-nav="more"]');
      if (more) more.click();
      const inSheet = document.querySelector('.rail-sheet [data-nav="reports"]');
      if (inSheet) { inSheet.click(); return 'clicked'; }
      return 'waiting';
    })())JS", [](const Json& v) { return v == "clicked"; });
    out["rows"] = eval_until(host, "document.querySelectorAll('.report-rows-table tbody tr').length",
                             [](const Json& v) { return v == k_rows; });
    out["print"] = eval(host, R"JS((() => {
      const button = [...document.querySelectorAll('.report-rows button')].find((b) => b.textContent.trim() === 'Print');
      if (!button) return false;
      button.click();
      return true;
    })())JS").value_or(Json("error"));
    out["dialog"] = wait_print_dialog(host);
    out["pressed"] = print_dialog_to_file(host, pdf);
    // The print is over when the button is no longer busy.
    out["done"] = eval_until(host, R"JS((() => {
      const button = [...document.querySelectorAll('.report-rows button')].find((b) => b.textContent.trim() === 'Print');
      return !!button && !button.disabled && button.getAttribute('aria-busy') !== 'true';
    })())JS", [](const Json& v) { return v == true; });
    return out;
  });
  ASSERT_TRUE(r.is_object()) << "the child gave no result";
  ASSERT_EQ(r["sales"], true) << json::dump(r);
  ASSERT_EQ(r["rows"], k_rows) << json::dump(r);
  ASSERT_EQ(r["print"], true) << json::dump(r);
  EXPECT_EQ(r["dialog"], "210 x 297 mm, margins 10 mm");
  ASSERT_EQ(r["pressed"], true);

  const std::string info = output_of({"/usr/bin/pdfinfo", pdf.string()});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) << info << json::dump(r);
  const int pages = std::stoi(m[1]);
  EXPECT_GE(pages, 3) << info;
  // The header row ("Payment Method" wraps onto a second line under "Payment").
  const std::regex header(R"(Payment\s*\n\s*Date\s+Type\s+Package\s+Full name\s+Price\s*\n\s*Method)");
  const std::regex row_start(R"(A(\d{3}) )"), row_end(R"(Z(\d{3}))");
  // A date and its time on one line, as the language writes them ("Dec 19, 2026, 7:49 AM").
  const std::regex date_time(R"([A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}\S{0,3}\s?[AP]M)");
  std::map<int, int> start_page, end_page;
  for (int page = 1; page <= pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::string text =
        output_of({"/usr/bin/pdftotext", "-layout", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"});
    EXPECT_TRUE(std::regex_search(text, header)) << text;
    int starts = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), row_start), end; it != end; ++it, ++starts) {
      start_page[std::stoi((*it)[1])] = page;
    }
    for (std::sregex_iterator it(text.begin(), text.end(), row_end), end; it != end; ++it) end_page[std::stoi((*it)[1])] = page;
    EXPECT_GT(starts, 0) << "a page without a row:\n" << text;
    const auto dates = std::distance(std::sregex_iterator(text.begin(), text.end(), date_time), std::sregex_iterator());
    EXPECT_EQ(dates, starts) << text;
  }
  ASSERT_EQ(start_page.size(), static_cast<std::size_t>(k_rows));
  for (const auto& [row, page] : start_page) {
    EXPECT_EQ(end_page[row], page) << "row " << row << " is cut between pages " << page << " and " << end_page[row];
  }
}

TEST(GtkHost, ThePagesLocalStorageSurvivesARestart) {
  TempDir tmp;
  const std::string value = "kept-" + std::to_string(std::random_device{}());
  Json first = in_child(tmp.path(), false, [&](platform::GtkHost& host, AppState&) {
    Json out = Json::object();
    out["loaded"] = wait_loaded(host);
    out["set"] = eval_until(host, "localStorage.setItem('lumivane-probe', '" + value + "'), localStorage.getItem('lumivane-probe')",
                            [&](const Json& v) { return v == Json(value); });
    return out;
  });
  ASSERT_EQ(first["set"], Json(value)) << json::dump(first);

  Json second = in_child(tmp.path(), false, [&](platform::GtkHost& host, AppState&) {
    Json out = Json::object();
    out["loaded"] = wait_loaded(host);
    out["got"] = eval_until(host, "localStorage.getItem('lumivane-probe')", [&](const Json& v) { return v == Json(value); });
    return out;
  });
  EXPECT_EQ(second["got"], Json(value)) << json::dump(second);
}

TEST(GtkHost, AnAutostartLeavesTheWindowHiddenWhileThePageLoads) {
  TempDir tmp;
  Json r = in_child(tmp.path(), true, [&](platform::GtkHost& host, AppState& app) {
    Json out = Json::object();
    out["loaded"] = wait_loaded(host);
    out["visible"] = host.geometry().visible;
    out["tracked"] = app.background && app.background->window_visible.load();
    return out;
  });
  EXPECT_EQ(r["loaded"], true);
  EXPECT_EQ(r["visible"], false);
  EXPECT_EQ(r["tracked"], false);
}

}  // namespace
