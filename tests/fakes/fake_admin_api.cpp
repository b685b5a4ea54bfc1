// The fake gateway's administration API: configuration revisions, apply, confirm, rollback, status, power.
#include "fakes/fake_admin_api.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "fakes/fake_gateway.hpp"
#include "fakes/admin_connlog.hpp"

namespace fakes {

namespace {

using nlohmann::json;

json error(const std::string& word) { return json{{"error", word}}; }

// The revision named in the query; none when absent or not a whole number.
std::optional<std::int64_t> revision_of(const httplib::Request& req) {
  if (!req.has_param("revision")) return std::nullopt;
  const auto text = req.get_param_value("revision");
  // Eighteen digits always fit a signed 64-bit number, so strtoll below cannot overflow. Signs and
  // spaces are refused as well.
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::strtoll(text.c_str(), nullptr, 10);
}

// The problems a document declares about itself, or an empty list.
json problems_of(const json& document) {
  if (!document.is_object()) return json::array({{{"message", "The configuration must be an object."}}});
  auto it = document.find("invalid");
  if (it == document.end()) return json::array();
  // A non-empty list is passed on as it stands. With any other value, even false or an empty list,
  // the member's presence alone refuses the document with the general message below.
  if (it->is_array() && !it->empty()) return *it;
  return json::array({{{"message", "The configuration is not valid."}}});
}

}  // namespace

void reply(httplib::Response& res, int status, const nlohmann::json& body) {
  FakeGateway::reply_json(res, status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string lower(std::string text) {
  // Taken as unsigned char because tolower is undefined for negative values, which bytes above 127
  // would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The routes registered here capture `this`, so the object must stay where it is for as long as
// the gateway can call them.
FakeAdminApi::FakeAdminApi(FakeGateway& gateway, std::function<json()> default_current)
    : gateway_(gateway), default_current_(std::move(default_current)), factory_password_(FAKE_GATEWAY_FACTORY_PASSWORD) {
  install();
}

std::string FakeAdminApi::factory_password() const {
  std::lock_guard lock(m_);
  return factory_password_;
}

// Needs m_ held. Without a document of its own it asks default_current_ on each call, still under
// m_, so that function must not call back into this object.
json FakeAdminApi::current_locked() const { return current_ ? *current_ : default_current_(); }

// Needs m_ held. Brings the state up to the test clock: a change applied at 0 with 60 seconds to
// confirm still waits at 59999 and is dropped at 60000. The handlers that deal with a pending
// change call this first, so they never act on an expired one.
void FakeAdminApi::tick_locked() {
  if (pending_ && clock_ms_ >= deadline_ms_) {
    pending_.reset();
    // The rollback takes a new revision, so a client still holding the old number gets a 409 on
    // its next write or apply.
    ++revision_;
    ++rollbacks_;
  }
  // Only a restart sets this time. After a stop, a shutdown or set_down(true) it is empty, and the
  // clock alone does not bring the gateway back.
  if (up_at_ms_ && clock_ms_ >= *up_at_ms_) {
    up_at_ms_.reset();
    down_ = false;
  }
}

int FakeAdminApi::seconds_left_locked() const {
  const auto left = deadline_ms_ - clock_ms_;
  // Rounded up, so 0 appears only once the deadline is reached: 59001 ms left reads as 60 seconds
  // and 1 ms as 1. It is meaningful only while a change is pending, since deadline_ms_ keeps its
  // old value afterwards.
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void FakeAdminApi::set_current(std::optional<json> current) {
  std::lock_guard lock(m_);
  current_ = std::move(current);
  pending_.reset();
  written_.reset();
}

void FakeAdminApi::load(const json& fixture) {
  if (!fixture.is_object()) return;
  std::lock_guard lock(m_);
  // Handled before "pending", because it clears any waiting change; in the other order a fixture
  // with both members would lose its pending document.
  if (auto it = fixture.find("current"); it != fixture.end()) {
    current_ = it->is_null() ? std::nullopt : std::optional<json>(*it);
    pending_.reset();
    written_.reset();
  }
  if (auto it = fixture.find("pending"); it != fixture.end()) {
    if (it->is_null()) {
      pending_.reset();
    } else {
      pending_ = *it;
      applied_revision_ = revision_;
      // The time to confirm runs from the clock's present reading, as if the change had just been
      // applied.
      deadline_ms_ = clock_ms_ + confirm_seconds_ * 1000LL;
    }
  }
  if (auto it = fixture.find("revision"); it != fixture.end() && it->is_number_integer()) {
    revision_ = it->get<std::int64_t>();
    // A pending change follows the new number, so a confirm that names the fixture's revision is
    // accepted.
    if (pending_) applied_revision_ = revision_;
  }
  if (auto it = fixture.find("confirm_seconds"); it != fixture.end() && it->is_number_integer()) {
    confirm_seconds_ = it->get<int>();
    // Only a change that came with this same fixture gets the new time; one that was already
    // waiting keeps its deadline.
    if (pending_ && fixture.contains("pending")) deadline_ms_ = clock_ms_ + confirm_seconds_ * 1000LL;
  }
  // Merges member by member, so status facts that the fixture leaves out keep their values.
  if (auto it = fixture.find("status"); it != fixture.end() && it->is_object()) status_.update(*it);
  if (auto it = fixture.find("must_change_password"); it != fixture.end() && it->is_boolean()) {
    must_change_password_ = it->get<bool>();
  }
  if (auto it = fixture.find("factory_password"); it != fixture.end() && it->is_string()) {
    factory_password_ = it->get<std::string>();
  }
  if (auto it = fixture.find("down_ms"); it != fixture.end() && it->is_number_integer()) {
    down_ms_ = it->get<std::int64_t>();
  }
  if (auto it = fixture.find("log"); it != fixture.end() && it->is_array()) {
    log_lines_.clear();
    for (const auto& line : *it) {
      if (line.is_string()) log_lines_.push_back(line.get<std::string>());
    }
  }
}

json FakeAdminApi::state() const {
  // Read before m_ is taken, so the gateway is not called with this lock held.
  const auto [username, password] = gateway_.credentials();
  std::lock_guard lock(m_);
  return json{{"current", current_locked()},
              {"pending", pending_ ? *pending_ : json(nullptr)},
              {"written", written_ ? *written_ : json(nullptr)},
              {"revision", revision_},
              {"clock_ms", clock_ms_},
              {"deadline_ms", pending_ ? json(deadline_ms_) : json(nullptr)},
              {"down", down_},
              {"rollbacks", rollbacks_},
              {"confirms", confirms_},
              {"applies", applies_},
              {"username", username},
              {"password", password}};
}

void FakeAdminApi::advance(std::int64_t ms) {
  std::lock_guard lock(m_);
  // A negative step counts as 0, so the clock never runs backwards.
  clock_ms_ += std::max<std::int64_t>(ms, 0);
  tick_locked();
}

void FakeAdminApi::set_down(bool down) {
  std::lock_guard lock(m_);
  down_ = down;
  // Cancels a restart's planned return, which would otherwise undo set_down(true) at a later tick.
  up_at_ms_.reset();
}

bool FakeAdminApi::down() const {
  std::lock_guard lock(m_);
  return down_;
}

void FakeAdminApi::set_no_answer(const std::string& path, int times) {
  std::lock_guard lock(m_);
  if (times == 0) {
    no_answer_.erase(path);
  } else {
    no_answer_[path] = times;
  }
}

void FakeAdminApi::stop_after_apply(bool on) {
  std::lock_guard lock(m_);
  stop_after_apply_ = on;
}

bool FakeAdminApi::swallow(const httplib::Request& req) {
  // Control paths do not start with "/api/", so a test can still reach them to bring a silent
  // gateway back.
  if (req.path.rfind("/api/", 0) != 0) return false;
  std::lock_guard lock(m_);
  tick_locked();
  // Returns before the per-path count, so requests made while the gateway is down do not use it
  // up.
  if (down_) return true;
  auto it = no_answer_.find(req.path);
  if (it == no_answer_.end()) return false;
  // A count of 2 swallows two requests and is erased on the second. A negative count fails the
  // first test, is never lowered and so lasts until it is cleared.
  if (it->second > 0 && --it->second == 0) no_answer_.erase(it);
  return true;
}

void FakeAdminApi::no_answer(httplib::Response& res) {
  // A content provider that gives up closes the connection before the body: the client has no whole answer.
  res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink&) { return false; });
}

// A document moves from written_ (PUT) to pending_ (apply) to current_ (confirm). Writing and
// rolling back raise the revision, while applying and confirming do not: from 1, a write gives 2,
// apply and confirm keep 2, and a rollback instead of the confirm gives 3.
void FakeAdminApi::install() {
  using Req = httplib::Request;
  using Res = httplib::Response;
  install_connlog_routes(gateway_);
  gateway_.route("GET", "/api/config", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    tick_locked();
    json out{{"current", current_locked()}, {"revision", revision_}};
    if (pending_) out["pending"] = *pending_;
    reply(res, 200, out);
  });
  gateway_.route("PUT", "/api/config", [this](const Req& req, Res& res) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which has to be tested
    // before any other use.
    auto document = json::parse(req.body, nullptr, false);
    if (document.is_discarded()) return reply(res, 422, json::array({{{"message", "The body is not JSON."}}}));
    const auto wanted = revision_of(req);
    std::lock_guard lock(m_);
    tick_locked();
    // A missing or unreadable revision is treated like an outdated one. This comes before the
    // object test, so an outdated write gets 409 whatever JSON it carries.
    if (!wanted || *wanted != revision_) return reply(res, 409, {{"error", "revision_mismatch"}, {"revision", revision_}});
    // Only the shape is checked here. A document with "invalid" is stored and takes a new
    // revision, and is refused when it is applied.
    if (!document.is_object()) return reply(res, 422, problems_of(document));
    written_ = std::move(document);
    ++revision_;
    reply(res, 200, {{"revision", revision_}});
  });
  gateway_.route("POST", "/api/apply", [this](const Req& req, Res& res) {
    const auto wanted = revision_of(req);
    std::lock_guard lock(m_);
    tick_locked();
    if (!wanted || *wanted != revision_) return reply(res, 409, {{"error", "revision_mismatch"}, {"revision", revision_}});
    if (!written_) return reply(res, 422, json::array({{{"message", "Nothing has been written to apply."}}}));
    // A refusal leaves written_ in place, and the next write replaces it.
    if (auto problems = problems_of(*written_); !problems.empty()) return reply(res, 422, problems);
    // Also takes the place of a change that is still waiting, and the deadline starts afresh. The
    // reset that follows is needed because an optional stays filled after its value is moved out.
    pending_ = std::move(*written_);
    written_.reset();
    // Kept apart from revision_, which a later write can raise while this change waits. After an
    // apply at 2 and a write that gives 3, confirm still expects 2.
    applied_revision_ = revision_;
    deadline_ms_ = clock_ms_ + confirm_seconds_ * 1000LL;
    ++applies_;
    if (stop_after_apply_) {
      // Works for one apply only. This request has already passed swallow, so its own answer still
      // goes out and the silence starts with the next one.
      stop_after_apply_ = false;
      down_ = true;
    }
    reply(res, 200, {{"revision", revision_}, {"confirm_seconds_remaining", confirm_seconds_}});
  });
  gateway_.route("POST", "/api/confirm", [this](const Req& req, Res& res) {
    const auto wanted = revision_of(req);
    std::lock_guard lock(m_);
    tick_locked();
    if (!pending_) return reply(res, 409, error("nothing_pending"));
    // The revision is optional here, but one that is given and does not read as a number is
    // refused like a wrong one.
    if (req.has_param("revision") && (!wanted || *wanted != applied_revision_)) {
      return reply(res, 409, {{"error", "revision_mismatch"}, {"revision", applied_revision_}});
    }
    current_ = std::move(*pending_);
    pending_.reset();
    ++confirms_;
    reply(res, 200, {{"revision", revision_}});
  });
  gateway_.route("POST", "/api/rollback", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    tick_locked();
    if (!pending_) return reply(res, 409, error("nothing_pending"));
    pending_.reset();
    ++revision_;
    ++rollbacks_;
    reply(res, 200, {{"revision", revision_}});
  });
  gateway_.route("POST", "/api/config/discard", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    written_.reset();
    reply(res, 200, json::object());
  });
  gateway_.route("GET", "/api/status", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    tick_locked();
    // The copy takes the computed members, so status_ keeps only the fixture's facts and a "state"
    // in the fixture never shows.
    json out = status_;
    out["state"] = pending_ ? "awaiting_confirm" : "running";
    if (pending_) out["confirm_seconds_remaining"] = seconds_left_locked();
    reply(res, 200, out);
  });
  gateway_.route("GET", "/api/auth/session", [this](const Req&, Res& res) {
    const auto username = gateway_.credentials().first;
    std::lock_guard lock(m_);
    reply(res, 200, {{"username", username}, {"must_change_password", must_change_password_}});
  });
  gateway_.route("POST", "/api/auth/change-credentials", [this](const Req& req, Res& res) {
    auto body = json::parse(req.body, nullptr, false);
    auto text = [&](const char* name) -> std::string {
      // A body that is not an object, or a member that is missing or not text, reads as empty, so
      // the checks below answer it without an exception.
      if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return {};
      return body[name].get<std::string>();
    };
    const auto current = text("current_password");
    const auto username = text("new_username");
    const auto password = text("new_password");
    if (current != gateway_.credentials().second) return reply(res, 403, error("wrong_password"));
    // True for an empty name as well as for one made only of spaces and tabs. Blanks around a real
    // name are kept.
    if (username.find_first_not_of(" \t") == std::string::npos) return reply(res, 422, error("username_required"));
    // size() counts bytes, so a letter that takes two bytes in UTF-8 counts twice.
    if (password.size() < 8) return reply(res, 422, {{"error", "password_too_short"}, {"minimum_length", 8}});
    {
      // The lock covers only this block, so the gateway calls after it run without m_.
      std::lock_guard lock(m_);
      if (password == factory_password_) return reply(res, 422, error("password_is_the_published_default"));
      must_change_password_ = false;
    }
    gateway_.set_credentials(username, password);
    reply(res, 200, {{"username", username}, {"session", gateway_.issue_session()}});
  });
  struct Power {
    const char* path;
    const char* field;
    bool comes_back;
  };
  for (const Power power : {Power{"/api/service/restart", "restarting", true}, Power{"/api/power/reboot", "rebooting", true},
                            Power{"/api/service/stop", "stopping", false},
                            Power{"/api/power/shutdown", "shutting_down", false}}) {
    // `power` is captured by value because the loop variable is gone when a request arrives; its
    // pointers refer to string literals, which last for the whole program.
    gateway_.route("POST", power.path, [this, power](const Req&, Res& res) {
      std::lock_guard lock(m_);
      down_ = true;
      if (power.comes_back) {
        // Measured on the test clock: a restart at 10000 with 5000 ms of down time ends at 15000,
        // and only when the test moves the clock that far.
        up_at_ms_ = clock_ms_ + down_ms_;
      } else {
        up_at_ms_.reset();
      }
      reply(res, 200, {{power.field, true}});
    });
  }
  gateway_.route("GET", "/api/logs", [this](const Req& req, Res& res) {
    std::size_t count = 500;
    if (req.has_param("lines")) count = std::strtoul(req.get_param_value("lines").c_str(), nullptr, 10);
    std::lock_guard lock(m_);
    // The comparison keeps the unsigned subtraction from wrapping: 2 lines with a count of 500
    // start at 0, and 600 lines start at 100. A count of 0, also the result of unreadable text,
    // gives no lines.
    const auto from = log_lines_.size() > count ? log_lines_.size() - count : 0;
    reply(res, 200, {{"lines", std::vector<std::string>(log_lines_.begin() + static_cast<std::ptrdiff_t>(from), log_lines_.end())}});
  });
  controls_.push_back(install_access_log(gateway_));
  install_lan();
}

