// The fake gateway's server, certificates and controls.
#include "fakes/fake_gateway.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <deque>

namespace fakes {

namespace {

using nlohmann::json;

// Two lower-case digits per byte, high half first, so the byte 0x0a gives "0a" and n bytes give 2n
// characters. Zero bytes give an empty string.
std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(k_hex[p[i] >> 4]);
    out.push_back(k_hex[p[i] & 15]);
  }
  return out;
}

// The argument counts raw bytes, not characters: random_hex(16), as issue_session() calls it,
// gives a token of 32 characters.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return hex(b.data(), b.size());
}

// The digest covers the whole DER encoding, signature included, so this has to be called after
// X509_sign. The result is 64 hex digits without separators.
std::string fingerprint_of(X509* cert) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself and leaves der at its start, which
  // is why it is released with OPENSSL_free below.
  const int len = i2d_X509(cert, &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  EVP_Digest(der, static_cast<std::size_t>(len), digest, &dlen, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  return hex(digest, dlen);
}

// Matches the prefix at the start of the header and case-sensitively: "Bearer abc" gives "abc". A
// missing header or another scheme gives an empty string, which session_of() takes as no session.
std::string bearer_of(const httplib::Request& req) {
  const auto auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (auth.rfind(prefix, 0) != 0) return {};
  return auth.substr(prefix.size());
}

}  // namespace

// Builds a self-signed certificate with a fresh P-256 key, so two calls give different
// fingerprints even for the same options. The key and certificate are held by shared owners with
// OpenSSL's own deleters; copying a Certificate shares them rather than duplicating them.
Certificate Certificate::make(const Options& options) {
  Certificate c;
  c.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  c.cert.reset(X509_new(), X509_free);
  X509* x = c.cert.get();
  // The version field counts from zero, so 2 means X.509 version 3.
  X509_set_version(x, 2);
  std::uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The shift clears the top bit and leaves a random number of at most 63 bits.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial >> 1);
  const long day = 86400;
  // Both times are seconds relative to now. An expired certificate ran from two days ago to one
  // day ago; a current one began an hour ago, which leaves room for small clock differences, and
  // lasts 30 days.
  X509_gmtime_adj(X509_getm_notBefore(x), options.expired ? -2 * day : -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), options.expired ? -day : 30 * day);
  X509_set_pubkey(x, c.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(options.common_name.c_str()), -1, -1, 0);
  // The issuer is the subject itself. Signing comes after every field is set because the signature
  // covers them all; a field changed later would make it invalid.
  X509_set_issuer_name(x, name);
  X509_sign(x, c.key.get(), EVP_sha256());
  c.fingerprint = fingerprint_of(x);
  return c;
}

FakeGateway::FakeGateway() : FakeGateway(Options{}) {}

// The certificate and the routes exist from construction on, so fingerprint() can be read and
// routes can be added or replaced before start().
FakeGateway::FakeGateway(Options options) : options_(std::move(options)), cert_(Certificate::make()) {
  install_routes();
}

// The server thread and its handlers use this object, so they must have ended before its members
// are destroyed. stop() does nothing if the server is not running.
FakeGateway::~FakeGateway() { stop(); }

PortalStatusServer::~PortalStatusServer() { stop(); }

