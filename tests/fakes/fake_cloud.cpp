// The fake cloud's server, test authority, account calls, guest-sales paths and controls.
#include "fakes/fake_cloud.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "fakes/test_ca.hpp"

namespace fakes {

namespace {

using nlohmann::json;

// Serves HTTPS on loopback for tests: each request reaches `dispatch`, which hands control paths
// to `control`, logs the rest, and then plays a scripted answer or falls through to `handle` for
// sign-in, tokens and guest sales. In-process tests and `control` drive the same public methods.
// Shared state is guarded by `m_`, which is not recursive, so methods that lock must be called
// with it free, while `open_charge_locked` and `next_expiry` expect it held. Delayed answers wait
// until `hold_epoch_` moves, which `stop`, `release_holds` and `reset` all cause.
constexpr std::string_view k_guest_prefix = "/v1/lumivane/guest-sales/";

// Writes two digits per byte, high half first, so the text is twice `bytes` long: 20 bytes give 40
// characters, and 0xAF becomes "af".
std::string random_hex(std::size_t bytes) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  std::string out;
  for (unsigned char c : b) {
    out.push_back(k_hex[c >> 4]);
    out.push_back(k_hex[c & 15]);
  }
  return out;
}

// Folds only A to Z, independent of the locale; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ci(const std::string& a, const std::string& b) {
  // Equal lengths are what keep `b[i]` in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void reply(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

}  // namespace

std::string FakeCloud::Logged::header(const std::string& name) const {
  // Headers are kept as a list, so when a name repeats the first one stored wins.
  for (const auto& [k, v] : headers) {
    if (same_ci(k, name)) return v;
  }
  return {};
}

