// The member-login answers.
#include "portal/member_login.hpp"

#include <openssl/crypto.h>

#include "access/login_limit.hpp"
#include "base/clock.hpp"
#include "diag/log.hpp"
#include "records/member_login.hpp"
#include "wifi/members.hpp"
#include "wifi/tickets.hpp"

namespace portal_events {

namespace {

// OPENSSL_cleanse is used because a plain fill of a string about to be cleared may be dropped as a
// dead store. It covers the current size() bytes, so it has to run before clear().
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// The request details, wiped when they go.
struct Details {
  // The destructor runs on every way out of the task, the early co_returns and exceptions
  // included, so no path has to remember the name and password.
  records::MemberLoginRequestDetails d;
  ~Details() {
    wipe(d.password);
    wipe(d.username);
  }
};

// The references stay valid because callers co_await this within the same full expression. A
// result that can't be sent is logged with its key and not tried again.
rt::Task<void> deliver(const std::shared_ptr<gateway::Gateway>& gw, const std::string& request_id, Json answer) {
  auto sent = co_await gateway::request(gw, "POST", "/api/portal/member-requests/" + request_id + "/result",
                                        std::move(answer));
  if (!sent) diag::warn("wifi: could not deliver member login result for " + request_id + ": " + sent.error().key);
}

}  // namespace

std::optional<LoginSlots::Permit> LoginSlots::try_acquire() {
  // On failure compare_exchange_weak loads the current count into `n`, so the loop decides anew
  // each time and the count can't drop below 0. With one permit left and two callers that both
  // read 1, one stores 0; the other then sees 0 and gets nullopt.
  int n = free_.load();
  while (n > 0) {
    if (free_.compare_exchange_weak(n, n - 1)) return Permit(this);
  }
  return std::nullopt;
}

LoginSlots& member_login_slots() {
  static LoginSlots slots(k_member_login_slots);
  return slots;
}

std::vector<std::string> limiter_keys(std::string_view username, std::string_view mac) {
  std::vector<std::string> keys;
  // The name key has to come first: a successful login resets `keys.front()` and leaves the device
  // key alone.
  keys.push_back("member:" + members::fold_username(members::trim_unicode(username)));
  std::string device = members::trim_unicode(mac);
  if (!device.empty()) {
    for (char& c : device) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    keys.push_back("device:" + device);
  }
  return keys;
}

Json error_answer(std::string_view key) {
  Json j = Json::object();
  j["error"] = std::string(key);
  j["ok"] = false;
  return j;
}

Json voucher_answer(const records::PortalTicket& ticket) {
  Json j = Json::object();
  j["ok"] = true;
  j["voucher"] = Json(ticket.to_value());
  return j;
}

Result<records::PortalTicket> member_portal_ticket(const records::Ticket& ticket) {
  auto t = db::portal_ticket(ticket);
  if (!t) return t.error();
  // Done after the conversion, so whatever db::portal_ticket put there for code logins does not
  // reach the gateway with a member's voucher.
  t->code_hash.reset();
  t->code_login_allowed = false;
  return t;
}

rt::Task<void> member_login_task(std::string request_id, LoginSlots::Permit permit,
                                 std::shared_ptr<gateway::Gateway> gw, wifi::WifiDb& db) {
  LoginSlots::Permit held = std::move(permit);  // given back when the task ends, whatever the outcome
  Details details;
  {
    auto reply = co_await gateway::request(gw, "GET", "/api/portal/member-requests/" + request_id);
    if (!reply) {
      diag::warn("wifi: could not fetch member login request " + request_id + ": " + reply.error().key);
      co_return;
    }
    auto [status, body] = gateway::read_json(*reply);
    // The raw reply holds the password in clear, so it is wiped once parsed and before the status
    // is looked at; the >= 400 exit is covered too.
    wipe(reply->body);
    if (status >= 400) co_return;
    auto decoded = records::MemberLoginRequestDetails::from_json(body);
    // The parsed tree holds the same details. It is dropped before the decode result is tested, so
    // the malformed path does not keep it either.
    body = Json(nullptr);
    if (!decoded) {
      diag::warn("wifi: malformed member login request payload for " + request_id);
      co_return;
    }
    details.d = std::move(*decoded);
  }
  const std::vector<std::string> keys = limiter_keys(details.d.username, details.d.mac);
  auto& lockout = login_limit::member_lockout();

  // The lockout first: a locked name or device costs no database work and no password check.
  auto any_locked = [&keys](login_limit::LoginLimiter& limiter) {
    const auto now = clocks::mono_now();
    bool locked = false;
    for (const auto& k : keys) locked = login_limit::is_locked(limiter, k, now) || locked;  // every key is asked
    return locked;
  };
  // A lock on either key is enough. The answer equals the one for a wrong password, so the guest
  // can't tell a lockout from a bad guess.
  if (lockout.with_even_poisoned(any_locked)) {
    wipe(details.d.password);
    co_await deliver(gw, request_id, error_answer("invalid_credentials"));
    co_return;
  }

  // A handler can't contain co_await, so errors are kept as text here and the answer is built and
  // posted after the try block.
  std::optional<std::string> failure;
  std::optional<members::LoginRecord> record;
  members::LoginVerdict verdict;
  try {
    const std::string& typed_name = details.d.username;
    auto look_up = [&typed_name](sql::Db& conn) { return members::find_login(conn, typed_name); };
    auto found = co_await db.run(look_up);
    if (!found) {
      failure = found.error().key;
    } else {
      record = std::move(*found);
      // An unknown name is checked against the dummy hash: it costs what a wrong password costs.
      const std::string& password = details.d.password;
      auto check = [&record, &password]() { return members::verify_password(record, password); };
      // The password hash is slow by design, so it runs on the hashing workers. `check` may hold
      // references because this frame stays suspended, with both objects alive, until the check
      // returns.
      verdict = co_await rt::run_on(gw->runtime().hashing(), check);
    }
  } catch (...) {
    failure = rt::describe(std::current_exception());
  }
  // Reached after success, an error result and an exception alike; nothing below needs the
  // password or its hash.
  wipe(details.d.password);
  if (record) wipe(record->password_hash);

  Json answer;
  // Trouble with the database is not the guest's doing: it is answered "no_package" and no failure
  // is recorded against the name or device.
  if (failure) {
    diag::warn("wifi: member login lookup failed for " + request_id + ": " + *failure);
    answer = error_answer("no_package");
  } else if (verdict.verdict == members::Verdict::accepted && verdict.member_id) {
    // Only the name is reset. The device keeps its count, so one good login can't clear the
    // failures that device gathered on other names.
    lockout.with_even_poisoned([&keys](login_limit::LoginLimiter& l) { login_limit::reset(l, keys.front()); });
    const std::string& member_id = *verdict.member_id;
    const std::int64_t now = db::now();
    std::optional<std::string> ticket_failure;
    std::optional<records::Ticket> ticket;
    try {
      auto current = [&member_id, now](sql::Db& conn) { return members::current_ticket(conn, member_id, now); };
      auto found = co_await db.run(current);
      if (!found) {
        ticket_failure = found.error().key;
      } else {
        ticket = std::move(*found);
      }
    } catch (...) {
      ticket_failure = rt::describe(std::current_exception());
    }
    if (ticket_failure) {
      diag::warn("wifi: member login lookup failed for " + request_id + ": " + *ticket_failure);
      answer = error_answer("no_package");
    } else if (!ticket) {
      answer = error_answer("no_package");
    } else if (auto portal = member_portal_ticket(*ticket); !portal) {
      diag::warn("wifi: member login lookup failed for " + request_id + ": " + portal.error().key);
      answer = error_answer("no_package");
    } else {
      answer = voucher_answer(*portal);
    }
  } else if (verdict.verdict == members::Verdict::inactive) {
    answer = error_answer("inactive");  // the right password of an inactive member: nothing recorded
  } else {
    // Every remaining verdict counts against both the name and the device, with one time for both.
    lockout.with_even_poisoned([&keys](login_limit::LoginLimiter& l) {
      const auto now = clocks::mono_now();
      for (const auto& k : keys) login_limit::record_failure(l, k, now);
    });
    answer = error_answer("invalid_credentials");
  }
  co_await deliver(gw, request_id, std::move(answer));
}

}  // namespace portal_events