// Does nothing when already started. The port is bound on the calling thread, before the listening
// thread exists, so it is known on return. It is kept across stop(), and a later start() asks for
// the same one again.
bool PortalStatusServer::start() {
  if (server_) return true;
  server_ = std::make_unique<httplib::Server>();
  server_->Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
    requests_.fetch_add(1);
    std::string body;
    {
      std::lock_guard lock(m_);
      body = body_;
    }
    // A body given through set_body() is sent exactly as it is, valid JSON or not; while it is
    // empty, the answer is built from the online flag.
    if (body.empty()) body = json{{"server_online", online_.load()}}.dump();
    res.set_content(body, "application/json");
  });
  const int wanted = port_;
  if (wanted == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      server_.reset();
      // Puts zero back in place of the failed bind's result, so that the next start() asks for any
      // free port again.
      port_ = 0;
      return false;
    }
  } else if (!server_->bind_to_port("127.0.0.1", wanted)) {
    server_.reset();
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Polls in steps of a millisecond, for about two seconds at the least, so that a caller told
  // true can connect at once.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

// The order matters: stopping the server makes listen_after_bind() return, the join waits for
// that, and only then may the server object used by the thread be destroyed.
void PortalStatusServer::stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

// An empty string brings back the answer generated from the online flag.
void PortalStatusServer::set_body(std::string body) {
  std::lock_guard lock(m_);
  body_ = std::move(body);
}

// An empty optional brings back the default document. The administration API's own current
// document is dropped as well, after m_ is released, since the callback it was given,
// default_config(), takes m_ itself. Without the gateway API there is no admin_ to tell.
void FakeGateway::set_config(std::optional<json> current) {
  {
    std::lock_guard lock(m_);
    config_ = std::move(current);
  }
  if (admin_) admin_->set_current(std::nullopt);
}

void FakeGateway::set_events(json events) {
  std::lock_guard lock(m_);
  events_ = std::move(events);
}

void FakeGateway::set_sessions(std::string body) {
  std::lock_guard lock(m_);
  sessions_body_ = std::move(body);
}

void FakeGateway::set_leases(std::string body) {
  std::lock_guard lock(m_);
  leases_body_ = std::move(body);
}

// Returns a copy made under the lock, so a test can go through it while further requests arrive.
std::vector<json> FakeGateway::syncs() const {
  std::lock_guard lock(m_);
  return syncs_;
}

std::vector<std::uint64_t> FakeGateway::acks() const {
  std::lock_guard lock(m_);
  return acks_;
}

// The document in force until a test sets one or a change is confirmed: the portal enabled on the status
// server's port, the LAN address 127.0.0.1/24.
json FakeGateway::default_config() const {
  json current;
  {
    std::lock_guard lock(m_);
    if (config_) current = *config_;
  }
  // A stored null counts as unset. The status port is read on each call because it may be assigned
  // only in start(), long after the routes were installed.
  if (current.is_null()) {
    current = json{{"portal", {{"enabled", true}, {"listen_port", portal_status_.port()}}},
                   {"lan", {{"address", "127.0.0.1/24"}}}};
  }
  return current;
}

void FakeGateway::install_portal_routes() {
  route("PUT", "/api/portal/sync", [this](const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, a malformed body parses to a discarded value instead of
    // throwing, and ends in the 400 below. Only JSON objects reach syncs_.
    auto body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return reply_json(res, 400, R"({"error":"invalid_body"})");
    {
      std::lock_guard lock(m_);
      syncs_.push_back(std::move(body));
    }
    reply_json(res, 200, R"({"ok":true})");
  });
  route("GET", "/api/portal/events", [this](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t after = 0;
    // A missing or non-numeric parameter leaves zero, which asks for everything from sequence
    // number 1 on.
    if (req.has_param("after")) after = std::strtoull(req.get_param_value("after").c_str(), nullptr, 10);
    json out = json::array();
    {
      std::lock_guard lock(m_);
      for (const auto& e : events_) {
        // With after=5, an event with seq 5 is left out and one with seq 6 is sent. Entries
        // without an unsigned seq are sent whatever the value of after, and that includes a seq
        // stored from a signed C++ int, which the JSON library keeps as a different number type.
        if (!e.is_object() || !e.contains("seq") || !e["seq"].is_number_unsigned() ||
            e["seq"].get<std::uint64_t>() > after) {
          out.push_back(e);
        }
      }
    }
    reply_json(res, 200, json{{"events", out}}.dump());
  });
  route("POST", "/api/portal/events/ack", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("up_to_seq") ||
        !body["up_to_seq"].is_number_unsigned()) {
      return reply_json(res, 400, R"({"error":"invalid_body"})");
    }
    {
      std::lock_guard lock(m_);
      // The acknowledgement is only recorded, in order of arrival. The events stay in events_, and
      // it is the client's own "after" that keeps them from being sent again.
      acks_.push_back(body["up_to_seq"].get<std::uint64_t>());
    }
    reply_json(res, 200, "{}");
  });
  route("GET", "/api/portal/sessions", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_);
    // The text goes out unparsed, so a test can serve malformed JSON here. reply_json() takes no
    // lock, so it can be called with m_ held.
    reply_json(res, 200, sessions_body_);
  });
  route("GET", "/api/dhcp/leases", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_);
    reply_json(res, 200, leases_body_);
  });
}

void FakeGateway::reply_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