std::int64_t FakeCloud::now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The authority and certificate are made once per object, so a client that trusts `ca_pem()` can
// still connect after a `stop()` and a new `start()`.
FakeCloud::FakeCloud() {
  auto made = make_loopback_certificate("Lumivane Test Authority");
  ca_pem_ = std::move(made.ca_pem);
  cert_ = std::move(made.cert);
  key_ = std::move(made.key);
  guest_bodies_ = {
      {"config",
       R"({"account":{"provider":"stripe","status":"active","charges_enabled":true,"payments_enabled":true,"ready":true},"payment_domains":["pay.example.com"]})"},
      {"onboard", R"({"url":"https://connect.stripe.com/setup/e/acct_test"})"},
      {"checkout", R"({"checkout_url":"https://checkout.stripe.com/c/pay/test","charge_id":1})"},
      {"status", R"({"charges":[]})"},
      {"settled", R"({"charges":[]})"},
      {"ack", R"({})"},
  };
}

// The server's handlers and thread use `this`, and destroying a thread that is still joinable ends
// the program, so both must be finished before the members go.
FakeCloud::~FakeCloud() { stop(); }

// A second call while a server exists returns true and ignores `port`. A failed certificate setup
// or bind drops `server_`, so that a later call can try again.
bool FakeCloud::start(int port) {
  if (server_) return true;
  auto cert = cert_;
  auto key = key_;
  server_ = std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
    // Returning false here leaves the server invalid, which the `is_valid()` check below turns
    // into a failed start.
    return SSL_CTX_use_certificate(&ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(&ctx, key.get()) == 1;
  });
  if (!server_->is_valid()) {
    server_.reset();
    return false;
  }
  // A held answer keeps its worker thread for the whole delay, so the pool must be larger than the
  // number of requests a test holds at once. The server takes ownership of the pool.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  // One pattern takes every path, because routing is done in `dispatch`; a method not registered
  // here does not get there.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);

  // An asked port wins, then the port of an earlier start, then a free one. If the first `start()`
  // got 40123, `start()` after `stop()` binds 40123 again and `url()` stays the same. `port_`
  // changes only after a successful bind.
  const int wanted = port != 0 ? port : port_;
  if (wanted == 0) {
    const int bound = server_->bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
      server_.reset();
      return false;
    }
    port_ = bound;
  } else {
    if (!server_->bind_to_port("127.0.0.1", wanted)) {
      server_.reset();
      return false;
    }
    port_ = wanted;
  }
  // Binding is already done at this point, so the port is known and a bind failure could be
  // returned to the caller; the thread only runs the accept loop.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits for the accept loop to come up, in at most 2000 sleeps of 1 ms, so that a caller who
  // gets true can connect at once.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

void FakeCloud::stop() {
  if (!server_) return;
  {
    std::lock_guard lock(m_);
    // Held requests must be let go before the server stops, or the join below would wait out their
    // delays. The count changes under `m_` because waiters test it under `m_`; otherwise a wake-up
    // could fall between their test and their sleep.
    ++hold_epoch_;
  }
  hold_cv_.notify_all();
  server_->stop();
  // The thread still uses `server_` until it ends, so the join has to come before the reset.
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void FakeCloud::add_account(Account account) {
  std::lock_guard lock(m_);
  accounts_.push_back(std::move(account));
}

void FakeCloud::set_login_limit(std::optional<int> attempts) {
  std::lock_guard lock(m_);
  login_limit_ = attempts;
  // Attempts made before this call do not count against the new limit.
  login_attempts_ = 0;
}

void FakeCloud::set_next_expiry(std::optional<std::int64_t> expires_at) {
  std::lock_guard lock(m_);
  next_expiry_ = expires_at;
}

// Takes no lock, so the caller must hold `m_`. The default is 30 * 86400 = 2592000 seconds from
// now.
std::int64_t FakeCloud::next_expiry() const { return next_expiry_.value_or(now_secs() + 30 * 86400); }

std::string FakeCloud::issue_token(const std::string& email, std::int64_t expires_at) {
  auto token = "tok_" + random_hex(20);
  std::lock_guard lock(m_);
  tokens_[token] = TokenEntry{email, expires_at, false};
  return token;
}

void FakeCloud::revoke(const std::string& token) {
  std::lock_guard lock(m_);
  // The entry stays in the map and is only marked; an unknown token is ignored.
  if (auto it = tokens_.find(token); it != tokens_.end()) it->second.revoked = true;
}

void FakeCloud::revoke_all() {
  std::lock_guard lock(m_);
  for (auto& [k, v] : tokens_) v.revoked = true;
}

// Looks only at presence and the revoked mark. `expires_at` is not compared with the clock, so a
// token issued with a past expiry passes until it is revoked.
bool FakeCloud::token_valid(const std::string& token) const {
  std::lock_guard lock(m_);
  auto it = tokens_.find(token);
  return it != tokens_.end() && !it->second.revoked;
}

std::vector<std::string> FakeCloud::live_tokens() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  // The map gives the tokens in text order, not in the order they were issued.
  for (const auto& [k, v] : tokens_) {
    if (!v.revoked) out.push_back(k);
  }
  return out;
}

void FakeCloud::set_answer(const std::string& path, Answer answer) {
  std::lock_guard lock(m_);
  // Assigns a new one-element queue, dropping every answer that was still waiting for the path.
  answers_[path] = {std::move(answer)};
}

void FakeCloud::queue_answer(const std::string& path, Answer answer) {
  std::lock_guard lock(m_);
  answers_[path].push_back(std::move(answer));
}

void FakeCloud::clear_answer(const std::string& path) {
  std::lock_guard lock(m_);
  answers_.erase(path);
}

void FakeCloud::release_holds() {
  {
    std::lock_guard lock(m_);
    // Only requests already taken in are let go: a later one reads the new count in `dispatch` and
    // waits its full delay.
    ++hold_epoch_;
  }
  hold_cv_.notify_all();
}

void FakeCloud::set_guest_body(const std::string& name, std::string body) {
  std::lock_guard lock(m_);
  guest_bodies_[name] = std::move(body);
  // From here on `handle_charges` leaves this name alone, and `reset()` does not undo that.
  guest_set_by_hand_.insert(name);
}

// The caller holds `m_`. A known reference gives back its existing id; new ones count up, so the
// first two orders get 1001 and 1002.
std::int64_t FakeCloud::open_charge_locked(const std::string& order_ref) {
  for (const auto& c : charges_) {
    if (c.order_ref == order_ref) return c.charge_id;
  }
  Charge c;
  c.order_ref = order_ref;
  c.charge_id = next_charge_id_++;
  charges_.push_back(c);
  return c.charge_id;
}

std::int64_t FakeCloud::set_charge(const std::string& order_ref, const std::string& status) {
  std::lock_guard lock(m_);
  const auto id = open_charge_locked(order_ref);
  for (auto& c : charges_) {
    // The status is stored as given; "succeeded" is the one value the code acts on, in "settled".
    // `acked` is left as it was, so a charge already acknowledged does not return to that list
    // when it is set to "succeeded" again.
    if (c.order_ref == order_ref) c.status = status;
  }
  return id;
}

std::vector<FakeCloud::Charge> FakeCloud::charges() const {
  std::lock_guard lock(m_);
  return charges_;
}

std::vector<std::vector<std::int64_t>> FakeCloud::acks() const {
  std::lock_guard lock(m_);
  return acks_;
}

// Returns true once it has written a reply, and false to let `handle` send the stored body. `m_`
// is held throughout, so nothing called from here may lock it.
bool FakeCloud::handle_charges(const std::string& name, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(m_);
  // Tested before anything else, so a "checkout" set by hand opens no charge and an "ack" set by
  // hand records and marks nothing.
  if (guest_set_by_hand_.count(name) != 0) return false;
  if (name == "checkout") {
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
    // in the 400 below.
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("order_ref") || !body["order_ref"].is_string()) {
      reply(res, 400, R"({"error":"invalid_request"})");
      return true;
    }
    const std::string ref = body["order_ref"].get<std::string>();
    const auto id = open_charge_locked(ref);
    reply(res, 200, json{{"checkout_url", "https://pay.example.com/c/" + ref}, {"charge_id", id}}.dump());
    return true;
  }
  if (name == "status") {
    std::vector<std::string> refs;
    if (req.has_param("order_refs")) {
      const std::string list = req.get_param_value("order_refs");
      std::size_t at = 0;
      // Splits at commas: "A,B" gives "A" at 0, then "B" at 2, where no comma is found and the
      // loop ends. The `<=` lets "A," yield a last empty piece.
      while (at <= list.size()) {
        const auto comma = list.find(',', at);
        refs.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    }
    json out = json::array();
    // Results follow the order of the question: a reference without a charge is left out, and one
    // asked twice is listed twice.
    for (const auto& ref : refs) {
      for (const auto& c : charges_) {
        if (c.order_ref == ref) out.push_back({{"order_ref", c.order_ref}, {"charge_id", c.charge_id}, {"status", c.status}});
      }
    }
    reply(res, 200, json{{"charges", out}}.dump());
    return true;
  }
  if (name == "settled") {
    json out = json::array();
    for (const auto& c : charges_) {
      if (c.status == "succeeded" && !c.acked) out.push_back({{"order_ref", c.order_ref}, {"charge_id", c.charge_id}});
    }
    reply(res, 200, json{{"charges", out}}.dump());
    return true;
  }
  if (name == "ack") {
    auto body = json::parse(req.body, nullptr, false);
    std::vector<std::int64_t> ids;
    // A body without a usable list is not refused: it is recorded as an empty acknowledgement and
    // answered 200. Entries that are not integers are skipped.
    if (body.is_object() && body.contains("charge_ids") && body["charge_ids"].is_array()) {
      for (const auto& v : body["charge_ids"]) {
        if (v.is_number_integer()) ids.push_back(v.get<std::int64_t>());
      }
    }
    for (auto& c : charges_) {
      if (std::find(ids.begin(), ids.end(), c.charge_id) != ids.end()) c.acked = true;
    }
    // Must follow the marking loop, since the move empties `ids`. Ids that match no charge are
    // recorded too.
    acks_.push_back(std::move(ids));
    reply(res, 200, "{}");
    return true;
  }
  return false;
}

std::vector<FakeCloud::Logged> FakeCloud::log() const {
  std::lock_guard lock(m_);
  return log_;
}

std::vector<FakeCloud::Logged> FakeCloud::log_of(const std::string& path) const {
  std::vector<Logged> out;
  // `log()` returns a copy, so moving entries out of it leaves the real log untouched, and `m_` is
  // free while the paths are compared.
  for (auto& e : log()) {
    if (e.path == path) out.push_back(std::move(e));
  }
  return out;
}

void FakeCloud::clear_log() {
  std::lock_guard lock(m_);
  log_.clear();
}

// Guest bodies, charges and acknowledgements also survive this, along with accounts and tokens.
void FakeCloud::reset() {
  {
    std::lock_guard lock(m_);
    answers_.clear();
    log_.clear();
    login_limit_.reset();
    login_attempts_ = 0;
    next_expiry_.reset();
    ++hold_epoch_;
  }
  hold_cv_.notify_all();
}

void FakeCloud::hold(int ms, std::uint64_t epoch) {
  if (ms <= 0) return;
  std::unique_lock lock(m_);
  // The condition is tested before sleeping, so a release that came after `epoch` was read returns
  // at once. The wait gives up `m_` meanwhile, so other requests go on.
  hold_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return hold_epoch_ != epoch; });
}

