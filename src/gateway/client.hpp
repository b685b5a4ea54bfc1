// The gateway client: HTTPS to the local gateway's administration API with its certificate pinned (pin.hpp), a
// bearer session from signing in with the gateway account, and one automatic re-login and resend when the
// gateway answers 401. Every caller of the gateway goes through here; the error keys below travel unchanged to
// the front end:
//   "offline"             unreachable, or answered unusably
//   "certificate_changed" the certificate presented is not the pinned one
//   "login_rejected"      the gateway refused the user name and password, or an earlier re-login was refused
//   "login_locked"        the gateway refused sign-in for too many attempts (429)
//   "no_password"         a re-login was needed and no gateway password is stored
//   "not_configured"      there is no current gateway (commands::current_gateway)
//
// Threads: the coroutines run on the runtime; every blocking libcurl call runs on the runtime's network pool and
// the password source on the blocking pool, never on the runtime thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "gateway/connection.hpp"
#include "gateway/pin.hpp"

namespace gateway {

using connection::PasswordSource;

inline constexpr std::uint64_t k_gateway_timeout_secs = 60;
inline constexpr std::uint64_t k_probe_timeout_secs = 8;
inline constexpr long k_connect_timeout_ms = 5000;

// One HTTP answer, whatever its status.
struct Response {
  std::uint16_t status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, values without surrounding blanks

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// An HTTPS client with the gateway link's settings: the pin check over `pin` for every handshake, TLS 1.2 and
// 1.3, ALPN "http/1.1", 5 s to connect, `timeout_secs` for a whole request, no pooled connection and no TLS
// session cache (every request makes a new connection through the pin check), no redirects, https only and no
// proxy. Cheap to copy; copies share the pin state.
// A body read as it arrives (a long-lived answer such as the event stream), never gathered whole.
struct BodyStream {
  // Called on the network pool: once with an empty piece when the final status is known (the headers are in),
  // then with each piece of the body. false ends the transfer (the exchange then fails).
  std::function<bool(std::uint16_t status, std::string_view piece)> on_piece;
  // Polled on the network pool while the transfer runs, also while nothing arrives (about once a second or more
  // often); true ends the transfer.
  std::function<bool()> stop;
};

class Client {
 public:
  Client(pin::SharedPin pin, std::uint64_t timeout_secs) : pin_(std::move(pin)), timeout_secs_(timeout_secs) {}

  const pin::SharedPin& pin() const { return pin_; }
  std::uint64_t timeout_secs() const { return timeout_secs_; }

  // One exchange, no retry. Blocks for up to the time-out, so it runs on the network pool only. A failure to
  // connect, a TLS failure (a refused pin included), a time-out or a malformed URL is an error carrying libcurl's
  // text; any HTTP status is a Response. A method that is not an HTTP token is refused before anything is sent.
  Result<Response> perform(std::string_view method, const std::string& url, const std::optional<std::string>& bearer,
                           const std::optional<Json>& body) const;
  // The same with the body as JSON text already written, sent as it is from where it lies (not copied).
  Result<Response> perform_text(std::string_view method, const std::string& url,
                                const std::optional<std::string>& bearer,
                                const std::optional<std::string_view>& json_body) const;
  // The same exchange with the body handed to `stream` piece by piece; the Response's body stays empty.
  Result<Response> perform(std::string_view method, const std::string& url, const std::optional<std::string>& bearer,
                           const std::optional<Json>& body, const BodyStream& stream) const;

 private:
  Result<Response> perform_with(std::string_view method, const std::string& url,
                                const std::optional<std::string>& bearer, const std::optional<std::string_view>& body,
                                const BodyStream* stream) const;

  pin::SharedPin pin_;
  std::uint64_t timeout_secs_;
};

Client build_client(pin::SharedPin pin, std::uint64_t timeout_secs);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view s);

// The URL prefix of an address: "https://host:8443" unless the address names its port; a bare IPv6 address is
// bracketed. White space around the address is dropped.
std::string base_url(std::string_view address);

// Client::perform from a coroutine: runs it on the runtime's network pool.
rt::Task<Result<Response>> fetch(rt::Runtime& runtime, Client client, std::string method, std::string url,
                                 std::optional<std::string> bearer, std::optional<Json> body);
// The *_text forms take the body as JSON text already written and send it from where it lies: its bytes must stay
// as they are until the awaited request has ended.
rt::Task<Result<Response>> fetch_text(rt::Runtime& runtime, Client client, std::string method, std::string url,
                                      std::optional<std::string> bearer, std::optional<std::string_view> json_body);

// The client of one configured gateway. Its address, user name and pin never change (another of them means a new
// Gateway); it is shared by every request in flight and lives until the last of them ends.
class Gateway {
 public:
  // A fresh pin state holding `fingerprint`, a client with the 60 s time-out, no session, not rejected. Does not
  // contact the gateway. `runtime` must outlive the Gateway.
  static std::shared_ptr<Gateway> make(rt::Runtime& runtime, std::string address, std::string username,
                                       std::string fingerprint, PasswordSource password);

