// The fake gateway's network setup (adapters, detection, automatic setup) and its own software updates.
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/fake_admin_api.hpp"
#include "fakes/fake_gateway.hpp"

namespace fakes {

namespace {

using nlohmann::json;


// Unix time of the admin clock's zero: 2026-01-01 00:00 UTC.
constexpr std::int64_t k_epoch_secs = 1767225600;

// Used both at the start and by the control's reset. With the state idle and nothing pending,
// approve and apply answer 409 until a test changes these fields.
json default_update() {
  return json{{"supported", true},          {"state", "idle"},        {"mode", "automatic"},
              {"installed_version", "2.4.0"}, {"pending", nullptr},     {"download", nullptr},
              {"last_check_at", nullptr},   {"last_error", nullptr},  {"last_result", nullptr}};
}

}  // namespace

// What the tests load and the counts they read back. Route handlers and lan_control access it
// under the API's m_.
struct FakeAdminApi::Lan {
  json adapters = json::array();
  json detect = json{{"detection", {{"wan", nullptr}, {"lan", nullptr}, {"mode", "router"}}},
                     {"proposed", {{"lan", {{"address", "192.168.10.1/24"}}},
                                   {"dhcp", {{"range_start", "192.168.10.100"}, {"range_end", "192.168.10.200"}}},
                                   {"dns", {{"forwarders", json::array({"1.1.1.1"})}}}}}};
  // Selects how the automatic setup ends. A value that the handler does not recognise acts like
  // "awaiting".
  std::string auto_mode = "awaiting";
  json setup_document = nullptr;  // null: the document in force, unchanged
  int setup_calls = 0;

  json update = default_update();
  int update_applies = 0;
  int update_approves = 0;
  int update_checks = 0;
  // Accepted modes in the order they arrived; refused ones are not recorded.
  std::vector<std::string> modes;
};

// Creates the state and registers the routes, so it has to run before lan_control, which uses lan_
// without a check. The handlers capture this, so the object must outlive any request they serve.
void FakeAdminApi::install_lan() {
  using Req = httplib::Request;
  using Res = httplib::Response;
  lan_ = std::make_shared<Lan>();

  gateway_.route("GET", "/api/setup/adapters", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    reply(res, 200, lan_->adapters);
  });
  gateway_.route("GET", "/api/setup/detect", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    reply(res, 200, lan_->detect);
  });
  gateway_.route("POST", "/api/setup/auto", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    tick_locked();
    // Counted before the outcome is chosen, so failed setups are included.
    ++lan_->setup_calls;
    const auto& mode = lan_->auto_mode;
    // The three failures return before any document or revision is touched. Both 500 answers carry
    // the same error and differ in rolled_back alone.
    if (mode == "no_adapter") return reply(res, 422, {{"error", "no_usable_adapter"}});
    if (mode == "degraded") return reply(res, 500, {{"error", "setup_failed"}, {"rolled_back", false}});
    if (mode == "failed") return reply(res, 500, {{"error", "setup_failed"}, {"rolled_back", true}});
    // A document loaded by the test wins, then the pending one, then the one in force. It is
    // copied out first because the branches below overwrite or clear those fields.
    json document = lan_->setup_document.is_null() ? (pending_ ? *pending_ : current_locked()) : lan_->setup_document;
    json status;
    if (mode == "done") {
      // The document comes into force at once, so nothing may remain pending or written.
      current_ = std::move(document);
      pending_.reset();
      written_.reset();
      ++revision_;
      status = {{"state", "running"}, {"has_pending", false}};
    } else if (mode == "pending") {
      // The document is merely written: the one in force stays as it is, and the status still says
      // running.
      written_ = std::move(document);
      ++revision_;
      status = {{"state", "running"}, {"has_pending", true}};
    } else {
      pending_ = std::move(document);
      written_.reset();
      ++revision_;
      // Taken after the increment, so that it names the revision just applied.
      applied_revision_ = revision_;
      // The deadline is on the fake clock in milliseconds: at 5000 with 60 seconds to confirm it
      // is 65000. The LL suffix makes the multiplication 64-bit.
      deadline_ms_ = clock_ms_ + confirm_seconds_ * 1000LL;
      ++applies_;
      status = {{"state", "awaiting_confirm"}, {"has_pending", true}};
    }
    // Set after the branches, so that the answer carries the raised revision.
    status["revision"] = revision_;
    reply(res, 200, {{"detection", lan_->detect.value("detection", json(nullptr))}, {"status", status}});
  });

  gateway_.route("GET", "/api/update", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    reply(res, 200, lan_->update);
  });
  gateway_.route("POST", "/api/update/mode", [this](const Req& req, Res& res) {
    // With exceptions off, a body that is not JSON yields a discarded value. That is not an
    // object, so the mode stays empty and gets the same 422 as an unknown one.
    const auto body = json::parse(req.body, nullptr, false);
    const auto mode = body.is_object() && body.contains("mode") && body["mode"].is_string() ? body["mode"].get<std::string>()
                                                                                              : std::string();
    if (mode != "automatic" && mode != "server_approved") return reply(res, 422, {{"error", "invalid_mode"}});
    std::lock_guard lock(m_);
    lan_->modes.push_back(mode);
    lan_->update["mode"] = mode;
    reply(res, 200, {{"mode", mode}});
  });
  gateway_.route("POST", "/api/update/approve", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    if (lan_->update.value("state", std::string()) != "awaiting_approval") {
      return reply(res, 409, {{"error", "nothing_to_approve"}});
    }
    ++lan_->update_approves;
    // Leaving awaiting_approval means that a second approve gets 409 and is not counted.
    lan_->update["state"] = "ready";
    reply(res, 200, json::object());
  });
  gateway_.route("POST", "/api/update/apply", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    // A null or missing pending entry is refused. An accepted apply is counted but changes neither
    // the state nor the pending entry, so repeating it succeeds and counts again.
    if (!lan_->update.contains("pending") || !lan_->update["pending"].is_object()) {
      return reply(res, 409, {{"error", "nothing_pending"}});
    }
    ++lan_->update_applies;
    reply(res, 200, {{"applying", true}});
  });
  gateway_.route("POST", "/api/update/check", [this](const Req&, Res& res) {
    std::lock_guard lock(m_);
    ++lan_->update_checks;
    // Turns the fake clock into Unix seconds, dropping the fraction: at 90500 ms the result is
    // 1767225600 + 90 = 1767225690.
    lan_->update["last_check_at"] = k_epoch_secs + clock_ms_ / 1000;
    reply(res, 200, json::object());
  });
}