std::optional<std::string> FakeCloud::bearer_token(const httplib::Request& req) const {
  const auto auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // A match at position 0 means the header starts with the prefix, compared with case. A missing
  // header, another scheme and an unknown or revoked token all look the same to the caller.
  if (auth.rfind(prefix, 0) != 0) return std::nullopt;
  auto token = auth.substr(prefix.size());
  if (!token_valid(token)) return std::nullopt;
  return token;
}

void FakeCloud::write_answer(const Answer& a, httplib::Response& res) {
  res.status = a.status;
  if (!a.location.empty()) res.set_header("Location", a.location);
  // Chunked is decided first, so `content_length` has no effect when both are set.
  if (a.chunked) {
    // The library calls the provider after the handler has returned, when `a` is gone, so the body
    // is kept alive by a shared copy.
    auto body = std::make_shared<std::string>(a.body);
    res.set_chunked_content_provider(a.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
      // In pieces, so that a reader can stop early.
      const std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
      // A body of 150000 bytes goes out as 65536, 65536 and 18928, with `done()` after the last.
      // An empty body writes nothing and is done at once.
      if (n > 0) sink.write(body->data() + offset, n);
      if (offset + n >= body->size()) sink.done();
      return true;
    });
    return;
  }
  if (a.content_length) {
    auto body = std::make_shared<std::string>(a.body);
    // Declares the length and sends the real body: shorter ends the connection early, longer runs past it.
    res.set_content_provider(static_cast<std::size_t>(*a.content_length), a.content_type,
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // With 20 declared and 10 real bytes, the first call sends 10, and
                               // the next, at offset 10, returns false, which breaks the
                               // connection. With 5 declared, all 10 are sent in the first call.
                               if (offset >= body->size()) return false;
                               sink.write(body->data() + offset, body->size() - offset);
                               return true;
                             });
    return;
  }
  res.set_content(a.body, a.content_type.c_str());
}

