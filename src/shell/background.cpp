// Window, tray and background mode.
#include "shell/background.hpp"

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "diag/log.hpp"
#include "records/tray.hpp"
#include "wifi/db.hpp"

namespace shell {

namespace {

// A flag's value: exactly "1" is true, "0" or any other text false; a missing row or a failed read the default.
bool read_flag(sql::Db& db, const char* key, bool fallback) {
  auto v = db::kv_get(db, key);
  if (!v || !*v) return fallback;
  return **v == "1";
}

struct Flags {
  bool show_after_update = false;
  bool close_to_tray = true;
  bool background_told = false;
  bool autostart_defaulted = true;  // a database that cannot be locked leaves the entry alone
};

// The exchange returns the previous value, so the event goes out only on a change. Without a
// BackgroundState there is nothing to compare with, and old is set to the opposite so that the
// event is always sent.
void set_visible(AppState& app, bool visible) {
  const bool old = app.background ? app.background->window_visible.exchange(visible) : !visible;
  if (old != visible) app.host.emit("app://visibility", Json(visible));
}

bool computed_visibility(AppState& app) {
  const auto w = app.host.window_state();
  if (!w.exists) return true;
  return w.shown && !w.minimised;
}

}  // namespace

BackgroundState::BackgroundState(AppState& app, std::optional<platform::Autostart> entry, bool to_tray, bool told,
                                 bool visible)
    : autostart(std::move(entry)), close_to_tray(to_tray), background_told(told), window_visible(visible), app_(app) {}

// The host was given a plain pointer to this object in init_shell, so it has to be detached before
// the object goes.
BackgroundState::~BackgroundState() { app_.host.set_window_events(nullptr); }

// True lets the window close, which happens only after app_quit has set quitting. Otherwise the
// close is turned into something else: with close_to_tray on, the window hides, or the first time
// the front end gets an event and the window stays until app_hide; with it off, the user is asked
// about quitting.
bool BackgroundState::close_requested() {
  if (quitting.load()) return true;
  if (close_to_tray.load()) {
    if (background_told.load()) {
      (void)hide_window(app_);
    } else {
      app_.host.emit("app://first-close", Json(nullptr));
    }
  } else {
    request_quit(app_);
  }
  return false;
}

void BackgroundState::window_changed() { set_visible(app_, computed_visibility(app_)); }

void BackgroundState::tray_item(std::string_view id) {
  if (id == "open") {
    show_window(app_);
  } else if (id == "switch_cashier") {
    show_window(app_);
    app_.host.emit("app://switch-cashier", Json(nullptr));
  } else if (id == "quit") {
    request_quit(app_);
  }
}

void init_shell(AppState& app) {
  init_shell(app, platform::Autostart::for_this_program(app.ctx.identifier, app.ctx.product_name));
}

void init_shell(AppState& app, std::optional<platform::Autostart> autostart) {
  Flags flags;
  if (app.wifi_db) {
    auto read = [](sql::Db& db) -> Result<Flags> {
      Flags f;
      f.show_after_update = read_flag(db, k_show_after_update, false);
      // A failed reset leaves "1", so the next start shows the window as well.
      if (f.show_after_update) (void)db::kv_set(db, k_show_after_update, "0");
      f.close_to_tray = read_flag(db, k_close_to_tray, true);
      f.background_told = read_flag(db, k_background_told, false);
      // The fallback here is false, unlike the member's default: a missing row means that no
      // default was applied yet, so the entry becomes due.
      f.autostart_defaulted = read_flag(db, k_autostart_defaulted, false);
      return f;
    };
    auto got = app.wifi_db->with_lock<Result<Flags>>(read);
    if (got) flags = *got;
  }

  // Starts hidden only for an autostart launch without the after-update flag; an autostart launch
  // with that flag at "1" still shows the window.
  const bool hidden = !flags.show_after_update && app.autostart;
  app.background = std::make_unique<BackgroundState>(app, std::move(autostart), flags.close_to_tray,
                                                     flags.background_told, !hidden);
  // Due only when an entry exists; apply_autostart_default relies on this when it dereferences
  // bg.autostart. The object has to be in place before show_window, which records visibility in
  // it.
  app.background->autostart_default_due = !flags.autostart_defaulted && app.background->autostart.has_value();
  app.host.set_window_events(app.background.get());
  if (!hidden) show_window(app);
}

// The exchange lets just one run proceed, and choice_lock keeps it apart from app_background_set.
// The flag is stored only after enable() succeeded, so a failed attempt is due again at the next
// start.
rt::Task<void> apply_autostart_default(AppState& app) {
  if (!app.background || !app.wifi_db) co_return;
  BackgroundState& bg = *app.background;
  if (!bg.autostart_default_due.exchange(false)) co_return;
  auto held = co_await bg.choice_lock.lock();
  // Read again: a choice made since start-up (app_background_set stores the flag) stands. A failed read leaves
  // the entry alone.
  auto stored = co_await app.wifi_db->run([](sql::Db& db) { return db::kv_get(db, k_autostart_defaulted); });
  if (!stored || (*stored && **stored == "1")) co_return;
  const platform::Autostart* entry = &*bg.autostart;
  Status added = co_await rt::run_on(app.runtime.blocking(), [entry]() -> Status { return entry->enable(); });
  if (!added) {
    diag::warn("could not add the session autostart entry: " + added.error().key);
    co_return;
  }
  (void)co_await app.wifi_db->run([](sql::Db& db) -> Status {
    auto r = db::kv_set(db, k_autostart_defaulted, "1");
    if (!r) return r.error();
    return {};
  });
}

void start_autostart_default(AppState& app) {
  if (app.background && app.background->autostart_default_due.load()) {
    app.runtime.spawn(apply_autostart_default(app), "autostart default");
  }
}

void show_window(AppState& app) {
  if (!app.host.window_state().exists) return;
  app.host.show_window();
  set_visible(app, true);
}

// No window counts as success and sends no event. Visibility is changed only after the host has
// hidden the window, so a failure leaves it as it was.
Status hide_window(AppState& app) {
  if (!app.host.window_state().exists) return {};
  if (auto ok = app.host.hide_window(); !ok) return ok;
  set_visible(app, false);
  return {};
}

// Does not end the program: it brings the window up and passes the request to the front end. The
// quit itself comes from app_quit.
void request_quit(AppState& app) {
  show_window(app);
  app.host.emit("app://quit-requested", Json(nullptr));
}

// Reading also repairs: the state is taken fresh from the host, and a difference from the recorded
// value is stored and sent as an event.
bool window_visible(AppState& app) {
  const bool visible = computed_visibility(app);
  set_visible(app, visible);
  return visible;
}

Json background_get(AppState& app) {
  bool autostart = false;
  bool to_tray = true;
  if (app.background) {
    if (app.background->autostart) autostart = app.background->autostart->enabled().value_or(false);
    to_tray = app.background->close_to_tray.load();
  }
  Json j = Json::object();
  j["autostart"] = autostart;
  j["close_to_tray"] = to_tray;
  return j;
}

// tray_m is held throughout, so two calls cannot both build. After the first success only the
// texts are replaced. A returned failure leaves both flags unset and a later call tries again,
// while an exception sets tray_broken and each later call fails at once.
Status tray_build(AppState& app, const platform::TrayTexts& texts) {
  if (!app.background) return fail("tray_unavailable");
  BackgroundState& bg = *app.background;
  std::lock_guard lock(bg.tray_m);
  if (bg.tray_broken) return fail("tray_unavailable");
  if (bg.tray_built) {
    app.host.tray_set_texts(texts);
    return {};
  }
  try {
    if (auto ok = app.host.tray_build(texts); !ok) return ok;
  } catch (...) {
    bg.tray_broken = true;
    throw;
  }
  bg.tray_built = true;
  return {};
}

namespace {

Reply app_background_get(AppState& app, const Args&) {
  if (auto ok = access::require_signed_in(); !ok) return ok.error();
  return background_get(app);
}

rt::Task<Reply> app_background_set(AppState& app, const Args& args) {
  auto autostart = args.boolean("autostart");
  if (!autostart) co_return autostart.error();
  auto to_tray = args.boolean("closeToTray");
  if (!to_tray) co_return to_tray.error();
  if (auto ok = access::require_permission(records::Permission::settings); !ok) co_return ok.error();
  if (!app.background || !app.wifi_db) co_return fail("database unavailable");
  BackgroundState& bg = *app.background;
  auto held = co_await bg.choice_lock.lock();

  // The entry first: when it cannot be changed, nothing else is.
  const bool want = *autostart;
  const std::optional<platform::Autostart>* entry = &bg.autostart;
  Status changed = co_await rt::run_on(app.runtime.blocking(), [entry, want]() -> Status {
    if (!*entry) return fail("autostart_failed");
    const auto& a = **entry;
    auto current = a.enabled();
    // With an unknown state and want true, on becomes false, differs from want, and enable() is
    // called.
    const bool on = current ? *current : !want;  // unknown: always attempt the change
    if (on == want) return {};
    auto ok = want ? a.enable() : a.disable();
    if (!ok) {
      diag::warn("could not change the session autostart entry: " + ok.error().key);
      return fail("autostart_failed");
    }
    return {};
  });
  if (!changed) co_return changed.error();

  bg.close_to_tray.exchange(*to_tray);
  const bool stored_to_tray = *to_tray;
  Status stored = co_await app.wifi_db->run([stored_to_tray](sql::Db& db) -> Status {
    // An explicit choice, on or off, counts as the default having been dealt with, so
    // apply_autostart_default will not add the entry again after the user turned it off.
    if (auto r = db::kv_set(db, k_autostart_defaulted, "1"); !r) return r.error();
    if (auto r = db::kv_set(db, k_close_to_tray, stored_to_tray ? "1" : "0"); !r) return r.error();
    return {};
  });
  if (!stored) co_return stored.error();
  co_return co_await rt::run_on(app.runtime.blocking(), [&app] { return background_get(app); });
}

rt::Task<Reply> app_hide(AppState& app, const Args&) {
  if (!app.background) co_return fail("database unavailable");
  // The exchange makes only the first call write to the database. From then on close_requested
  // hides the window directly instead of sending the first-close event.
  if (!app.background->background_told.exchange(true) && app.wifi_db) {
    // Telling the user is remembered; a failure to store it is not worth an error.
    try {
      (void)co_await app.wifi_db->run([](sql::Db& db) -> Status {
        if (auto r = db::kv_set(db, k_background_told, "1"); !r) return r.error();
        return {};
      });
    } catch (...) {
    }
  }
  if (auto ok = hide_window(app); !ok) co_return ok.error();
  co_return Json(nullptr);
}

Reply app_quit(AppState& app, const Args&) {
  if (auto ok = access::require_permission(records::Permission::settings); !ok) return ok.error();
  // Set before the host quits, so that a close request arriving during the shutdown is let through
  // by close_requested instead of hiding the window.
  if (app.background) app.background->quitting.store(true);
  app.host.quit(0);
  return Json(nullptr);
}

Reply app_window_visible(AppState& app, const Args&) { return Json(window_visible(app)); }

Reply tray_update(AppState& app, const Args& args) {
  const Json* v = args.find("texts");
  if (v == nullptr) return args.missing("texts");
  auto texts = records::read_tray_texts(*v);
  if (!texts) return args.invalid("texts", texts.error().key);
  if (auto ok = tray_build(app, *texts); !ok) return ok.error();
  return Json(nullptr);
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_sync("app_background_get", app_background_get);
  d.add_async("app_background_set", app_background_set);
  d.add_async("app_hide", app_hide);
  d.add_sync("app_quit", app_quit);
  d.add_sync("app_window_visible", app_window_visible);
  d.add_sync("tray_update", tray_update);
}

}  // namespace shell