void FakeGateway::install_routes() {
  // Without the gateway API no built-in route is installed and admin_ stays unset. Paths then
  // answer 404 unless a test adds a route or a scripted answer.
  if (!options_.gateway_api) return;
  // Signing in is what hands out sessions, so this route is registered with false for
  // needs_session.
  route(
      "POST", "/api/auth/login",
      [this](const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse(req.body, nullptr, false);
        bool ok = false;
        if (body.is_object() && body.contains("username") && body.contains("password") &&
            body["username"].is_string() && body["password"].is_string()) {
          // Compared under the lock because set_credentials() can replace the pair from another
          // thread.
          std::lock_guard lock(m_);
          ok = body["username"].get<std::string>() == options_.username &&
               body["password"].get<std::string>() == options_.password;
        }
        // A malformed body, a missing field and a field of the wrong type get the same 401 as a
        // wrong password.
        if (!ok) return reply_json(res, 401, R"({"error":"invalid_credentials"})");
        reply_json(res, 200, json{{"session", issue_session()}}.dump());
      },
      false);
  install_portal_routes();
  install_order_routes();
  install_event_routes();
  route("GET", "/api/auth/session", [this](const httplib::Request&, httplib::Response& res) {
    std::string user;
    {
      std::lock_guard lock(m_);
      user = options_.username;
    }
    reply_json(res, 200, json{{"username", user}, {"must_change_password", false}}.dump());
  });
  // Checks the current password, then takes the new user name and password for every later sign-in and hands
  // back a session for them.
  route("POST", "/api/auth/change-credentials", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    // Missing fields, values that are not strings and bodies that failed to parse all come out as
    // no value, so the single check below covers them.
    auto text = [&body](const char* field) -> std::optional<std::string> {
      if (!body.is_object() || !body.contains(field) || !body[field].is_string()) return std::nullopt;
      return body[field].get<std::string>();
    };
    const auto current = text("current_password");
    const auto user = text("new_username");
    const auto pass = text("new_password");
    if (!current || !user || !pass) return reply_json(res, 400, R"({"error":"bad_request"})");
    {
      // The lock is confined to this block because set_credentials() and issue_session() further
      // down take m_ themselves.
      std::lock_guard lock(m_);
      if (*current != options_.password) return reply_json(res, 403, R"({"error":"wrong_password"})");
    }
    // Only spaces and tabs count as blank. Any other name is stored as sent, untrimmed, so " bob"
    // keeps its leading space.
    if (user->find_first_not_of(" \t") == std::string::npos) {
      return reply_json(res, 400, R"({"error":"username_required"})");
    }
    if (pass->empty()) return reply_json(res, 400, R"({"error":"password_too_short","minimum_length":1})");
    set_credentials(*user, *pass);
    reply_json(res, 200, json{{"username", *user}, {"session", issue_session()}}.dump());
  });
  route("POST", "/api/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(m_);
      // Ends just the session the request was made with; others signed in at the same time stay
      // valid.
      sessions_.erase(bearer_of(req));
    }
    reply_json(res, 200, "{}");
  });
  // Last: its paths take the place of the simpler ones above ("/api/config", "/api/auth/session").
  admin_ = std::make_unique<FakeAdminApi>(*this, [this] { return default_config(); });
}

// OpenSSL calls this during each handshake; returning 1 lets it go on and 0 ends it. The local
// copy keeps the key and certificate alive if swap_certificate() replaces cert_ meanwhile, and the
// SSL object takes references of its own before the copy goes away.
int FakeGateway::on_certificate(SSL* ssl, void* self) {
  auto* fake = static_cast<FakeGateway*>(self);
  Certificate c;
  {
    std::lock_guard lock(fake->m_);
    c = fake->cert_;
  }
  fake->handshakes_.fetch_add(1);
  if (SSL_use_certificate(ssl, c.cert.get()) != 1 || SSL_use_PrivateKey(ssl, c.key.get()) != 1) return 0;
  return 1;
}

bool FakeGateway::start(int port) {
  if (server_) return true;
  // The status server comes first because its port is part of the default configuration document.
  if (options_.gateway_api && !portal_status_.start()) return false;
  server_ = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) {
    // The certificate is chosen per handshake, so that it can be swapped while the server runs.
    SSL_CTX_set_cert_cb(&ctx, &FakeGateway::on_certificate, this);
    return true;
  });
  if (!server_->is_valid()) {
    server_.reset();
    return false;
  }
  // Enough workers for stalled requests and bursts of concurrent ones.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);  // no 40 ms wait between the head and the body of an answer
  // One handler takes every path for each method and dispatch() does the routing from routes_.
  // That allows routes to be added while the server runs, and lets requests to unknown paths be
  // logged too.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  // A port passed in wins, then the one from an earlier start, then any free one. A stop()
  // followed by start() therefore comes back at the same address, as a gateway restart would.
  const int wanted = port != 0 ? port : port_;
  if (wanted == 0) {
    const int bound = server_->bind_to_any_port(options_.host);
    if (bound <= 0) {
      server_.reset();
      return false;
    }
    port_ = bound;
  } else {
    if (!server_->bind_to_port(options_.host, wanted)) {
      server_.reset();
      return false;
    }
    port_ = wanted;
  }
  running_ = true;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