void FakeCloud::dispatch(const httplib::Request& req, httplib::Response& res) {
  // Handled before the log and the scripted answers, so a test's own control calls neither appear
  // in the log nor can be overridden by a script.
  if (req.path.rfind("/_control/", 0) == 0) {
    if (!control(req, res)) reply(res, 404, R"({"error":"unknown_control"})");
    return;
  }
  Logged entry;
  entry.method = req.method;
  entry.path = req.path;
  const auto q = req.target.find('?');
  entry.query = q != std::string::npos ? req.target.substr(q + 1) : "";
  for (const auto& [k, v] : req.headers) entry.headers.emplace_back(k, v);
  entry.body = req.body;
  std::optional<Answer> scripted;
  std::uint64_t epoch = 0;  // taken with the answer, so that a release between the two is not missed
  {
    std::lock_guard lock(m_);
    // Logged before any delay, so a test can see that a request has arrived while its answer is
    // still held.
    log_.push_back(std::move(entry));
    epoch = hold_epoch_;
    if (auto it = answers_.find(req.path); it != answers_.end() && !it->second.empty()) {
      // Copied because the entry may be popped below, and because the answer is used after `m_` is
      // released.
      scripted = it->second.front();
      auto& front = it->second.front();
      // Counts down only above zero, so 0 behaves like a negative count and blocks the answers
      // queued behind it. With `times` 2 then 1 queued, requests one and two get the first answer,
      // three gets the second, and four goes to `handle`.
      if (front.times > 0 && --front.times == 0) it->second.pop_front();
      if (it->second.empty()) answers_.erase(it);
    }
  }
  if (scripted) {
    // Runs with `m_` free, since `hold` locks it. A scripted answer bypasses `handle` entirely: no
    // token is checked, no attempt is counted and no charge changes.
    hold(scripted->delay_ms, epoch);
    return write_answer(*scripted, res);
  }
  handle(req, res);
}