  Gateway(rt::Runtime& runtime, std::string address, std::string username, std::string fingerprint,
          PasswordSource password);
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  const std::string& address() const { return address_; }
  const std::string& username() const { return username_; }
  const std::string& fingerprint() const { return fingerprint_; }
  const pin::SharedPin& pin() const { return pin_; }
  const Client& client() const { return client_; }
  rt::Runtime& runtime() const { return runtime_; }
  const PasswordSource& password_source() const { return password_; }

  // The bearer session of the last successful sign-in. The lock is held only to copy or replace it.
  std::optional<std::string> session() const {
    std::lock_guard lock(session_m_);
    return session_;
  }
  void set_session(std::string s) {
    std::lock_guard lock(session_m_);
    session_ = std::move(s);
  }

  // Set when the gateway refused or locked the stored credentials, or no password was stored; while set, no
  // automatic re-login reaches the gateway. Cleared only by a successful sign-in.
  bool rejected() const { return rejected_.load(); }
  void set_rejected(bool v) { rejected_.store(v); }

  // Held for the whole of a re-login, network I/O included, so that concurrent 401s cause one sign-in.
  rt::AsyncMutex& login_lock() { return login_lock_; }

 private:
  rt::Runtime& runtime_;
  const std::string address_;
  const std::string username_;
  const std::string fingerprint_;
  pin::SharedPin pin_;
  Client client_;
  PasswordSource password_;
  mutable std::mutex session_m_;
  std::optional<std::string> session_;
  rt::AsyncMutex login_lock_;
  std::atomic<bool> rejected_{false};
};

// One exchange with the gateway: base URL + path, the session as bearer when given, the body as JSON when given.
// No retry; a transport failure is an error with libcurl's text.
rt::Task<Result<Response>> send(Gateway& gw, std::string method, std::string path, std::optional<std::string> session,
                                std::optional<Json> body);
rt::Task<Result<Response>> send_text(Gateway& gw, std::string method, std::string path,
                                     std::optional<std::string> session, std::optional<std::string_view> json_body);

// Signs in with the gateway's user name and `password` and stores the session (does not take the login lock).
// Errors: the transport failure's kind, "login_rejected" (401), "login_locked" (429), "offline" (any other status,
// or a 200 without a text member "session"). Success clears `rejected`; a failure leaves it as it was.
rt::Task<Status> login(Gateway& gw, std::string password);

// The serialized re-login after a refused session. Success at once when another task signed in meanwhile;
// "login_rejected" without contacting the gateway while `rejected` is set; "no_password" (and `rejected` set)
// without a stored password; else login's result, a refusal or lock-out setting `rejected`.
rt::Task<Status> relogin(Gateway& gw, std::optional<std::string> stale);

// One authorised request: signs in first when there is no session; on a 401 signs in again once and resends
// once. The response is given whatever its status (a second 401 included); errors are the keys above.
rt::Task<Result<Response>> request(std::shared_ptr<Gateway> gw, std::string method, std::string path,
                                   std::optional<Json> body = std::nullopt);
// The same with the body as JSON text already written (a large document made by its own writer), sent as it is
// from where it lies, also when it is sent again after a re-login: its bytes must stay until the request ends.
rt::Task<Result<Response>> request_text(std::shared_ptr<Gateway> gw, std::string method, std::string path,
                                        std::optional<std::string_view> json_body);

// A GET whose body is read as it arrives: signs in first when there is no session, and on a 401 signs in again
// once and asks again. Only the pieces of a 2xx answer reach `stream.on_piece` (with the status first); any other
// answer's body is dropped and its status given. The gateway client's time-out bounds the whole stream. Errors are
// the keys above; an exchange ended by `stream` fails like a broken connection.
rt::Task<Result<Response>> request_stream(std::shared_ptr<Gateway> gw, std::string path, BodyStream stream);

// The status and the body as JSON: null for an empty body, the parsed value, or else a JSON string holding the
// text (invalid UTF-8 replaced).
std::pair<std::uint16_t, Json> read_json(const Response& r);

// The kind of a transport failure: "certificate_changed" when the latest handshake saw another certificate than
// the pinned one, else "offline".
std::string failure_kind(const Gateway& gw);

// The managed state of the gateway link: the data folder and the current gateway, if any, behind an async
// reader-writer lock. Readers hold it only to clone the shared Gateway; writers replace the whole value.
class GatewayState {
 public:
  GatewayState(std::filesystem::path data_dir, std::shared_ptr<Gateway> current)
      : data_dir_(std::move(data_dir)), current_(std::move(current)) {}

  const std::filesystem::path& data_dir() const { return data_dir_; }
  rt::Task<std::shared_ptr<Gateway>> current();
  rt::Task<void> replace(std::shared_ptr<Gateway> next);

 private:
  std::filesystem::path data_dir_;
  rt::AsyncRwLock lock_;
  std::shared_ptr<Gateway> current_;
};

}  // namespace gateway

namespace gateway {

// A plain-HTTP GET on the local network (the venue's portal server answers there, without TLS and without the
// gateway's session): http only, no proxy, no redirects, `timeout_secs` for the whole request, and the body read
// under `max_bytes` (the announced length is tested first, then the running total). Made anew for each call; runs
// on the network pool. A body over the limit is an error ("answer too large").
rt::Task<Result<Response>> fetch_plain(rt::Runtime& runtime, std::string url, std::uint64_t timeout_secs,
                                       std::size_t max_bytes);

}  // namespace gateway
