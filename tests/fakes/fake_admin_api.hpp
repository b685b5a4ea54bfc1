// The gateway's administration API on the fake gateway: the configuration document with its revision and its
// two-phase change (write, apply with a deadline, confirm or roll back), the status and session facts, changing
// the credentials, the service and power operations and the gateway's log. Time runs on a clock that the test
// moves; a change applied and not confirmed before its deadline is rolled back when the clock passes it.
//
// Paths (all need a session):
//   GET  /api/config                    {"current", "pending" (only while a change waits), "revision"}
//   PUT  /api/config?revision=R         the whole document; 409 when R is not the latest; answers {"revision"}
//   POST /api/apply?revision=R          applies the written document; 409 when R is not the latest, 422 [problems]
//                                       when nothing is written or the document is refused; answers {"revision",
//                                       "confirm_seconds_remaining"}
//   POST /api/confirm[?revision=R]      the pending document comes into force; 409 without one or with another R
//   POST /api/rollback                  the pending document is dropped; 409 without one
//   POST /api/config/discard            a written, unapplied document is dropped
//   GET  /api/status                    {"hostname", "version", "setup_needed", "state" ("running" or
//                                       "awaiting_confirm"), "confirm_seconds_remaining" while a change waits}
//   GET  /api/auth/session              {"username", "must_change_password"}
//   POST /api/auth/change-credentials   403 for a wrong current password; 422 "username_required",
//                                       "password_too_short" (with "minimum_length"), "password_is_the_published_default"
//   POST /api/service/restart | /api/service/stop | /api/power/reboot | /api/power/shutdown
//                                       {"restarting" | "stopping" | "rebooting" | "shutting_down": true}; the gateway
//                                       then stops answering: for `down_ms` of the clock after a restart, until told
//                                       otherwise after a stop or shutdown
//   GET  /api/logs?lines=N              {"lines": the last N log lines}
//
// A document is refused (422) when it holds the member "invalid" with a list of problems, each {"message": ...}.
//
// Controls (POST unless noted), under "/_control/admin/":
//   fixture  {"current", "pending", "revision", "status": {...}, "confirm_seconds", "must_change_password",
//             "factory_password", "down_ms", "log": [...]}: any of these, the rest kept
//   state    (GET) {"current", "pending", "written", "revision", "clock_ms", "deadline_ms", "down", "rollbacks",
//             "confirms", "applies", "username", "password"}
//   clock    {"advance_ms": N}: moves the clock, which may roll a change back and bring the gateway back up
//   no_answer {"path", "times"}: requests to the path get no answer (the connection closes); times < 0: always,
//             0: clear
//   stop_after_apply {"on": bool}: after the next successful apply, stop answering every /api/ path
//   down     {"down": bool}: stop or start answering every /api/ path
//
// The access log (admin_webfilter.cpp):
//   GET  /api/access-log/days?limit=N   the fixture's days, newest first
//   GET  /api/access-log/verify         the fixture's check result
//   GET  /api/access-log/public-key     {"public_key"}
//   GET  /api/access-log?date_from&date_to&kind&event&protocol&query&offset&limit
//                                       {"items", "total", "truncated", "scanned_days", "missing_days"}: the records
//                                       of those UTC days, kind, event, protocol and text (address, MAC or host name)
//   GET  /api/access-log/day/D          the day's facts ({"exists": false} for a day without a file)
//   GET  /api/access-log/day/D/file | /seal
//                                       the bytes, with Content-Disposition naming the fixture's file name
//   control access_log {"unsupported": bool (every access-log path answers 404), "days", "verify", "public_key",
//             "records" | "generate": {"count", "start", "step", "events"}, "search": {fields every search answer takes},
//             "day_files": {D: {"facts", "file", "file_name", "seal", "seal_name"}}}
//
// Connection records (admin_connlog.cpp):
//   GET  /api/connections?since&until&mac&protocol&q&limit&before&action&wan_ip&wan_port&at&tolerance
//                                       {"records", "dropped_total"}: newest end first (open records first), `before`
//                                       an exclusive bound on the end; with `at`, the records overlapping at ±
//                                       tolerance, closest start first; `limit` 200 by default
//   control connections {"records": [...], "dropped_total": N}: replaces the records
//
// Network setup and gateway updates (admin_lan.cpp):
//   GET  /api/setup/adapters            the adapters of the "lan" fixture
//   GET  /api/setup/detect              {"detection", "proposed"} of the "lan" fixture
//   POST /api/setup/auto                by the fixture's "auto_mode": "done" puts "setup_document" in force at once
//                                       ({"state": "running", "has_pending": false}); "awaiting" applies it, waiting
//                                       for a confirmation ("awaiting_confirm"); "pending" only writes it (the desk
//                                       applies); "no_adapter" answers 422; "degraded" 500 {"rolled_back": false};
//                                       "failed" 500 {"rolled_back": true}. Answers {"detection", "status": {"state",
//                                       "has_pending", "revision"}}
//   GET  /api/update                    the update state of the "update" fixture
//   POST /api/update/mode               {"mode": "automatic" | "server_approved"}; 422 for any other word
//   POST /api/update/approve            409 unless "awaiting_approval"; the state becomes "ready"
//   POST /api/update/apply              409 without a pending update; counted, the state is left as it is
//   POST /api/update/check              counted; "last_check_at" becomes the clock's Unix time
// Controls: lan (POST) {"adapters", "detect", "auto_mode", "setup_document"}: any of these, the rest kept;
//   lan (GET) {"setup_calls"}; update (POST) fields of the update state to replace ("reset": true first puts the
//   default back); update (GET) {"update", "applies", "approves", "checks", "modes"}
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace fakes {

class FakeGateway;

// A JSON answer of the administration API (text that is not UTF-8 is replaced, never thrown on).
void reply(httplib::Response& res, int status, const nlohmann::json& body);

// ASCII lower case, as the gateway compares names and search words.
std::string lower(std::string text);

class FakeAdminApi {
 public:
  // The control of a group of paths that lives in its own file: true when it answered `what`.
  using Control = std::function<bool(const std::string& what, const std::string& method, const nlohmann::json& body,
                                     httplib::Response& res)>;

  // Registers the paths on `gateway`; `default_current` gives the document in force until one is set or confirmed.
  FakeAdminApi(FakeGateway& gateway, std::function<nlohmann::json()> default_current);

  // The document in force (none: the default again); drops any pending or written change.
  void set_current(std::optional<nlohmann::json> current);
  // Loads a fixture (see "fixture" above).
  void load(const nlohmann::json& fixture);
  nlohmann::json state() const;
  // The password of a fresh gateway's "admin" account (the build's setting), which a new password may not repeat.
  std::string factory_password() const;

  // Moves the test clock; a change whose deadline passes is rolled back, a restart's down time may end.
  void advance(std::int64_t ms);
  void set_down(bool down);
  bool down() const;
  void set_no_answer(const std::string& path, int times);
  void stop_after_apply(bool on);

  // Called before a request is routed: true when it must get no answer.
  bool swallow(const httplib::Request& req);
  // Aborts a response so that the client sees the connection close without a whole answer.
  static void no_answer(httplib::Response& res);
  // A control under "/_control/admin/"; false when `what` is not one of them.
  bool control(const std::string& what, const std::string& method, const nlohmann::json& body, httplib::Response& res);

 private:
  void install();
  struct Lan;
  void install_lan();
  bool lan_control(const std::string& what, const std::string& method, const nlohmann::json& body, httplib::Response& res);
  nlohmann::json current_locked() const;
  void tick_locked();
  int seconds_left_locked() const;

  FakeGateway& gateway_;
  std::function<nlohmann::json()> default_current_;
  mutable std::mutex m_;
  std::optional<nlohmann::json> current_;
  std::optional<nlohmann::json> pending_;
  std::optional<nlohmann::json> written_;
  std::int64_t revision_ = 1;
  std::int64_t applied_revision_ = 0;
  std::int64_t clock_ms_ = 0;
  std::int64_t deadline_ms_ = 0;
  int confirm_seconds_ = 60;
  std::int64_t down_ms_ = 5000;
  std::optional<std::int64_t> up_at_ms_;  // a restart's end of down time
  bool down_ = false;
  bool stop_after_apply_ = false;
  int rollbacks_ = 0;
  int confirms_ = 0;
  int applies_ = 0;
  bool must_change_password_ = false;
  std::string factory_password_;
  nlohmann::json status_ = {{"hostname", "fake-gateway"}, {"version", "9.9.9"}, {"setup_needed", false}};
  std::vector<std::string> log_lines_ = {"gateway started", "portal ready"};
  std::map<std::string, int> no_answer_;
  std::vector<Control> controls_;
  std::shared_ptr<Lan> lan_;
};

// The access-log paths (admin_webfilter.cpp).
FakeAdminApi::Control install_access_log(FakeGateway& gateway);

}  // namespace fakes