void FakeCloud::handle(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "POST" && req.path == "/v1/lumivane/auth/login") return login(req, res);
  if (req.method == "POST" && req.path == "/v1/lumivane/auth/logout") {
    auto token = bearer_token(req);
    if (!token) return reply(res, 401, R"({"error":"session_expired"})");
    revoke(*token);
    res.status = 204;
    return;
  }
  if (req.method == "POST" && req.path == "/v1/lumivane/auth/refresh") {
    auto token = bearer_token(req);
    if (!token) return reply(res, 401, R"({"error":"session_expired"})");
    std::string email;
    std::int64_t expires = 0;
    {
      std::lock_guard lock(m_);
      // The entry exists because `bearer_token` has just found it and tokens are never erased, so
      // `[]` adds nothing.
      email = tokens_[*token].email;
      expires = next_expiry();
    }
    // The old token stops working before its successor is issued. Both calls lock `m_`, which is
    // why the block above ends first; `expires` is read once so that the registry and the reply
    // agree.
    revoke(*token);
    const auto next = issue_token(email, expires);
    return reply(res, 200, json{{"token", next}, {"expires_at", expires}}.dump());
  }
  if (req.path.rfind(k_guest_prefix, 0) == 0) {
    const auto name = req.path.substr(k_guest_prefix.size());
    const bool post = name == "onboard" || name == "checkout" || name == "ack";
    const bool get = name == "config" || name == "status" || name == "settled";
    // Unknown names and wrong methods get 404 before the token is looked at, so a GET of
    // "checkout" is 404 even without a token.
    if ((post && req.method != "POST") || (get && req.method != "GET") || (!post && !get)) {
      return reply(res, 404, R"({"error":"not_found"})");
    }
    // A refused token gets a bare 401: the client names it by the call.
    if (!bearer_token(req)) {
      res.status = 401;
      return;
    }
    if (handle_charges(name, req, res)) return;
    std::string body;
    {
      std::lock_guard lock(m_);
      // `name` is one of six names by now, and the constructor gave each a body, so `[]` finds an
      // entry. The copy lets the reply be written without the lock.
      body = guest_bodies_[name];
    }
    return reply(res, 200, body);
  }
  reply(res, 404, R"({"error":"not_found"})");
}

void FakeCloud::login(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(m_);
    // Every attempt counts, including malformed and successful ones. With a limit of 2, the third
    // gets 429; with 0, the first does.
    ++login_attempts_;
    if (login_limit_ && login_attempts_ > *login_limit_) {
      res.status = 429;
      res.set_content("Too many sign-in attempts", "text/plain");
      return;
    }
  }
  auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("password") ||
      !body["password"].is_string()) {
    return reply(res, 400, R"({"error":"invalid_request"})");
  }
  const auto email = body["email"].get<std::string>();
  const auto password = body["password"].get<std::string>();
  std::optional<Account> found;
  {
    std::lock_guard lock(m_);
    for (const auto& a : accounts_) {
      // Email ignores ASCII case, the password does not. There is no early exit, so among accounts
      // matching both, the one added last wins.
      if (same_ci(a.email, email) && a.password == password) found = a;
    }
  }
  if (!found) return reply(res, 401, R"({"error":"invalid_credentials"})");
  // Account states show only after the right password, and disabled goes before unverified when
  // both are set.
  if (found->disabled) return reply(res, 403, R"({"error":"account_disabled"})");
  if (found->unverified) return reply(res, 403, R"({"error":"email_not_verified"})");
  if (found->totp) {
    // A missing code gets its own error so that the client can ask for one; a wrong code gives the
    // same error as a wrong password.
    if (!body.contains("totp")) return reply(res, 401, R"({"error":"totp_required"})");
    if (!body["totp"].is_string() || body["totp"].get<std::string>() != *found->totp) {
      return reply(res, 401, R"({"error":"invalid_credentials"})");
    }
  }
  std::int64_t expires = 0;
  {
    std::lock_guard lock(m_);
    expires = next_expiry();
  }
  const auto token = issue_token(found->email, expires);
  json account = {{"email", found->email}};
  // Leaves the key out altogether, which differs from sending an empty name.
  if (!found->no_name) account["name"] = found->name;
  reply(res, 200, json{{"token", token}, {"expires_at", expires}, {"account", account}}.dump());
}

