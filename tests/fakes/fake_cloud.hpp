// A fake of the maker's cloud service for tests: a real HTTPS server (cpp-httplib over OpenSSL) on 127.0.0.1 whose
// certificate is signed by a test certificate authority made at start (the client trusts that authority: ca_pem()).
// It offers the account calls under /v1/lumivane/auth/ (sign-in with accounts that need a one-time code, disabled
// and unverified accounts, rate limiting; sign-out; renewal), a token registry, the guest-sales paths with default
// answers, and scripted answers per path (status, body, delay, a declared Content-Length that lies, chunked
// bodies). Every request outside /_control/ is logged with its headers and body.
//
// The same controls under "/_control/" for the standalone program:
//   POST /_control/account     {"email", "password", "name", "totp", "disabled", "unverified", "no_name"}
//   POST /_control/answer      {"path", "status", "body", "content_type", "content_length", "chunked", "delay_ms",
//                               "times", "queue"} or {"path", "clear": true}
//   POST /_control/token       {"email", "expires_at"}: issues a token; answers {"token"}
//   POST /_control/revoke      {"token"} or {"all": true}
//   POST /_control/expiry      {"expires_at": n or null}: the expiry of tokens issued from now on
//   POST /_control/rate_limit  {"logins": n or null}: sign-in attempts allowed before 429
//   GET  /_control/ca          the authority's certificate (PEM)
//   GET  /_control/log         the request log, oldest first
//   POST /_control/reset       forget answers, the log, the counters and the limits (accounts and tokens stay)
//   POST /_control/charge      {"order_ref", "status"}: the state of an order's charge
//   GET  /_control/charges     {"charges": [{"order_ref", "charge_id", "status", "acked"}], "acks": [[id, ...], ...]}
//
// Charges: unless their bodies were set with set_guest_body, "checkout" opens one charge per order reference
// ("pending", ids from 1001 up; again for the same reference gives the same charge) and answers its page at
// https://pay.example.com/c/<ref>; "status" lists the charges of the asked references with their states;
// "settled" lists the "succeeded" charges not yet acknowledged; "ack" records its "charge_ids" and marks them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace fakes {

class FakeCloud {
 public:
  struct Account {
    std::string email;
    std::string password;
    std::string name;
    std::optional<std::string> totp;  // the one-time code the account asks for
    bool disabled = false;            // 403 {"error":"account_disabled"}
    bool unverified = false;          // 403 {"error":"email_not_verified"}
    bool no_name = false;             // the answer's account has no `name`
  };

  // A scripted answer for a path, in place of its own handling.
  struct Answer {
    Answer(int status_ = 200, std::string body_ = {}, std::string content_type_ = "application/json",
           std::optional<std::uint64_t> content_length_ = std::nullopt, bool chunked_ = false)
        : status(status_), body(std::move(body_)), content_type(std::move(content_type_)),
          content_length(content_length_), chunked(chunked_) {}
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::optional<std::uint64_t> content_length;  // declared instead of the body's length (a lie)
    bool chunked = false;                         // no declared length at all
    int delay_ms = 0;                             // held this long before answering (released by stop())
    std::string location;                         // a Location header (redirects)
    int times = -1;                               // for the next n requests; negative: until cleared
  };

  struct Logged {
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The header's value, names compared without case; empty when absent.
    std::string header(const std::string& name) const;
  };

  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Listens on 127.0.0.1 (port 0: a free port; after stop(), the same port again).
  bool start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The test authority that signed the server's certificate, PEM.
  const std::string& ca_pem() const { return ca_pem_; }

  void add_account(Account account);
  // Sign-in attempts allowed before every further one answers 429 (a text body); none: no limit.
  void set_login_limit(std::optional<int> attempts);
  // The expiry of tokens issued from now on (sign-in and renewal); none: 30 days from now.
  void set_next_expiry(std::optional<std::int64_t> expires_at);

  // The token registry.
  std::string issue_token(const std::string& email, std::int64_t expires_at);
  void revoke(const std::string& token);
  void revoke_all();
  bool token_valid(const std::string& token) const;
  std::vector<std::string> live_tokens() const;

  // Scripted answers: set replaces what the path has, queue adds one after those already waiting.
  void set_answer(const std::string& path, Answer answer);
  void queue_answer(const std::string& path, Answer answer);
  void clear_answer(const std::string& path);
  // Answers every request held by a delay now.
  void release_holds();
  // Default answers of the guest-sales paths (the part after "/v1/lumivane/guest-sales/").
  void set_guest_body(const std::string& name, std::string body);

  std::vector<Logged> log() const;
  std::vector<Logged> log_of(const std::string& path) const;
  void clear_log();
  void reset();

  static std::int64_t now_secs();

  // --- charges of online orders ---
  struct Charge {
    std::string order_ref;
    std::int64_t charge_id = 0;
    std::string status = "pending";  // pending, succeeded, expired, refunded, disputed
    bool acked = false;
  };
  // Sets the state of an order's charge, opening the charge when the order has none yet; gives its id.
  std::int64_t set_charge(const std::string& order_ref, const std::string& status);
  std::vector<Charge> charges() const;
  // The "charge_ids" of each "ack" received, oldest first.
  std::vector<std::vector<std::int64_t>> acks() const;

 private:
  struct TokenEntry {
    std::string email;
    std::int64_t expires_at = 0;
    bool revoked = false;
  };

  void dispatch(const httplib::Request& req, httplib::Response& res);
  bool control(const httplib::Request& req, httplib::Response& res);
  void handle(const httplib::Request& req, httplib::Response& res);
  void login(const httplib::Request& req, httplib::Response& res);
  std::optional<std::string> bearer_token(const httplib::Request& req) const;
  void write_answer(const Answer& a, httplib::Response& res);
  // Waits up to `ms`, or until a release after `epoch` (the hold count when the request was taken in).
  void hold(int ms, std::uint64_t epoch);
  std::int64_t next_expiry() const;

  mutable std::mutex m_;
  std::string ca_pem_;
  std::shared_ptr<X509> cert_;
  std::shared_ptr<EVP_PKEY> key_;
  std::vector<Account> accounts_;
  std::map<std::string, TokenEntry> tokens_;
  std::map<std::string, std::deque<Answer>> answers_;
  std::map<std::string, std::string> guest_bodies_;
  std::vector<Logged> log_;
  std::optional<int> login_limit_;
  int login_attempts_ = 0;
  std::optional<std::int64_t> next_expiry_;
  std::condition_variable hold_cv_;
  std::uint64_t hold_epoch_ = 0;

  // Charges: answered here unless the path's body was set by hand.
  bool handle_charges(const std::string& name, const httplib::Request& req, httplib::Response& res);
  std::int64_t open_charge_locked(const std::string& order_ref);
  std::set<std::string> guest_set_by_hand_;
  std::vector<Charge> charges_;
  std::vector<std::vector<std::int64_t>> acks_;
  std::int64_t next_charge_id_ = 1001;

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace fakes