// Stalled requests and open event streams are let go before the server is stopped; otherwise the
// join could last as long as the longest stall. port_ is kept for the next start().
void FakeGateway::stop() {
  if (!server_) return;
  running_ = false;
  release_stalls();
  drop_streams();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::string FakeGateway::fingerprint() const {
  std::lock_guard lock(m_);
  return cert_.fingerprint;
}

// The key is generated before the lock is taken, so requests are not held up by it. Connections
// already made keep the old certificate; the new one shows from the next handshake on.
std::string FakeGateway::swap_certificate(const Certificate::Options& options) {
  auto next = Certificate::make(options);
  std::lock_guard lock(m_);
  cert_ = next;
  return cert_.fingerprint;
}

void FakeGateway::reset_counters() {
  logins_ = 0;
  handshakes_ = 0;
}

// The credentials stay as they are, so a client is refused with 401 on routes that need a session
// until it signs in again.
void FakeGateway::expire_sessions() {
  std::lock_guard lock(m_);
  sessions_.clear();
}

// Adds to the live sessions without replacing any, so several clients, or several sign-ins of one
// client, can be valid together.
std::string FakeGateway::issue_session() {
  auto s = random_hex(16);
  std::lock_guard lock(m_);
  sessions_.insert(s);
  return s;
}

bool FakeGateway::session_valid(const std::string& session) const {
  std::lock_guard lock(m_);
  return sessions_.count(session) > 0;
}

std::size_t FakeGateway::live_sessions() const {
  std::lock_guard lock(m_);
  return sessions_.size();
}

std::optional<std::string> FakeGateway::session_of(const httplib::Request& req) const {
  auto s = bearer_of(req);
  if (s.empty() || !session_valid(s)) return std::nullopt;
  return s;
}

// Affects later sign-ins only: sessions issued under the old credentials remain valid until
// expire_sessions() or a logout.
void FakeGateway::set_credentials(std::string username, std::string password) {
  std::lock_guard lock(m_);
  options_.username = std::move(username);
  options_.password = std::move(password);
}

// Both strings are read under one lock, so the pair cannot mix an old name with a new password.
std::pair<std::string, std::string> FakeGateway::credentials() const {
  std::lock_guard lock(m_);
  return {options_.username, options_.password};
}

// Keyed by path alone, without method or query, so one scripted answer serves GET and POST alike.
// A second call for the same path replaces the first, its remaining count included.
void FakeGateway::set_answer(const std::string& path, Answer answer) {
  std::lock_guard lock(m_);
  answers_[path] = std::move(answer);
}

void FakeGateway::clear_answer(const std::string& path) {
  std::lock_guard lock(m_);
  answers_.erase(path);
}

// Zero or less removes the stall for later requests. Requests already waiting are not woken by
// that; release_stalls() does it.
void FakeGateway::set_stall(const std::string& path, std::chrono::milliseconds how_long) {
  std::lock_guard lock(m_);
  if (how_long.count() <= 0) {
    stalls_.erase(path);
  } else {
    stalls_[path] = how_long;
  }
}

// Forgets all stalls and wakes the requests now held. Each of them compares stall_epoch_ with the
// value it noted on arrival, so the increment is what tells a release from a spurious wake-up.
void FakeGateway::release_stalls() {
  {
    std::lock_guard lock(m_);
    stalls_.clear();
    ++stall_epoch_;
  }
  stall_cv_.notify_all();
}

// A route with the same method and path is replaced, which is how later registrations override
// earlier ones. It takes m_, so it must not be called with that lock held.
void FakeGateway::route(const std::string& method, const std::string& path, Handler handler, bool needs_session) {
  std::lock_guard lock(m_);
  routes_[{method, path}] = Route{std::move(handler), needs_session};
}

std::vector<FakeGateway::Logged> FakeGateway::log() const {
  std::lock_guard lock(m_);
  return log_;
}

// log() returns a copy, so its entries can be moved out without touching the real log.
std::vector<FakeGateway::Logged> FakeGateway::log_of(const std::string& path) const {
  std::vector<Logged> out;
  for (auto& e : log()) {
    if (e.path == path) out.push_back(std::move(e));
  }
  return out;
}

void FakeGateway::clear_log() {
  std::lock_guard lock(m_);
  log_.clear();
}

// Clears scripted answers, stalls, the log and the counters. Sessions, credentials, configuration,
// orders and the recorded syncs and acknowledgements are left as they are.
void FakeGateway::reset() {
  release_stalls();
  {
    std::lock_guard lock(m_);
    answers_.clear();
    log_.clear();
  }
  reset_counters();
}

// The order of steps is part of the behaviour: controls are answered first and never logged, then
// the request is logged, held if its path is stalled, given a scripted answer if there is one, and
// only then matched to a route and checked for a session.
void FakeGateway::dispatch(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/_control/", 0) == 0) {
    if (!control(req, res)) reply_json(res, 404, R"({"error":"unknown_control"})");
    return;
  }
  // The query is kept as sent, undecoded: "/a?x=1&y=2" logs "x=1&y=2" next to the path "/a".
  Logged entry{req.method,
               req.path,
               req.target.find('?') != std::string::npos ? req.target.substr(req.target.find('?') + 1) : "",
               req.get_header_value("Authorization"),
               req.get_header_value("Content-Type"),
               req.body};
  // Counts attempts, including those refused or met by a scripted answer.
  if (req.method == "POST" && req.path == "/api/auth/login") logins_.fetch_add(1);
  // Asked before any scripted answer is used up: a request that gets no answer consumes none.
  const bool swallowed = admin_ && admin_->swallow(req);
  std::optional<Answer> fixed;
  std::optional<std::chrono::milliseconds> stall;
  std::uint64_t stall_epoch = 0;  // taken with the stall, so that a release between the two is not missed
  std::optional<Route> found;
  {
    std::lock_guard lock(m_);
    // Logged before any stall, so a test can see that a request has arrived while it is still
    // being held.
    log_.push_back(std::move(entry));
    if (auto it = stalls_.find(req.path); it != stalls_.end()) {
      stall = it->second;
      stall_epoch = stall_epoch_;
    }
    if (auto it = answers_.find(req.path); !swallowed && it != answers_.end()) {
      fixed = it->second;
      // With times at 2, the first request lowers it to 1, the second to 0 and removes the entry,
      // and the third reaches the real route. Zero or a negative count never runs out.
      if (it->second.times > 0 && --it->second.times == 0) answers_.erase(it);
    }
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    // The route is copied so that its handler runs after m_ is released; handlers take that lock
    // themselves, and a test may replace the route meanwhile.
    if (auto it = routes_.find({method, req.path}); it != routes_.end()) found = it->second;
  }
  if (swallowed) return FakeAdminApi::no_answer(res);
  if (stall) {
    // Waiting gives up m_, so other requests go on. Whether the time ran out or a release came,
    // the request is then answered as usual.
    std::unique_lock lock(m_);
    stall_cv_.wait_for(lock, *stall, [&] { return stall_epoch_ != stall_epoch; });
  }
  // A scripted answer is sent without a session check, even for a path that has no route.
  if (fixed) {
    res.status = fixed->status;
    res.set_content(fixed->body, fixed->content_type.c_str());
    return;
  }
  if (!found) return reply_json(res, 404, R"({"error":"not_found"})");
  // Checked after the stall, so a session that expired while the request was held is refused. An
  // unknown path has already got its 404, signed in or not.
  if (found->needs_session && !session_of(req)) return reply_json(res, 401, R"({"error":"authentication_required"})");
  found->handler(req, res);
}

