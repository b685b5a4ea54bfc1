// A fake gateway for tests: a real HTTPS server (cpp-httplib over OpenSSL) on 127.0.0.1 with a self-signed
// certificate made at start, the gateway's sign-in ("/api/auth/login"), session ("/api/auth/session") and
// credentials-change ("/api/auth/change-credentials") API,
// and controls to make it misbehave. Controls are C++ methods for tests in the same process and the same
// controls under "/_control/" (outside "/api/") for the standalone program:
//   POST /_control/certificate      swap the certificate; answers {"fingerprint"}
//   GET  /_control/state            {"port", "fingerprint", "logins", "handshakes", "sessions"}
//   POST /_control/expire_sessions  every issued session becomes unknown
//   POST /_control/answer           {"path", "status", "body", "content_type", "times"} or {"path", "clear": true}
//   POST /_control/stall            {"path", "ms"}: hold requests to the path that long (0 clears)
//   GET  /_control/log              the request log, oldest first
//   POST /_control/reset            forget answers, stalls, the log and the counters
//   POST /_control/portal           {"server_online": bool}: what the portal-status server answers
//   POST /_control/config           the "current" object that GET /api/config answers (null: the default)
//   POST /_control/events           the events that GET /api/portal/events serves (those after `after`)
//   POST /_control/sessions         the body of GET /api/portal/sessions (JSON text in "body")
//   POST /_control/leases           the body of GET /api/dhcp/leases (JSON text in "body")
//   GET  /_control/portal_state     {"status_port", "syncs", "acks"}: PUT /api/portal/sync bodies and ack numbers
//   .../_control/admin/...          the administration API's controls (fake_admin_api.hpp)
//   POST /_control/orders           {"orders": [...], "portal_url"}: what GET /api/portal/orders lists
//   GET  /_control/orders_state     {"orders", "checkouts", "results"}: the list now and the bodies received
//   POST /_control/stream           {"send": text} bytes for the event stream, {"drop": true} ends open streams
//   POST /_control/member_request   {"id", "details"}: a pending member login (details as JSON, or text in "raw")
//   GET  /_control/member_results   {id: [posted result, ...]}
//
// The portal paths: GET "/api/config" names the LAN address 127.0.0.1/24 and, as "/portal/listen_port", the port
// of a plain-HTTP portal-status server on 127.0.0.1 that this fake also runs (GET "/api/status" answers
// {"server_online": false} until told otherwise); PUT "/api/portal/sync" keeps each body; GET
// "/api/portal/events?after=N" answers {"events": [...]} with the scripted events whose seq is above N; POST
// "/api/portal/events/ack" keeps "up_to_seq"; GET "/api/portal/sessions" and "/api/dhcp/leases" answer their
// scripted bodies ([] at first).
// Online orders: GET "/api/portal/orders" answers {"orders": [...], "portal_url": ...} with the scripted orders;
// POST "/api/portal/orders/<id>/checkout" (for a listed order) keeps its body and moves the order to the state
// "checkout"; POST "/api/portal/orders/<id>/result" keeps its body and answers {"admitted": true} unless told
// otherwise (set_order_result_answer); an answer below 400 takes the order off the list. Unknown ids answer 404.
// Control requests are neither logged nor counted as logins; their TLS handshakes do count.
//
// The event stream: GET "/api/events" (with a session) is held open as a chunked "text/event-stream" answer and
// sends what the test gives to send_events(), each call as its own chunk, in order; bytes given while no stream is
// open wait for the next one. drop_streams() ends the open streams; set_answer("/api/events", ...) refuses them.
// Member logins: GET "/api/portal/member-requests/<id>" answers the details given to set_member_request (404 for
// an unknown id); POST ".../<id>/result" keeps each body for member_results().
//
// Later fakes of the gateway API add their paths with route(); a route table, not a fixed set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_admin_api.hpp"

namespace fakes {

// A key and a self-signed certificate for it, made in memory.
struct Certificate {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
  std::string fingerprint;  // SHA-256 of the DER, lower-case hexadecimal

  struct Options {
    std::string common_name = "quorbitex-gateway";
    bool expired = false;  // valid from two days ago until yesterday
  };
  static Certificate make(const Options& options);
  static Certificate make() { return make(Options{}); }
};

// The venue's portal server as the portal check sees it: plain HTTP on 127.0.0.1, GET "/api/status".
class PortalStatusServer {
 public:
  PortalStatusServer() = default;
  ~PortalStatusServer();
  PortalStatusServer(const PortalStatusServer&) = delete;
  PortalStatusServer& operator=(const PortalStatusServer&) = delete;
  bool start();
  void stop();
  int port() const { return port_; }
  void set_online(bool online) { online_ = online; }
  // A raw body in place of {"server_online": ...}; empty: the normal answer.
  void set_body(std::string body);
  int requests() const { return requests_.load(); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> online_{false};
  std::atomic<int> requests_{0};
  std::mutex m_;
  std::string body_;
  int port_ = 0;
};

class FakeGateway {
 public:
  struct Options {
    std::string username = "admin";
    std::string password = "gateway-secret";
    // false: a plain HTTPS server that knows no gateway path (everything answers 404).
    bool gateway_api = true;
    // The loopback address to listen on (the LAN scan's tests put fakes on other 127.0.0.x addresses).
    std::string host = "127.0.0.1";
  };

  // A fixed answer for a path, in place of its route; for the next `times` requests, or for all when negative.
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    int times = -1;
  };

  struct Logged {
    std::string method;
    std::string path;
    std::string query;          // the raw text after "?", if any
    std::string authorization;  // the header as sent, empty when absent
    std::string content_type;
    std::string body;
  };

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeGateway();
  explicit FakeGateway(Options options);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  // Listens on 127.0.0.1 (port 0: a free port; after stop(), the same port again). false when it cannot bind.
  bool start(int port = 0);
  // Stops listening and releases stalled requests; connections are then refused.
  void stop();
  bool running() const { return running_.load(); }