// Offers the request to the connection records, the controls named here, the LAN group and then
// controls_, stopping at the first that answers. True means that `res` is filled in.
bool FakeAdminApi::control(const std::string& what, const std::string& method, const json& body, httplib::Response& res) {
  if (connlog_control(gateway_, what, method, body, res)) return true;
  if (what == "admin/state" && method == "GET") {
    reply(res, 200, state());
  } else if (what == "admin/fixture" && method == "POST") {
    load(body);
    reply(res, 200, state());
  } else if (what == "admin/clock" && method == "POST") {
    // Both branches give a json by value, and the const reference keeps that temporary alive. The
    // contains test is needed because operator[] on a const object requires the key to exist.
    const auto& ms = body.contains("advance_ms") ? body["advance_ms"] : json(0);
    advance(ms.is_number_integer() ? ms.get<std::int64_t>() : 0);
    reply(res, 200, state());
  } else if (what == "admin/no_answer" && method == "POST") {
    set_no_answer(body.value("path", std::string()), body.value("times", -1));
    reply(res, 200, json::object());
  } else if (what == "admin/stop_after_apply" && method == "POST") {
    stop_after_apply(body.value("on", true));
    reply(res, 200, json::object());
  } else if (what == "admin/down" && method == "POST") {
    set_down(body.value("down", true));
    reply(res, 200, json::object());
  } else if (lan_control(what, method, body, res)) {
  } else {
    // any_of stops at the first control that returns true, so later ones cannot overwrite its
    // answer; when none does, the result is false.
    return std::any_of(controls_.begin(), controls_.end(), [&](const Control& c) { return c(what, method, body, res); });
  }
  return true;
}

}  // namespace fakes