// Returns true when the control was recognised, even if it answered with an error; false makes
// dispatch() send 404. The groups are tried in turn and the first to recognise the name answers.
bool FakeGateway::control(const httplib::Request& req, httplib::Response& res) {
  const auto what = req.path.substr(std::string("/_control/").size());
  auto body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  // An absent, malformed or non-object body becomes an empty object, so each control falls back on
  // its defaults.
  if (body.is_discarded() || !body.is_object()) body = json::object();
  if (orders_control(what, req, body, res)) return true;
  if (event_control(what, req, body, res)) return true;
  if (what == "certificate" && req.method == "POST") {
    reply_json(res, 200, json{{"fingerprint", swap_certificate()}}.dump());
  } else if (what == "state" && req.method == "GET") {
    reply_json(res, 200,
               json{{"port", port_},
                    {"fingerprint", fingerprint()},
                    {"logins", logins()},
                    {"handshakes", handshakes()},
                    {"sessions", live_sessions()}}
                   .dump());
  } else if (what == "expire_sessions" && req.method == "POST") {
    expire_sessions();
    reply_json(res, 200, "{}");
  } else if (what == "answer" && req.method == "POST") {
    const auto path = body.value("path", std::string());
    if (path.empty()) {
      reply_json(res, 400, R"({"error":"path_required"})");
    } else if (body.value("clear", false)) {
      clear_answer(path);
      reply_json(res, 200, "{}");
    } else {
      Answer a;
      a.status = body.value("status", 200);
      a.body = body.value("body", std::string());
      a.content_type = body.value("content_type", std::string("application/json"));
      a.times = body.value("times", -1);
      set_answer(path, std::move(a));
      reply_json(res, 200, "{}");
    }
  } else if (what == "stall" && req.method == "POST") {
    // Leaving out "ms" gives zero, which removes the stall for that path.
    set_stall(body.value("path", std::string()), std::chrono::milliseconds(body.value("ms", 0)));
    reply_json(res, 200, "{}");
  } else if (what == "log" && req.method == "GET") {
    json out = json::array();
    for (const auto& e : log()) {
      out.push_back({{"method", e.method},
                     {"path", e.path},
                     {"query", e.query},
                     {"authorization", e.authorization},
                     {"content_type", e.content_type},
                     {"body", e.body}});
    }
    // Logged bodies can hold bytes that are not valid UTF-8, on which a plain dump() would throw;
    // here they are written as replacement characters.
    reply_json(res, 200, out.dump(-1, ' ', false, json::error_handler_t::replace));
  } else if (what == "portal" && req.method == "POST") {
    portal_status_.set_online(body.value("server_online", false));
    reply_json(res, 200, "{}");
  } else if (what == "config" && req.method == "POST") {
    // A missing or null "current" restores the default document.
    set_config(body.contains("current") && !body["current"].is_null() ? std::optional<json>(body["current"])
                                                                       : std::nullopt);
    reply_json(res, 200, "{}");
  } else if (what == "events" && req.method == "POST") {
    set_events(body.value("events", json::array()));
    reply_json(res, 200, "{}");
  } else if (what == "sessions" && req.method == "POST") {
    // "body" is a string holding the complete answer, not a JSON array, so malformed answers can
    // be set from outside as well.
    set_sessions(body.value("body", std::string("[]")));
    reply_json(res, 200, "{}");
  } else if (what == "leases" && req.method == "POST") {
    set_leases(body.value("body", std::string("[]")));
    reply_json(res, 200, "{}");
  } else if (what == "portal_state" && req.method == "GET") {
    reply_json(res, 200, json{{"status_port", portal_status_.port()}, {"syncs", syncs()}, {"acks", acks()}}.dump());
  } else if (admin_ && admin_->control(what, req.method, body, res)) {
    // answered by the administration API
  } else if (what == "reset" && req.method == "POST") {
    reset();
    reply_json(res, 200, "{}");
  } else {
    return false;
  }
  return true;
}