  int port() const { return port_; }
  std::string address() const { return options_.host + ":" + std::to_string(port_); }
  std::string fingerprint() const;

  // A new key and certificate for every handshake from now on; gives the new fingerprint.
  std::string swap_certificate(const Certificate::Options& options = {});

  int logins() const { return logins_.load(); }          // POST /api/auth/login received, whatever the answer
  int handshakes() const { return handshakes_.load(); }  // TLS handshakes begun (one per connection)
  void reset_counters();

  // Sessions.
  void expire_sessions();
  std::string issue_session();
  bool session_valid(const std::string& session) const;
  std::size_t live_sessions() const;
  // The signed-in session of a request, if its bearer is one that this fake issued and still knows.
  std::optional<std::string> session_of(const httplib::Request& req) const;
  void set_credentials(std::string username, std::string password);
  // The user name and password that sign-in accepts now.
  std::pair<std::string, std::string> credentials() const;

  // Faults.
  void set_answer(const std::string& path, Answer answer);
  void clear_answer(const std::string& path);
  void set_stall(const std::string& path, std::chrono::milliseconds how_long);
  void release_stalls();

  // The route table: `needs_session` routes answer 401 {"error":"authentication_required"} without a live
  // session before the handler runs.
  void route(const std::string& method, const std::string& path, Handler handler, bool needs_session = true);

  std::vector<Logged> log() const;
  // The logged requests to one path.
  std::vector<Logged> log_of(const std::string& path) const;
  void clear_log();
  void reset();

  static void reply_json(httplib::Response& res, int status, const std::string& body);

  // The portal paths.
  PortalStatusServer& portal_status() { return portal_status_; }
  // The "current" object of GET /api/config; none: the default (portal enabled on the status server's port).
  void set_config(std::optional<nlohmann::json> current);
  void set_events(nlohmann::json events);
  void set_sessions(std::string body);
  void set_leases(std::string body);
  // The bodies of PUT /api/portal/sync as received, oldest first, and the "up_to_seq" of each ack.
  std::vector<nlohmann::json> syncs() const;
  std::vector<std::uint64_t> acks() const;

  // The administration API (configuration changes, status, power); see fake_admin_api.hpp.
  FakeAdminApi& admin() { return *admin_; }
  // Online orders.
  struct OrderPost {
    std::string order_ref;
    nlohmann::json body;
  };
  // Replaces the listed orders (each {"id", "plan": {"id", "price_minor"}, "status": {"state": ...}}).
  void set_orders(nlohmann::json orders, std::optional<std::string> portal_url = std::nullopt);
  nlohmann::json orders() const;
  // What POST ".../result" answers (status and body) from now on.
  void set_order_result_answer(int status, std::string body);
  std::vector<OrderPost> checkouts() const;
  std::vector<OrderPost> results() const;
  // The event stream.
  void send_events(std::string bytes);
  void drop_streams();
  // Streams being sent now. A stream the client closed counts until the next bytes sent to it fail.
  int open_streams() const;
  int streams_opened() const;  // streams accepted since start
  // Waits (real time, bounded) until `n` streams in all have been accepted.
  bool wait_streams_opened(int n, std::chrono::milliseconds within) const;

  // Member logins: the details answered for a request id (a JSON text, sent as it is).
  void set_member_request(const std::string& id, std::string details_json, int status = 200);
  // The bodies posted to ".../<id>/result", parsed, oldest first.
  std::vector<nlohmann::json> member_results(const std::string& id) const;
  // Waits (real time, bounded) until `n` results for `id` have arrived.
  bool wait_member_results(const std::string& id, std::size_t n, std::chrono::milliseconds within) const;

 private:
  struct Route {
    Handler handler;
    bool needs_session = true;
  };

  void install_routes();
  void install_portal_routes();
  nlohmann::json default_config() const;
  void dispatch(const httplib::Request& req, httplib::Response& res);
  bool control(const httplib::Request& req, httplib::Response& res);
  static int on_certificate(SSL* ssl, void* self);

  Options options_;
  mutable std::mutex m_;
  Certificate cert_;
  std::set<std::string> sessions_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::chrono::milliseconds> stalls_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<Logged> log_;
  PortalStatusServer portal_status_;
  std::optional<nlohmann::json> config_;
  nlohmann::json events_ = nlohmann::json::array();
  std::string sessions_body_ = "[]";
  std::string leases_body_ = "[]";
  std::vector<nlohmann::json> syncs_;
  std::vector<std::uint64_t> acks_;
  std::condition_variable stall_cv_;
  std::uint64_t stall_epoch_ = 0;
  std::unique_ptr<FakeAdminApi> admin_;

  // Online orders.
  void install_order_routes();
  void order_post(const httplib::Request& req, httplib::Response& res);
  bool orders_control(const std::string& what, const httplib::Request& req, const nlohmann::json& body,
                      httplib::Response& res);
  nlohmann::json orders_ = nlohmann::json::array();
  std::optional<std::string> portal_url_;
  int result_status_ = 200;
  std::string result_body_ = R"({"admitted":true})";
  std::vector<OrderPost> checkouts_;
  std::vector<OrderPost> results_;

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int> logins_{0};
  std::atomic<int> handshakes_{0};
  int port_ = 0;

  // The event stream and the member logins.
  struct StreamHub;
  void install_event_routes();
  bool event_control(const std::string& what, const httplib::Request& req, const nlohmann::json& body,
                     httplib::Response& res);
  std::shared_ptr<StreamHub> hub_;
};

}  // namespace fakes