bool FakeCloud::control(const httplib::Request& req, httplib::Response& res) {
  const auto what = req.path.substr(std::string("/_control/").size());
  auto body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  // An empty, broken or non-object body becomes an empty object, so the lookups below fall back to
  // their defaults; `value()` throws on anything but an object.
  if (body.is_discarded() || !body.is_object()) body = json::object();
  if (what == "account" && req.method == "POST") {
    Account a;
    a.email = body.value("email", std::string());
    a.password = body.value("password", std::string());
    a.name = body.value("name", std::string());
    if (body.contains("totp") && body["totp"].is_string()) a.totp = body["totp"].get<std::string>();
    a.disabled = body.value("disabled", false);
    a.unverified = body.value("unverified", false);
    a.no_name = body.value("no_name", false);
    add_account(std::move(a));
    reply(res, 200, "{}");
  } else if (what == "answer" && req.method == "POST") {
    const auto path = body.value("path", std::string());
    // `reply` returns nothing, so the comma supplies the true that tells `dispatch` the call was
    // handled.
    if (path.empty()) return reply(res, 400, R"({"error":"path_required"})"), true;
    if (body.value("clear", false)) {
      clear_answer(path);
      return reply(res, 200, "{}"), true;
    }
    Answer a;
    a.status = body.value("status", 200);
    a.body = body.value("body", std::string());
    a.content_type = body.value("content_type", std::string("application/json"));
    // A negative or fractional length is ignored, and the answer then declares its real length.
    if (body.contains("content_length") && body["content_length"].is_number_unsigned()) {
      a.content_length = body["content_length"].get<std::uint64_t>();
    }
    a.chunked = body.value("chunked", false);
    a.delay_ms = body.value("delay_ms", 0);
    a.times = body.value("times", -1);
    a.location = body.value("location", std::string());
    if (body.value("queue", false)) {
      queue_answer(path, std::move(a));
    } else {
      set_answer(path, std::move(a));
    }
    reply(res, 200, "{}");
  } else if (what == "token" && req.method == "POST") {
    // Without `expires_at` the token is given one day, not the 30 days that sign-in uses by
    // default.
    const auto token = issue_token(body.value("email", std::string()), body.value("expires_at", now_secs() + 86400));
    reply(res, 200, json{{"token", token}}.dump());
  } else if (what == "revoke" && req.method == "POST") {
    if (body.value("all", false)) {
      revoke_all();
    } else {
      revoke(body.value("token", std::string()));
    }
    reply(res, 200, "{}");
  } else if (what == "expiry" && req.method == "POST") {
    // A null, missing or non-integer value clears the override, which brings back the 30-day
    // default.
    set_next_expiry(body.contains("expires_at") && body["expires_at"].is_number_integer()
                        ? std::optional<std::int64_t>(body["expires_at"].get<std::int64_t>())
                        : std::nullopt);
    reply(res, 200, "{}");
  } else if (what == "rate_limit" && req.method == "POST") {
    set_login_limit(body.contains("logins") && body["logins"].is_number_integer()
                        ? std::optional<int>(body["logins"].get<int>())
                        : std::nullopt);
    reply(res, 200, "{}");
  } else if (what == "ca" && req.method == "GET") {
    res.status = 200;
    res.set_content(ca_pem_, "application/x-pem-file");
  } else if (what == "log" && req.method == "GET") {
    json out = json::array();
    for (const auto& e : log()) {
      json headers = json::object();
      // A JSON object holds one value per name, so the last of a repeated header wins here, while
      // `Logged::header` gives the first.
      for (const auto& [k, v] : e.headers) headers[k] = v;
      out.push_back({{"method", e.method}, {"path", e.path}, {"query", e.query}, {"headers", headers}, {"body", e.body}});
    }
    // Logged bodies can hold bytes that are not valid UTF-8, on which a plain `dump()` throws;
    // `replace` substitutes them instead.
    reply(res, 200, out.dump(-1, ' ', false, json::error_handler_t::replace));
  } else if (what == "reset" && req.method == "POST") {
    reset();
    reply(res, 200, "{}");
  } else if (what == "charge" && req.method == "POST") {
    if (!body.is_object() || !body.contains("order_ref") || !body["order_ref"].is_string() || !body.contains("status") ||
        !body["status"].is_string()) {
      reply(res, 400, R"({"error":"invalid_request"})");
      return true;
    }
    const auto id = set_charge(body["order_ref"].get<std::string>(), body["status"].get<std::string>());
    reply(res, 200, json{{"charge_id", id}}.dump());
  } else if (what == "charges" && req.method == "GET") {
    json list = json::array();
    for (const auto& c : charges()) {
      list.push_back({{"order_ref", c.order_ref}, {"charge_id", c.charge_id}, {"status", c.status}, {"acked", c.acked}});
    }
    reply(res, 200, json{{"charges", list}, {"acks", acks()}}.dump());
  } else {
    return false;
  }
  return true;
}

}  // namespace fakes