// --- online orders ---

void FakeGateway::install_order_routes() {
  route("GET", "/api/portal/orders", [this](const httplib::Request&, httplib::Response& res) {
    json out;
    {
      std::lock_guard lock(m_);
      out = json{{"orders", orders_}, {"portal_url", portal_url_ ? json(*portal_url_) : json(nullptr)}};
    }
    reply_json(res, 200, out.dump());
  });
}

// Replaces the whole list and the portal address. The ids are gathered under the lock but the
// routes are added after it, because route() takes m_ too. Orders without a string id are listed
// but get no paths of their own.
void FakeGateway::set_orders(json orders, std::optional<std::string> portal_url) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(m_);
    orders_ = std::move(orders);
    portal_url_ = std::move(portal_url);
    for (const auto& o : orders_) {
      if (o.is_object() && o.contains("id") && o["id"].is_string()) ids.push_back(o["id"].get<std::string>());
    }
  }
  // The order paths exist for every order ever listed.
  for (const auto& id : ids) {
    const std::string base = "/api/portal/orders/" + id;
    route("POST", base + "/checkout", [this](const httplib::Request& req, httplib::Response& res) { order_post(req, res); });
    route("POST", base + "/result", [this](const httplib::Request& req, httplib::Response& res) { order_post(req, res); });
  }
}

json FakeGateway::orders() const {
  std::lock_guard lock(m_);
  return orders_;
}

void FakeGateway::set_order_result_answer(int status, std::string body) {
  std::lock_guard lock(m_);
  result_status_ = status;
  result_body_ = std::move(body);
}

std::vector<FakeGateway::OrderPost> FakeGateway::checkouts() const {
  std::lock_guard lock(m_);
  return checkouts_;
}

std::vector<FakeGateway::OrderPost> FakeGateway::results() const {
  std::lock_guard lock(m_);
  return results_;
}