// Loads and reads the state for the tests under one lock. An unknown name or method returns false
// without a reply, so the caller can tell that it was not handled.
bool FakeAdminApi::lan_control(const std::string& what, const std::string& method, const json& body,
                               httplib::Response& res) {
  std::lock_guard lock(m_);
  if (what == "admin/lan" && method == "POST") {
    // Each key is optional and changes its own field alone; a value of the wrong type is ignored.
    if (auto it = body.find("adapters"); it != body.end() && it->is_array()) lan_->adapters = *it;
    if (auto it = body.find("detect"); it != body.end() && it->is_object()) lan_->detect = *it;
    if (auto it = body.find("auto_mode"); it != body.end() && it->is_string()) lan_->auto_mode = it->get<std::string>();
    // Taken whatever its type, so that null can bring back the default choice of document.
    if (auto it = body.find("setup_document"); it != body.end()) lan_->setup_document = *it;
    reply(res, 200, json{{"setup_calls", lan_->setup_calls}});
  } else if (what == "admin/lan" && method == "GET") {
    reply(res, 200, json{{"setup_calls", lan_->setup_calls}});
  } else if (what == "admin/update" && method == "POST") {
    // The reset comes before the other keys are applied, so one request can do both: reset with
    // state "ready" gives the defaults with that state.
    if (body.value("reset", false)) {
      lan_->update = default_update();
      lan_->update_applies = lan_->update_approves = lan_->update_checks = 0;
      lan_->modes.clear();
    }
    for (const auto& [key, value] : body.items()) {
      // Values replace whole top-level entries and are not merged into nested ones. The reset key
      // is a command and must not show up in the update state.
      if (key != "reset") lan_->update[key] = value;
    }
    reply(res, 200, lan_->update);
  } else if (what == "admin/update" && method == "GET") {
    reply(res, 200,
          json{{"update", lan_->update},
               {"applies", lan_->update_applies},
               {"approves", lan_->update_approves},
               {"checks", lan_->update_checks},
               {"modes", lan_->modes}});
  } else {
    return false;
  }
  return true;
}

}  // namespace fakes
