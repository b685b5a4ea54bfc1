// Member logins on the guest portal: the gateway holds a guest's login pending, announces it on the event stream,
// and this task fetches its details, checks the name and password against the members table (the member lockout
// first, so a locked name costs no database work and no Argon2), and posts the answer: the member's current
// voucher, or "invalid_credentials", "inactive" or "no_package". At most 8 run at once (`member_login_slots`).
//
// The guest's password arrives in clear. It is held only until the check is done, then wiped; it never reaches a
// log line, and no answer or log line tells whether a name exists.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "gateway/client.hpp"
#include "records/tickets.hpp"
#include "wifi/db.hpp"

namespace portal_events {

inline constexpr int k_member_login_slots = 8;

// A counting semaphore whose permits are taken without waiting and given back when the Permit ends.
class LoginSlots {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(LoginSlots* slots) : slots_(slots) {}
    Permit(Permit&& o) noexcept : slots_(o.slots_) { o.slots_ = nullptr; }
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        slots_ = o.slots_;
        o.slots_ = nullptr;
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    void release() {
      if (slots_ != nullptr) slots_->free_.fetch_add(1);
      slots_ = nullptr;
    }
    LoginSlots* slots_ = nullptr;
  };

  explicit LoginSlots(int permits) : free_(permits) {}
  // A permit, or none when every one is held. Never waits.
  std::optional<Permit> try_acquire();
  int available() const { return free_.load(); }

 private:
  std::atomic<int> free_;
};

// The process-wide 8 permits of the member-login answers.
LoginSlots& member_login_slots();

// "member:" + the folded, trimmed user name; then, for a MAC that is not blank, "device:" + the trimmed MAC with
// A-Z lowered (nothing else changed).
std::vector<std::string> limiter_keys(std::string_view username, std::string_view mac);

// {"error": key, "ok": false}
Json error_answer(std::string_view key);
// {"ok": true, "voucher": the portal ticket}
Json voucher_answer(const records::PortalTicket& ticket);
// The portal ticket of a member's voucher: the portal's limits, no code hash, no code login.
Result<records::PortalTicket> member_portal_ticket(const records::Ticket& ticket);

// Answers one pending member login (request id already checked by the stream). Holds the permit until it ends.
rt::Task<void> member_login_task(std::string request_id, LoginSlots::Permit permit,
                                 std::shared_ptr<gateway::Gateway> gw, wifi::WifiDb& db);

}  // namespace portal_events