// Serves both order paths and tells them apart by the last part: "/api/portal/orders/42/checkout"
// gives id "42" and what "checkout". It is registered only for paths with such an ending, so there
// is a slash to find.
void FakeGateway::order_post(const httplib::Request& req, httplib::Response& res) {
  const std::string prefix = "/api/portal/orders/";
  const std::string rest = req.path.substr(prefix.size());
  const auto slash = rest.find('/');
  const std::string id = rest.substr(0, slash);
  const std::string what = rest.substr(slash + 1);
  auto body = json::parse(req.body, nullptr, false);
  // A body that is not JSON is kept as a JSON string of the raw text, so a test can still see what
  // was sent.
  if (body.is_discarded()) body = json(req.body);
  int status = 200;
  std::string answer = R"({"ok":true})";
  {
    std::lock_guard lock(m_);
    auto listed = std::find_if(orders_.begin(), orders_.end(),
                               [&](const json& o) { return o.is_object() && o.value("id", std::string()) == id; });
    if (what == "checkout") {
      if (listed == orders_.end()) {
        status = 404;
        answer = R"({"error":"order_not_found"})";
      } else {
        // A checkout is recorded only for an order that is listed, and the order's own status
        // changes with it, so the next GET of the orders shows it.
        checkouts_.push_back(OrderPost{id, body});
        (*listed)["status"] = json{{"state", "checkout"}};
      }
    } else {
      // A result is recorded whether or not the order is still listed, and is answered with
      // whatever set_order_result_answer() chose.
      results_.push_back(OrderPost{id, body});
      status = result_status_;
      answer = result_body_;
      // A result the gateway took ends the order; a failed one leaves it listed.
      if (listed != orders_.end() && status < 400) orders_.erase(listed);
    }
  }
  reply_json(res, status, answer);
}

bool FakeGateway::orders_control(const std::string& what, const httplib::Request& req, const json& body,
                                 httplib::Response& res) {
  if (what == "orders" && req.method == "POST") {
    std::optional<std::string> portal_url;
    if (body.contains("portal_url") && body["portal_url"].is_string()) portal_url = body["portal_url"].get<std::string>();
    set_orders(body.contains("orders") ? body["orders"] : json::array(), portal_url);
    reply_json(res, 200, "{}");
    return true;
  }
  if (what == "orders_state" && req.method == "GET") {
    auto list = [](const std::vector<OrderPost>& posts) {
      json out = json::array();
      for (const auto& p : posts) out.push_back({{"order_ref", p.order_ref}, {"body", p.body}});
      return out;
    };
    reply_json(res, 200, json{{"orders", orders()}, {"checkouts", list(checkouts())}, {"results", list(results())}}.dump());
    return true;
  }
  return false;
}

// --- the event stream and the member logins ---

struct FakeGateway::StreamHub {
  // The state of one connected client. Each has its own queue, so a slow reader does not hold back
  // the others.
  struct Stream {
    std::deque<std::string> chunks;
    bool dropped = false;
  };
  // Separate from the gateway's m_. The routes hold the hub by shared pointer, and the one
  // condition variable serves open streams as well as tests waiting for streams or results, hence
  // notify_all throughout.
  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::vector<std::shared_ptr<Stream>> open;
  std::deque<std::string> waiting;  // sent while no stream was open
  // Counts every stream since the hub was made and does not go down when one closes.
  int opened = 0;
  std::map<std::string, std::pair<int, std::string>> requests;  // id -> status, details
  std::map<std::string, std::vector<json>> results;
};

void FakeGateway::install_event_routes() {
  if (!hub_) hub_ = std::make_shared<StreamHub>();
  route("GET", "/api/events", [hub = hub_](const httplib::Request&, httplib::Response& res) {
    auto stream = std::make_shared<StreamHub::Stream>();
    {
      std::lock_guard lock(hub->m);
      // The first stream to open takes the whole backlog; later ones get only what is sent after
      // they open. The clear is needed because a moved-from deque is not guaranteed to be empty.
      stream->chunks = std::move(hub->waiting);
      hub->waiting.clear();
      hub->open.push_back(stream);
      ++hub->opened;
    }
    hub->cv.notify_all();
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [hub, stream](std::size_t, httplib::DataSink& sink) {
          std::string chunk;
          {
            std::unique_lock lock(hub->m);
            // Waits in short slices. Returning true without writing keeps the answer open and has
            // this called again, which gives the server a chance to notice that it is stopping or
            // that the client has gone. A drop wins over chunks still queued.
            hub->cv.wait_for(lock, std::chrono::milliseconds(50),
                             [&] { return stream->dropped || !stream->chunks.empty(); });
            if (stream->dropped) return false;  // breaks the connection
            if (stream->chunks.empty()) return true;
            chunk = std::move(stream->chunks.front());
            stream->chunks.pop_front();
          }
          // Written after the lock is released, so a client that reads slowly does not block
          // senders and other streams.
          return sink.write(chunk.data(), chunk.size());
        },
        [hub, stream](bool) {
          {
            std::lock_guard lock(hub->m);
            // Runs when the answer ends for whatever reason. After drop_streams() the stream is no
            // longer in the list and nothing is removed.
            hub->open.erase(std::remove(hub->open.begin(), hub->open.end(), stream), hub->open.end());
          }
          hub->cv.notify_all();
        });
  });
}

