// GTK 3 and WebKitGTK 4.1.
#include "platform/gtk_host.hpp"

#include <atomic>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/csp.hpp"
#include "platform/dialogs.hpp"
#include "platform/gtk_printers.hpp"
#include "platform/open_link.hpp"
#include "platform/paths.hpp"
#include "platform/printer_memory.hpp"
#include "platform/tray.hpp"

namespace platform {

namespace {
constexpr const char* k_scheme = "lumivane";
constexpr const char* k_origin = "lumivane://localhost/";
}  // namespace

struct GtkHost::Impl {
  std::thread::id main_thread;
  WindowSetup ctx;
  Wiring wiring;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::unique_ptr<Tray> tray;
  WindowEvents* events = nullptr;  // main thread only
  std::atomic<bool> loaded{false};
  std::optional<std::string> theme;
  std::optional<std::filesystem::path> config_dir;  // the printers each kind of print went to

  std::mutex quit_m;
  bool quitting = false;
  bool looping = false;
  int exit_code = 0;
  std::atomic<bool> finished{false};  // the main loop has ended

  bool on_main() const { return std::this_thread::get_id() == main_thread; }
};

namespace {

using Impl = GtkHost::Impl;

// ---- the main thread ----------------------------------------------------------------------------------------

// Runs fn from an idle source of the main context, which only the main thread iterates. (g_main_context_invoke
// would run fn on the calling thread whenever that thread can acquire the context, which it can before the main
// loop starts.) It needs nothing of the host, so a worker thread may call it while the host is being taken apart.
void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs fn on the main thread: at once when called there, otherwise through post_to_main.
void invoke(Impl& im, std::function<void()> fn) {
  if (im.on_main()) {
    fn();
    return;
  }
  post_to_main(std::move(fn));
}

// Runs fn on the main thread and waits for its value. Once the main loop has ended nothing runs there any more:
// a call that did not start by then gives up with R's default (for Status: success) instead of waiting forever.
template <class F>
auto on_main_wait(Impl& im, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (im.on_main()) return fn();
  struct Call {
    std::mutex m;
    bool started = false;
    bool abandoned = false;
  };
  auto call = std::make_shared<Call>();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto fut = task->get_future();
  invoke(im, [task, call] {
    {
      std::lock_guard lock(call->m);
      if (call->abandoned) return;
      call->started = true;
    }
    (*task)();
  });
  while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!im.finished.load()) continue;
    std::lock_guard lock(call->m);
    if (!call->started) {
      call->abandoned = true;
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
  }
  return fut.get();
}

// ---- the page ----------------------------------------------------------------------------------------------------

void run_script(Impl& im, std::string script) {
  if (im.view == nullptr) return;
  webkit_web_view_evaluate_javascript(im.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The page's pending call `id` gets its answer. The JSON is written into the script as it is: JSON is valid
// JavaScript, so the value arrives as a plain value and nothing in it is executed.
void resolve(Impl& im, const Json& id, const Result<Json>& reply) {
  std::string script = "window.__lumivane_ipc && window.__lumivane_ipc.resolve(" + json::dump(id) + ", " +
                       (reply ? "true, " + json::dump(*reply) : "false, " + json::dump(Json(reply.error().key))) + ")";
  run_script(im, std::move(script));
}

bool window_visible(Impl& im) { return im.window != nullptr && gtk_widget_get_visible(im.window); }

bool window_minimised(Impl& im) {
  if (im.window == nullptr) return false;
  GdkWindow* gdk = gtk_widget_get_window(im.window);
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// The page's own window operations; answered on the main thread.
Result<Json> window_op(Impl& im, const std::string& op, const Json& args) {
  GtkWindow* w = im.window ? GTK_WINDOW(im.window) : nullptr;
  if (op == "window.close") {
    if (w) gtk_window_close(w);  // the close request goes through the shell like any other
    return Json(nullptr);
  }
  if (op == "window.minimize") {
    if (w) gtk_window_iconify(w);
    return Json(nullptr);
  }
  if (op == "window.toggle_maximize") {
    if (w) {
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
    }
    return Json(nullptr);
  }
  if (op == "window.start_dragging") {
    if (w) {
      // The page asks while its mouse button is down on the drag strip: the move starts from the pointer.
      GdkDisplay* display = gtk_widget_get_display(im.window);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      gint x = 0, y = 0;
      if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    }
    return Json(nullptr);
  }
  if (op == "window.set_theme") {
    const Json* t = args.is_object() && args.contains("theme") ? &args["theme"] : nullptr;
    if (t == nullptr || t->is_null()) {
      im.theme.reset();
    } else if (t->is_string() && (*t == "light" || *t == "dark")) {
      im.theme = t->get<std::string>();
    } else {
      return fail("invalid args `theme` for command `window.set_theme`: expected \"light\", \"dark\" or null");
    }
    // Dialogs and menus follow the page's light or dark look.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", im.theme == "dark" ? TRUE : FALSE,
                 nullptr);
    return Json(nullptr);
  }
  if (op == "window.is_maximized") return Json(w != nullptr && gtk_window_is_maximized(w));
  if (op == "window.is_minimized") return Json(window_minimised(im));
  if (op == "window.is_visible") return Json(window_visible(im));
  if (op == "window.is_focused") return Json(w != nullptr && gtk_window_is_active(w));
  if (op == "window.inner_size") {
    gint width = 0, height = 0;
    if (w) gtk_window_get_size(w, &width, &height);
    Json j = Json::object();
    j["width"] = width;
    j["height"] = height;
    return j;
  }
  if (op == "window.scale_factor") return Json(im.window ? gtk_widget_get_scale_factor(im.window) : 1);
  if (op == "window.theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return Json(im.theme.value_or(dark ? "dark" : "light"));
  }
  return fail(not_found_text(op));
}

// A message from the page: the JSON text {"id": n, "cmd": "name", "args": {...}}.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  Impl& im = *static_cast<Impl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  if (text == nullptr) return;
  auto message = json::parse(text);
  // A message the strict reading refuses (a member given twice) still gets its answer, the reading's complaint, as
  // the headless host answers such a body: the page's call is waiting for it. Its id is read leniently.
  std::optional<std::string> unreadable;
  if (!message) {
    unreadable = message.error().key;
    message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  }
  g_free(text);
  if (!message->is_object()) return;
  const Json id = message->contains("id") ? (*message)["id"] : Json(nullptr);
  if (!id.is_number_integer()) return;  // nobody waits for an answer without an id
  if (unreadable) {
    resolve(im, id, fail(*unreadable));
    return;
  }
  if (!message->contains("cmd") || !(*message)["cmd"].is_string()) {
    resolve(im, id, fail("the message names no command"));
    return;
  }
  const std::string cmd = (*message)["cmd"].get<std::string>();
  Json args = message->contains("args") ? (*message)["args"] : Json::object();
  if (cmd.rfind("window.", 0) == 0) {
    resolve(im, id, window_op(im, cmd, args));
    return;
  }
  if (!im.wiring.invoke) {
    resolve(im, id, fail(not_found_text(cmd)));
    return;
  }
  Impl* imp = &im;
  const bool started = im.wiring.invoke(cmd, std::move(args), [imp, id](Result<Json> r) {
    // Answers of asynchronous commands arrive on the runtime; the page is reached on the main thread only.
    invoke(*imp, [imp, id, r = std::move(r)] { resolve(*imp, id, r); });
  });
  if (!started) resolve(im, id, fail(not_found_text(cmd)));
}

// lumivane://localhost/<path>: the embedded files, the page with its content-security policy.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  Impl& im = *static_cast<Impl*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Asset> file;
  if (uri.rfind(k_origin, 0) == 0 && im.wiring.asset) file = im.wiring.asset(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = file->body.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(file->body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (path == "/index.html") {
    soup_message_headers_append(headers, "Content-Security-Policy", page_csp(im.wiring.csp, file->csp_hashes).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The window shows the application's own page only: anything else the page tries to open is refused (outside
// links go through open_link, which hands them to the browser).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (uri == nullptr || std::string_view(uri).rfind(k_origin, 0) != 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(data)->loaded = true;
}

// ---- window events ---------------------------------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Impl& im = *static_cast<Impl*>(data);
  const bool proceed = im.events == nullptr || im.events->close_requested();
  return proceed ? FALSE : TRUE;  // TRUE keeps the window
}

void on_destroy(GtkWidget*, gpointer data) {
  Impl& im = *static_cast<Impl*>(data);
  im.window = nullptr;
  im.view = nullptr;
  // The one window is gone: the program ends, as after app_quit.
  std::lock_guard lock(im.quit_m);
  if (!im.quitting) im.exit_code = 0;
  im.quitting = true;
  if (im.looping) gtk_main_quit();
}

void changed(Impl& im) {
  if (im.events) im.events->window_changed();
}

gboolean on_state_event(GtkWidget*, GdkEventWindowState*, gpointer data) {
  changed(*static_cast<Impl*>(data));
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  changed(*static_cast<Impl*>(data));
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  changed(*static_cast<Impl*>(data));
  return FALSE;
}

}  // namespace

GtkHost::GtkHost() : impl_(std::make_unique<Impl>()) {}

GtkHost::~GtkHost() {
  if (!impl_) return;
  impl_->tray.reset();
  if (impl_->window != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
  if (impl_->content != nullptr) g_object_unref(impl_->content);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

Result<std::unique_ptr<GtkHost>> GtkHost::create(const WindowSetup& ctx,
                                                   const std::optional<std::filesystem::path>& data_dir) {
  g_set_prgname(ctx.package_name.c_str());  // the window's class, as desktops group and name it
  g_set_application_name(ctx.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  std::unique_ptr<GtkHost> host(new GtkHost());
  Impl& im = *host->impl_;
  im.main_thread = std::this_thread::get_id();
  im.ctx = ctx;
  im.config_dir = platform::config_dir(ctx.identifier);

  // The page's storage persists under the data folder (without one, start-up fails anyway).
  WebKitWebsiteDataManager* data;
  if (data_dir) {
    const auto web = *data_dir / "webview";
    data = webkit_website_data_manager_new("base-data-directory", web.c_str(), "base-cache-directory",
                                           (web / "cache").c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  im.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(im.context, k_scheme, on_scheme_request, &im, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(im.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);

  im.content = webkit_user_content_manager_new();
  g_signal_connect(im.content, "script-message-received::ipc", G_CALLBACK(on_script_message), &im);
  webkit_user_content_manager_register_script_message_handler(im.content, "ipc");

  im.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", im.context, "user-content-manager",
                                         im.content, nullptr));
  g_signal_connect(im.view, "decide-policy", G_CALLBACK(on_decide_policy), &im);
  g_signal_connect(im.view, "load-changed", G_CALLBACK(on_load_changed), &im);

  const auto& wc = ctx.window;
  im.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(im.window);
  gtk_window_set_title(w, wc.title.c_str());
  gtk_window_set_role(w, wc.label.c_str());
  gtk_window_set_decorated(w, wc.decorations ? TRUE : FALSE);
  gtk_window_set_default_size(w, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(im.window), GTK_WIDGET(im.view));
  gtk_widget_show(GTK_WIDGET(im.view));  // the window itself stays hidden until the shell shows it
  g_signal_connect(im.window, "delete-event", G_CALLBACK(on_delete), &im);
  g_signal_connect(im.window, "destroy", G_CALLBACK(on_destroy), &im);
  g_signal_connect(im.window, "window-state-event", G_CALLBACK(on_state_event), &im);
  g_signal_connect(im.window, "configure-event", G_CALLBACK(on_configure), &im);
  g_signal_connect(im.window, "focus-in-event", G_CALLBACK(on_focus_in), &im);
  return host;
}

void GtkHost::attach(Wiring wiring) { impl_->wiring = std::move(wiring); }

int GtkHost::run() {
  Impl& im = *impl_;
  if (im.view != nullptr) webkit_web_view_load_uri(im.view, (std::string(k_origin) + im.ctx.window.page).c_str());
  {
    std::lock_guard lock(im.quit_m);
    if (im.quitting) {
      im.finished = true;
      return im.exit_code;
    }
    im.looping = true;
  }
  gtk_main();
  im.finished = true;
  std::lock_guard lock(im.quit_m);
  im.looping = false;
  return im.exit_code;
}

void GtkHost::emit(std::string_view event, const Json& payload) {
  std::string script = "window.__lumivane_ipc && window.__lumivane_ipc.event(" + json::dump(Json(std::string(event))) +
                       ", " + json::dump(payload) + ")";
  Impl* im = impl_.get();
  invoke(*im, [im, script = std::move(script)]() mutable { run_script(*im, std::move(script)); });
}

void GtkHost::post_main(std::function<void()> fn) { invoke(*impl_, std::move(fn)); }

void GtkHost::quit(int code) {
  Impl* im = impl_.get();
  {
    std::lock_guard lock(im->quit_m);
    if (!im->quitting) im->exit_code = code;
    im->quitting = true;
  }
  invoke(*im, [im] {
    std::lock_guard lock(im->quit_m);
    if (im->looping) gtk_main_quit();
  });
}

void GtkHost::set_window_events(WindowEvents* events) {
  Impl& im = *impl_;
  on_main_wait(im, [&im, events] { im.events = events; });
}

void GtkHost::show_window() {
  Impl& im = *impl_;
  on_main_wait(im, [&im] {
    if (im.window == nullptr) return;
    GtkWindow* w = GTK_WINDOW(im.window);
    gtk_window_deiconify(w);
    gtk_widget_show(im.window);
    gtk_window_present(w);
  });
}

Status GtkHost::hide_window() {
  Impl& im = *impl_;
  return on_main_wait(im, [&im]() -> Status {
    if (im.window != nullptr) gtk_widget_hide(im.window);
    return {};
  });
}

WindowState GtkHost::window_state() {
  Impl& im = *impl_;
  return on_main_wait(im, [&im] {
    WindowState s;
    s.exists = im.window != nullptr;
    s.shown = window_visible(im);
    s.minimised = window_minimised(im);
    return s;
  });
}

void GtkHost::file_dialog(FileDialog request, DialogDone done) {
  Impl* im = impl_.get();
  invoke(*im, [im, request = std::move(request), done = std::move(done)]() mutable {
    GtkWindow* parent = window_visible(*im) ? GTK_WINDOW(im->window) : nullptr;
    show_file_dialog(parent, request, std::move(done));
  });
}

namespace {

// The page setup of the paper the page asked for: A4 by its standard name (printers know it), any other size as a
// custom paper, portrait, with the page's margins on every edge.
GtkPageSetup* page_setup_for(const Paper& paper) {
  GtkPaperSize* size = nullptr;
  if (paper.width_mm == 210 && paper.height_mm == 297) {
    size = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  } else {
    const std::string dims = std::to_string(paper.width_mm) + "x" + std::to_string(paper.height_mm) + "mm";
    const std::string shown = std::to_string(paper.width_mm) + " \u00d7 " + std::to_string(paper.height_mm) + " mm";
    size = gtk_paper_size_new_custom(("lumivane_" + dims).c_str(), shown.c_str(), paper.width_mm, paper.height_mm,
                                     GTK_UNIT_MM);
  }
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_paper_size(setup, size);
  const auto margin = static_cast<gdouble>(paper.margin_mm);
  gtk_page_setup_set_top_margin(setup, margin, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, margin, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, margin, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, margin, GTK_UNIT_MM);
  gtk_paper_size_free(size);
  return setup;
}

// How long the window keeps looking at the printer after the handover, and how often.
constexpr auto k_watch_for = std::chrono::seconds(20);
constexpr guint k_watch_every_ms = 1000;
// How long a printer list may take before the dialog opens without it (a print system that never answers).
constexpr auto k_list_limit = std::chrono::milliseconds(3000);

// One print from its dialog to its end. The page is answered once: when the dialog is cancelled; when the print
// operation failed; or, once the job is handed over, when the printer it went to has printed it, shows that it
// will not (paused, refusing jobs, the job stopped or aborted: the print counts as failed), or after a while of
// showing nothing wrong. A print to a file (GTK's own printer) is over at the handover.
struct PrintRun {
  Impl* host = nullptr;
  std::optional<Paper> paper;
  std::optional<std::string> kind;  // slip or A4, for the printer of that kind
  PrintDone done;
  WebKitPrintOperation* operation = nullptr;
  std::optional<std::string> failure;
  bool dialog_over = false;
  bool cancelled = false;
  bool finished = false;
  std::vector<PrinterInfo> printers;  // as listed before the dialog opened
  std::string printer;                // the one the dialog printed to
  std::time_t handed_at = 0;
  std::chrono::steady_clock::time_point watch_since;

  PrinterMemory memory() const { return PrinterMemory(host->config_dir); }

  void answer(Result<bool> outcome) {
    PrintDone d = std::move(done);
    if (operation != nullptr) {
      // A late signal of this operation must not reach a run that is gone.
      g_signal_handlers_disconnect_by_data(operation, this);
      g_object_unref(operation);
    }
    delete this;
    d(std::move(outcome));
  }

  void finish_if_over();
  void watch();
  void judge(const std::optional<PrinterInfo>& info, JobState job);
};

// Looks at the printer once: its state in GTK's list, then its job in CUPS (off the main thread).
void PrintRun::watch() {
  list_printers(k_list_limit, [this](std::vector<PrinterInfo> list) {
    std::optional<PrinterInfo> info;
    for (auto& p : list) {
      if (p.name == printer) info = std::move(p);
    }
    if (info && info->is_virtual) {
      answer(true);
      return;
    }
    if (auto problem = print_problem(printer, info, JobState::unknown)) {
      answer(fail(print_problem_key(*problem)));
      return;
    }
    // The job's state comes back through the main context alone, so a host taken apart meanwhile is never read.
    std::thread([this, info, name = printer, since = handed_at] {
      const JobState job = newest_job_state(name, since);
      post_to_main([this, info, job] { judge(info, job); });
    }).detach();
  });
}

void PrintRun::judge(const std::optional<PrinterInfo>& info, JobState job) {
  if (auto problem = print_problem(printer, info, job)) {
    answer(fail(print_problem_key(*problem)));
    return;
  }
  // Printed; or no job of ours in a queue with nothing waiting (a printer outside CUPS took it at once).
  const bool out = job == JobState::completed || (job == JobState::unknown && info && info->jobs == 0);
  if (out || std::chrono::steady_clock::now() - watch_since >= k_watch_for) {
    answer(true);
    return;
  }
  g_timeout_add(k_watch_every_ms, [](gpointer data) -> gboolean {
    static_cast<PrintRun*>(data)->watch();
    return G_SOURCE_REMOVE;
  }, this);
}

void PrintRun::finish_if_over() {
  if (!dialog_over || !finished) return;
  if (failure) {
    answer(fail(*failure));
    return;
  }
  if (cancelled || printer.empty()) {
    answer(true);
    return;
  }
  // A print to a file is over at the handover, and is no printer to open on next time.
  for (const auto& p : printers) {
    if (p.name == printer && p.is_virtual) {
      answer(true);
      return;
    }
  }
  // The dialog opens on this printer the next time a print of this kind is made. Not being able to keep it
  // costs only that: the print itself went out.
  if (kind) (void)memory().remember(*kind, printer);
  watch_since = std::chrono::steady_clock::now();
  watch();
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* run = static_cast<PrintRun*>(data);
  run->failure = error != nullptr && error->message != nullptr ? std::string(error->message) : "printing failed";
}

void on_print_finished(WebKitPrintOperation*, gpointer data) {
  auto* run = static_cast<PrintRun*>(data);
  run->finished = true;
  run->finish_if_over();
}

// Runs on the main loop's next turn; the dialog is modal and runs its own loop until the user answers it.
gboolean run_print_dialog(gpointer data) {
  auto* run = static_cast<PrintRun*>(data);
  Impl* host = run->host;
  if (host->view == nullptr) {
    run->answer(fail("the window is gone"));
    return G_SOURCE_REMOVE;
  }
  run->operation = webkit_print_operation_new(host->view);
  // The web view lays the page out on the operation's paper, not on the page's own page rule.
  if (run->paper) {
    GtkPageSetup* setup = page_setup_for(*run->paper);
    webkit_print_operation_set_page_setup(run->operation, setup);
    g_object_unref(setup);
  }
  // The dialog opens on the printer this kind of print went to last, while it is there.
  const auto remembered = run->kind ? run->memory().printer_for(*run->kind) : std::nullopt;
  if (const auto chosen = printer_to_preselect(run->printers, remembered)) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, chosen->c_str());
    webkit_print_operation_set_print_settings(run->operation, settings);
    g_object_unref(settings);
  }
  g_signal_connect(run->operation, "failed", G_CALLBACK(on_print_failed), run);
  g_signal_connect(run->operation, "finished", G_CALLBACK(on_print_finished), run);
  GtkWindow* parent = window_visible(*host) ? GTK_WINDOW(host->window) : nullptr;
  const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(run->operation, parent);
  run->dialog_over = true;
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    // Nothing prints and "finished" never comes.
    run->cancelled = true;
    run->finished = true;
  } else {
    GtkPrintSettings* used = webkit_print_operation_get_print_settings(run->operation);
    const char* name = used != nullptr ? gtk_print_settings_get_printer(used) : nullptr;
    run->printer = name != nullptr ? name : "";
    run->handed_at = std::time(nullptr) - 1;  // CUPS keeps whole seconds
  }
  run->finish_if_over();
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkHost::print(std::optional<Paper> paper, PrintDone done) {
  Impl* im = impl_.get();
  invoke(*im, [im, paper, done = std::move(done)]() mutable {
    if (im->view == nullptr) {
      done(fail("the window is gone"));
      return;
    }
    auto* run = new PrintRun;
    run->host = im;
    run->paper = paper;
    run->kind = print_kind(paper);
    run->done = std::move(done);
    // The printers first, to know which of them the dialog should open on.
    list_printers(k_list_limit, [run](std::vector<PrinterInfo> list) {
      run->printers = std::move(list);
      g_idle_add(run_print_dialog, run);
    });
  });
}

Status GtkHost::open_url(const std::string& url) { return open_in_browser(url); }

namespace {

// Asks the desktop's file manager over the session bus to show the file selected (FileManager1.ShowItems with
// the file's URI as one list element). false when there is no bus, no such service, or it refused.
bool show_item_in_file_manager(const std::filesystem::path& file) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    g_free(uri);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  constexpr int k_timeout_ms = 2000;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, k_timeout_ms, nullptr, &error);
  const bool shown = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
  g_free(uri);
  return shown;
}

}  // namespace

// The file selected in the desktop's file manager; without one that answers on the bus, its folder opened.
Status GtkHost::reveal(const std::filesystem::path& file) {
  if (show_item_in_file_manager(file)) return {};
  return reveal_in_file_manager(file);
}

Status GtkHost::tray_build(const TrayTexts& texts) {
  Impl& im = *impl_;
  return on_main_wait(im, [&im, &texts]() -> Status {
    Impl* imp = &im;
    auto tray = Tray::build(im.ctx.identifier, texts, [imp](std::string_view id) {
      if (imp->events) imp->events->tray_item(id);
    });
    if (!tray) return tray.error();
    im.tray = std::move(*tray);
    return {};
  });
}

void GtkHost::tray_set_texts(const TrayTexts& texts) {
  Impl& im = *impl_;
  on_main_wait(im, [&im, &texts] {
    if (im.tray) im.tray->set_texts(texts);
  });
}

GtkHost::Geometry GtkHost::geometry() {
  Impl& im = *impl_;
  return on_main_wait(im, [&im] {
    Geometry g;
    if (im.window == nullptr) return g;
    GtkWindow* w = GTK_WINDOW(im.window);
    g.exists = true;
    g.visible = window_visible(im);
    g.decorated = gtk_window_get_decorated(w);
    gtk_window_get_size(w, &g.width, &g.height);
    return g;
  });
}

void GtkHost::resize(int width, int height) {
  Impl& im = *impl_;
  on_main_wait(im, [&im, width, height] {
    if (im.window) gtk_window_resize(GTK_WINDOW(im.window), width, height);
  });
}

bool GtkHost::page_loaded() { return impl_->loaded.load(); }

void GtkHost::evaluate(const std::string& script, std::function<void(Result<Json>)> done) {
  Impl* im = impl_.get();
  invoke(*im, [im, script, done = std::move(done)]() mutable {
    if (im->view == nullptr) {
      done(fail("the window is gone"));
      return;
    }
    auto* heap = new std::function<void(Result<Json>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        im->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void(Result<Json>)>> cb(static_cast<std::function<void(Result<Json>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value == nullptr) {
            std::string why = error ? error->message : "the script failed";
            if (error) g_error_free(error);
            (*cb)(fail(why));
            return;
          }
          Json out(nullptr);
          if (!jsc_value_is_undefined(value)) {
            gchar* text = jsc_value_to_json(value, 0);
            if (text != nullptr) {
              auto parsed = json::parse(text);
              if (parsed) out = std::move(*parsed);
              g_free(text);
            }
          }
          g_object_unref(value);
          (*cb)(std::move(out));
        },
        heap);
  });
}

void GtkHost::save_snapshot(const std::filesystem::path& png, StatusDone done) {
  Impl* im = impl_.get();
  invoke(*im, [im, png, done = std::move(done)]() mutable {
    if (im->view == nullptr) {
      done(fail("the window is gone"));
      return;
    }
    struct Call {
      std::filesystem::path png;
      StatusDone done;
    };
    webkit_web_view_get_snapshot(
        im->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (surface == nullptr) {
            std::string why = error ? error->message : "no snapshot";
            if (error) g_error_free(error);
            call->done(fail(why));
            return;
          }
          const cairo_status_t st = cairo_surface_write_to_png(surface, call->png.c_str());
          cairo_surface_destroy(surface);
          call->done(st == CAIRO_STATUS_SUCCESS ? Status{} : Status(fail(cairo_status_to_string(st))));
        },
        new Call{png, std::move(done)});
  });
}

}  // namespace platform
