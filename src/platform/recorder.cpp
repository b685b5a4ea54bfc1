// The headless screen side: state under one mutex, the shell's listener called after the lock is released.
#include "platform/recorder.hpp"

namespace platform {

namespace {

const char* kind_word(FileDialog::Kind k) {
  switch (k) {
    case FileDialog::Kind::save:
      return "save";
    case FileDialog::Kind::open:
      return "open";
    case FileDialog::Kind::folder:
      return "folder";
  }
  return "save";
}

Json tray_json(const TrayTexts& t) {
  auto item = [](const char* id, const std::string& text, bool enabled) {
    Json j = Json::object();
    j["id"] = id;
    j["text"] = text;
    j["enabled"] = enabled;
    return j;
  };
  Json separator = Json::object();
  separator["separator"] = true;
  Json items = Json::array();
  items.push_back(item("status", t.status, false));
  items.push_back(separator);
  items.push_back(item("open", t.open, true));
  items.push_back(item("switch_cashier", t.switch_cashier, true));
  items.push_back(separator);
  items.push_back(item("quit", t.quit, true));
  Json j = Json::object();
  j["tooltip"] = t.tooltip;
  j["items"] = std::move(items);
  return j;
}

}  // namespace

void Recorder::set_window_events(WindowEvents* events) {
  std::lock_guard lock(m_);
  events_ = events;
}

void Recorder::show_window() {
  std::lock_guard lock(m_);
  window_ops_.push_back("show");
  if (!window_.exists) return;
  window_.shown = true;
  window_.minimised = false;
}

Status Recorder::hide_window() {
  std::lock_guard lock(m_);
  window_ops_.push_back("hide");
  if (window_.exists) window_.shown = false;
  return {};
}

WindowState Recorder::window_state() const {
  std::lock_guard lock(m_);
  return window_;
}

void Recorder::push_dialog_answer(std::optional<std::string> answer) {
  std::lock_guard lock(m_);
  answers_.push_back(std::move(answer));
}

Result<DialogAnswer> Recorder::file_dialog(const FileDialog& request) {
  std::lock_guard lock(m_);
  Json d = Json::object();
  d["kind"] = kind_word(request.kind);
  d["title"] = request.title;
  d["suggested_name"] = request.suggested_name;
  Json filters = Json::array();
  for (const auto& f : request.filters) {
    Json fj = Json::object();
    fj["name"] = f.name;
    fj["extensions"] = f.extensions;
    filters.push_back(std::move(fj));
  }
  d["filters"] = std::move(filters);
  dialogs_.push_back(std::move(d));
  DialogAnswer a;
  if (answers_.empty()) return a;
  auto next = std::move(answers_.front());
  answers_.pop_front();
  if (next) {
    if (!next->empty() && next->front() == '/') {
      a.path = std::filesystem::path(*next);
    } else {
      a.uri = *next;
    }
  }
  return a;
}

Result<bool> Recorder::print(const std::optional<Paper>& paper) {
  std::lock_guard lock(m_);
  if (!window_.exists) return fail("the window is gone");
  ++prints_;
  if (paper) {
    Json p = Json::object();
    p["width_mm"] = paper->width_mm;
    p["height_mm"] = paper->height_mm;
    p["margin_mm"] = paper->margin_mm;
    print_papers_.push_back(std::move(p));
  } else {
    print_papers_.push_back(nullptr);
  }
  return false;
}

Status Recorder::open_url(const std::string& url) {
  std::lock_guard lock(m_);
  links_.push_back(url);
  return {};
}

Status Recorder::reveal(const std::filesystem::path& file) {
  std::lock_guard lock(m_);
  revealed_.push_back(file.string());
  return {};
}

Status Recorder::tray_build(const TrayTexts& texts) {
  std::lock_guard lock(m_);
  tray_ = texts;
  ++tray_builds_;
  return {};
}

void Recorder::tray_set_texts(const TrayTexts& texts) {
  std::lock_guard lock(m_);
  if (!tray_) return;
  tray_ = texts;
  ++tray_text_updates_;
}

bool Recorder::close() {
  WindowEvents* events;
  {
    std::lock_guard lock(m_);
    if (!window_.exists) return false;
    events = events_;
  }
  const bool proceed = events == nullptr || events->close_requested();
  if (!proceed) return false;
  std::lock_guard lock(m_);
  window_ = WindowState{false, false, false};
  return true;
}

Result<bool> Recorder::window_manager(std::string_view action) {
  if (action == "close") return close();
  WindowEvents* events;
  {
    std::lock_guard lock(m_);
    if (action == "minimise") {
      window_.minimised = true;
    } else if (action == "show") {
      window_.shown = true;
      window_.minimised = false;
    } else if (action == "hide") {
      window_.shown = false;
    } else {
      return fail("unknown window action `" + std::string(action) + "`");
    }
    events = events_;
  }
  if (events) events->window_changed();
  return false;
}

Result<Json> Recorder::window_op(std::string_view op, const Json& args, bool& closed) {
  closed = false;
  if (op == "window.close") {
    {
      std::lock_guard lock(m_);
      window_ops_.push_back("close");
    }
    closed = close();
    return Json(nullptr);
  }
  WindowEvents* events = nullptr;
  Json answer(nullptr);
  {
    std::lock_guard lock(m_);
    if (op == "window.minimize") {
      window_ops_.push_back("minimize");
      window_.minimised = true;
      events = events_;
    } else if (op == "window.toggle_maximize") {
      window_ops_.push_back("toggle_maximize");
      maximised_ = !maximised_;
      events = events_;
    } else if (op == "window.start_dragging") {
      window_ops_.push_back("start_dragging");
    } else if (op == "window.set_theme") {
      const Json* t = args.is_object() && args.contains("theme") ? &args["theme"] : nullptr;
      if (t == nullptr || t->is_null()) {
        theme_.reset();
      } else if (t->is_string() && (*t == "light" || *t == "dark")) {
        theme_ = t->get<std::string>();
      } else {
        return fail("invalid args `theme` for command `window.set_theme`: expected \"light\", \"dark\" or null");
      }
      window_ops_.push_back("set_theme");
    } else if (op == "window.is_maximized") {
      answer = maximised_;
    } else if (op == "window.is_minimized") {
      answer = window_.minimised;
    } else if (op == "window.is_visible") {
      answer = window_.exists && window_.shown;
    } else if (op == "window.is_focused") {
      answer = window_.exists && window_.shown && !window_.minimised;
    } else if (op == "window.inner_size") {
      answer = Json::object();
      answer["width"] = maximised_ ? 1920 : 1280;
      answer["height"] = maximised_ ? 1080 : 800;
    } else if (op == "window.scale_factor") {
      answer = 1.0;
    } else if (op == "window.theme") {
      answer = theme_.value_or("light");
    } else {
      return fail("Command " + std::string(op) + " not found");
    }
  }
  if (events) events->window_changed();
  return answer;
}

void Recorder::relaunch(const std::vector<std::string>& argv) {
  std::lock_guard lock(m_);
  Json a = Json::array();
  for (const auto& arg : argv) a.push_back(arg);
  relaunched_.push_back(std::move(a));
}

Json Recorder::recorded() const {
  std::lock_guard lock(m_);
  Json j = Json::object();
  j["links"] = links_;
  j["revealed"] = revealed_;
  j["prints"] = prints_;
  j["print_papers"] = print_papers_;
  j["dialogs"] = dialogs_;
  if (tray_) {
    Json t = tray_json(*tray_);
    t["builds"] = tray_builds_;
    t["text_updates"] = tray_text_updates_;
    j["tray"] = std::move(t);
  } else {
    j["tray"] = nullptr;
  }
  Json w = Json::object();
  w["exists"] = window_.exists;
  w["shown"] = window_.shown;
  w["minimised"] = window_.minimised;
  w["maximised"] = maximised_;
  w["theme"] = theme_ ? Json(*theme_) : Json(nullptr);
  j["window"] = std::move(w);
  j["window_ops"] = window_ops_;
  j["relaunched"] = relaunched_;
  return j;
}

}  // namespace platform