// The bytes go out as given, so the caller supplies the event framing, blank line included, and
// can split an event over several calls. With no stream open they wait for the next one.
void FakeGateway::send_events(std::string bytes) {
  {
    std::lock_guard lock(hub_->m);
    if (hub_->open.empty()) {
      hub_->waiting.push_back(std::move(bytes));
    } else {
      for (auto& s : hub_->open) s->chunks.push_back(bytes);
    }
  }
  hub_->cv.notify_all();
}

// The list is emptied here rather than as the connections close, so open_streams() is zero at once
// and whatever is sent next waits for the new connection. stop() calls this too, when there may be
// no hub.
void FakeGateway::drop_streams() {
  if (!hub_) return;
  {
    std::lock_guard lock(hub_->m);
    for (auto& s : hub_->open) s->dropped = true;
    hub_->open.clear();
  }
  hub_->cv.notify_all();
}

int FakeGateway::open_streams() const {
  std::lock_guard lock(hub_->m);
  return static_cast<int>(hub_->open.size());
}

int FakeGateway::streams_opened() const {
  std::lock_guard lock(hub_->m);
  return hub_->opened;
}

// The count is cumulative, so to wait for a reconnection pass streams_opened() + 1, read before
// the drop. Returns at once if the number has already been reached, and false when the time runs
// out.
bool FakeGateway::wait_streams_opened(int n, std::chrono::milliseconds within) const {
  std::unique_lock lock(hub_->m);
  return hub_->cv.wait_for(lock, within, [&] { return hub_->opened >= n; });
}

// The answer is stored before the routes are added and is looked up anew on each GET, so calling
// this again for the same id changes what is served. Results already posted for it are kept.
void FakeGateway::set_member_request(const std::string& id, std::string details_json, int status) {
  {
    std::lock_guard lock(hub_->m);
    hub_->requests[id] = {status, std::move(details_json)};
  }
  const std::string path = "/api/portal/member-requests/" + id;
  route("GET", path, [hub = hub_, id](const httplib::Request&, httplib::Response& res) {
    std::pair<int, std::string> answer{404, R"({"error":"not_found"})"};
    {
      std::lock_guard lock(hub->m);
      if (auto it = hub->requests.find(id); it != hub->requests.end()) answer = it->second;
    }
    reply_json(res, answer.first, answer.second);
  });
  route("POST", path + "/result", [hub = hub_, id](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(hub->m);
      // A body that does not parse is stored as a discarded value and still counts for
      // wait_member_results().
      hub->results[id].push_back(json::parse(req.body, nullptr, false));
    }
    hub->cv.notify_all();
    reply_json(res, 200, "{}");
  });
}

std::vector<json> FakeGateway::member_results(const std::string& id) const {
  std::lock_guard lock(hub_->m);
  auto it = hub_->results.find(id);
  return it == hub_->results.end() ? std::vector<json>{} : it->second;
}

// True as soon as at least n results have been posted for this id, counting those from before the
// call.
bool FakeGateway::wait_member_results(const std::string& id, std::size_t n, std::chrono::milliseconds within) const {
  std::unique_lock lock(hub_->m);
  return hub_->cv.wait_for(lock, within, [&] {
    auto it = hub_->results.find(id);
    return it != hub_->results.end() && it->second.size() >= n;
  });
}

bool FakeGateway::event_control(const std::string& what, const httplib::Request& req, const json& body,
                                httplib::Response& res) {
  if (what == "stream" && req.method == "POST") {
    // The drop comes before the send, so a request asking for both closes the current streams and
    // keeps the bytes for the next connection.
    if (body.value("drop", false)) drop_streams();
    if (body.contains("send") && body["send"].is_string()) send_events(body["send"].get<std::string>());
    reply_json(res, 200, "{}");
  } else if (what == "member_request" && req.method == "POST") {
    const std::string id = body.value("id", std::string());
    if (id.empty()) {
      reply_json(res, 400, R"({"error":"id_required"})");
      return true;
    }
    // A string in "raw" is served exactly as given, valid JSON or not, and wins over "details",
    // which is an empty object by default.
    std::string details = body.contains("raw") && body["raw"].is_string() ? body["raw"].get<std::string>()
                                                                            : body.value("details", json::object()).dump();
    set_member_request(id, std::move(details), body.value("status", 200));
    reply_json(res, 200, "{}");
  } else if (what == "member_results" && req.method == "GET") {
    json out = json::object();
    {
      std::lock_guard lock(hub_->m);
      for (const auto& [id, list] : hub_->results) out[id] = list;
    }
    reply_json(res, 200, out.dump());
  } else {
    return false;
  }
  return true;
}

}  // namespace fakes
