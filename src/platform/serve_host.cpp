// Headless host: a small HTTP/1.1 server on Asio coroutines, on the main loop's own thread.
//
// The main loop is an io_context run by run(): connections, event streams and the work posted to the main loop
// (synchronous commands, the pretend window) all run there, so a synchronous command's answer goes out without a
// hop between threads. Each connection is a coroutine. A request's head is read under a short time-out and
// checked (Host, origin, token, body length) before any of its body is read; a refused request is answered and its
// connection closed. Commands answer through callbacks posted back to the loop, test hooks run on a small pool of
// their own (they may wait on the main loop), and an event stream is a coroutine waiting on a timer: nothing on
// the loop waits for anything. quit() stops taking connections, lets the answers being made go out (for at most
// the grace time) and ends the loop; work posted after that never runs.
#include "platform/serve_host.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <fcntl.h>

#include "base/random.hpp"
#include "platform/csp.hpp"

namespace platform {

namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The request line and headers; a browser's, cookie included, is well under 2 KiB.
constexpr std::size_t k_max_head = 16 * 1024;
// The largest body: a CSV export of 20,000 rows handed to save_text_file is a few MB.
constexpr std::size_t k_max_body = 16u * 1024 * 1024;
// Open connections beyond this take the place of one without the token, or are refused at once (503) when every
// place is a client's with the token; a browser uses six per host.
constexpr std::size_t k_max_connections = 128;
// Reading a body and writing an answer must each end within the transfer time (the head and idle times are
// ServeHost::Limits).
constexpr auto k_transfer_time = std::chrono::seconds(10);
// A refused request's connection is drained this long before it is closed, so the client reads the refusal.
constexpr auto k_linger_time = std::chrono::seconds(1);
// An event stream with nothing to say sends a comment this often.
constexpr auto k_keep_alive_every = std::chrono::seconds(15);
// Events queued for a stream whose reader does not keep up; beyond this the stream is closed.
constexpr std::size_t k_max_stream_backlog = 4u * 1024 * 1024;
// At the end, answers still being made get this long before the loop stops.
constexpr auto k_shutdown_grace = std::chrono::seconds(1);

std::string random_token() {
  unsigned char bytes[32];
  if (!random_source::fill(bytes, sizeof bytes)) std::abort();  // no token, no safe server
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Constant-time comparison of equal-length secrets.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string cookie_value(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    auto part = trim_ows(header.substr(pos, end - pos));
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    pos = end + 1;
  }
  return {};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoding (and '+' as a space in a query); nothing for a malformed escape.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_digit(s[i + 1]);
      int lo = hex_digit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// A query parameter's decoded value; nothing when absent.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= query.size() && !query.empty()) {
    auto end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    auto pair = query.substr(pos, end - pos);
    auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    if (key && *key == name) {
      auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
      if (value) return value;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

struct Request {
  std::string method;
  std::string path;  // decoded
  std::string query;
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (same_word(k, name)) return &v;
    }
    return nullptr;
  }
  int count(std::string_view name) const {
    int n = 0;
    for (const auto& h : headers) n += same_word(h.first, name) ? 1 : 0;
    return n;
  }
  std::string value(std::string_view name) const {
    const std::string* v = header(name);
    return v ? *v : std::string();
  }
  // Whether a comma-separated header holds a token (Connection: keep-alive, close).
  bool has_token(std::string_view name, std::string_view token) const {
    for (const auto& [k, v] : headers) {
      if (!same_word(k, name)) continue;
      std::string_view rest = v;
      while (!rest.empty()) {
        auto comma = rest.find(',');
        if (same_word(trim_ows(rest.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    return false;
  }
  bool keep_alive() const {
    if (has_token("Connection", "close")) return false;
    return !http10 || has_token("Connection", "keep-alive");
  }
};

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The request line and headers (up to and including the blank line); nothing for a malformed head.
std::optional<Request> parse_head(std::string_view head) {
  Request req;
  bool first = true;
  while (!head.empty()) {
    auto nl = head.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    auto line = head.substr(0, nl);
    head.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      auto sp1 = line.find(' ');
      if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) return std::nullopt;
      req.method = std::string(line.substr(0, sp1));
      for (char c : req.method) {
        if (!is_token_char(c)) return std::nullopt;
      }
      auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      auto version = line.substr(sp2 + 1);
      if (version == "HTTP/1.0") {
        req.http10 = true;
      } else if (version != "HTTP/1.1") {
        return std::nullopt;
      }
      if (target.empty() || target.front() != '/') return std::nullopt;
      auto q = target.find('?');
      auto path = percent_decode(target.substr(0, q), false);
      if (!path || path->find('\0') != std::string::npos) return std::nullopt;
      req.path = std::move(*path);
      if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
      continue;
    }
    if (line.empty()) return head.empty() ? std::optional<Request>(std::move(req)) : std::nullopt;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto name = line.substr(0, colon);
    for (char c : name) {
      if (!is_token_char(c)) return std::nullopt;
    }
    req.headers.emplace_back(std::string(name), std::string(trim_ows(line.substr(colon + 1))));
  }
  return std::nullopt;
}

struct Response {
  int status = 200;
  std::string type;  // Content-Type; none when empty
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;  // the connection ends after this answer
};

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

Response json_answer(int status, std::string body) {
  Response r;
  r.status = status;
  r.type = "application/json";
  r.body = std::move(body);
  return r;
}

Response refusal(int status) {
  Response r;
  r.status = status;
  r.close = true;
  return r;
}

std::string head_of(const Response& r, bool keep_alive) {
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  if (!r.type.empty()) h += "Content-Type: " + r.type + "\r\n";
  h += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  h += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [k, v] : r.headers) h += k + ": " + v + "\r\n";
  h += "\r\n";
  return h;
}

void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// One accepted connection. Its deadline closes the socket when it passes (see watchdog). Moving the deadline
// later touches no timer, so a kept-alive connection's requests cost no timer work; only an earlier deadline
// re-arms it.
struct Conn {
  explicit Conn(tcp::socket s) : sock(std::move(s)), timer(sock.get_executor()) {}
  void deadline_in(Clock::duration d) { deadline_at(Clock::now() + d); }
  void no_deadline() { until = Clock::time_point::max(); }
  void deadline_at(Clock::time_point t) {
    until = t;
    if (timer.expiry() > t) timer.expires_at(t);
  }
  tcp::socket sock;
  asio::steady_timer timer;
  Clock::time_point until = Clock::time_point::max();
  std::string buf;    // bytes read and not yet used
  bool busy = false;  // a request is being answered
  bool streaming = false;
  bool authorised = false;  // a request of it passed the gate: it belongs to a client with the token
};

// An answer made elsewhere (the runtime, a hook, later on the loop), handed to the loop; the waiting coroutine
// wakes on the timer.
struct Pending {
  explicit Pending(const asio::any_io_executor& ex) : wake(ex) {}
  asio::steady_timer wake;
  bool ready = false;
  Response res;

  void finish(Response r) {  // on the loop
    if (ready) return;
    res = std::move(r);
    ready = true;
    wake.cancel();
  }
  awaitable<void> wait() {
    while (!ready) {
      wake.expires_at(Clock::time_point::max());
      asio::error_code ec;
      co_await wake.async_wait(asio::redirect_error(use_awaitable, ec));
    }
  }
};

// Hands an answer to the loop exactly once. A command whose callback is dropped without ever being called answers
// 503 rather than leaving its request waiting.
struct AnswerSlot {
  AnswerSlot(asio::io_context::executor_type e, std::shared_ptr<Pending> p) : ex(e), pending(std::move(p)) {}
  AnswerSlot(const AnswerSlot&) = delete;
  AnswerSlot& operator=(const AnswerSlot&) = delete;
  ~AnswerSlot() {
    if (!answered.exchange(true)) {
      deliver(json_answer(503, json::dump(Json("the program is ending"))));
    }
  }
  void answer(Response r) {
    if (answered.exchange(true)) return;
    deliver(std::move(r));
  }
  void deliver(Response r) {
    if (ex.running_in_this_thread()) {  // a synchronous command, answered on the loop itself
      pending->finish(std::move(r));
      return;
    }
    asio::post(ex, [p = pending, r = std::move(r)]() mutable { p->finish(std::move(r)); });
  }
  asio::io_context::executor_type ex;
  std::shared_ptr<Pending> pending;
  std::atomic<bool> answered{false};
};

Response command_answer(const Result<Json>& r) {
  return r ? json_answer(200, json::dump(*r)) : json_answer(400, json::dump(Json(r.error().key)));
}

// An open event stream: events queued on the loop, the coroutine woken by cancelling its timer.
struct Stream {
  explicit Stream(const asio::any_io_executor& ex) : wake(ex) {}
  asio::steady_timer wake;
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  bool gone = false;  // the client went, the reader fell too far behind, or the host is ending
};

std::string chunk_of(std::string_view data) {
  char size[20];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size, static_cast<std::size_t>(n));
  out.append(data);
  out += "\r\n";
  return out;
}

}  // namespace

struct ServeHost::Impl {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  // Test hooks may wait on the main loop; they run here, never on it. Made only when hooks exist.
  std::unique_ptr<asio::thread_pool> hook_pool;
  int port = 0;
  std::string token;
  Wiring wiring;
  ServeHost::Limits limits;
  ServeHost* self = nullptr;

  std::mutex main_m;
  bool quitting = false;
  bool loop_done = false;  // under main_m: nothing posted to the main loop runs any more
  int exit_code = 0;

  // On the loop only.
  std::list<std::shared_ptr<Conn>> conns;
  std::list<std::shared_ptr<Stream>> streams;
  bool stopping = false;
  std::unique_ptr<asio::steady_timer> grace;

  awaitable<void> accept_loop();
  awaitable<void> serve(std::shared_ptr<Conn> c);
  awaitable<void> stream(const std::shared_ptr<Conn>& c);
  awaitable<bool> read_body(Conn& c, Request& req, Response& res);
  awaitable<void> answer(Conn& c, Request& req, Response& res);
  awaitable<void> ipc(const std::string& name, const std::string& body, Response& res);
  awaitable<void> hook(const std::string& name, const std::string& body, Response& res);
  std::optional<Response> gate(const Request& req) const;
  bool make_room();
  Response file(const Request& req, const std::string& path) const;
  void deliver(const std::string& event_text);
  void begin_shutdown();
  void connection_ended();
};

namespace {

// Closes the connection's socket when its deadline passes; ends with the socket.
awaitable<void> watchdog(std::shared_ptr<Conn> c) {
  asio::error_code ec;
  while (c->sock.is_open()) {
    const auto now = Clock::now();
    if (c->until <= now) {
      c->sock.close(ec);
      co_return;
    }
    if (c->timer.expiry() <= now) c->timer.expires_at(c->until);  // the deadline moved on: wait for it
    co_await c->timer.async_wait(asio::redirect_error(use_awaitable, ec));
  }
}

awaitable<bool> write_all(Conn& c, const std::string& head, const std::string& body) {
  c.deadline_in(k_transfer_time);
  std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body)};
  asio::error_code ec;
  co_await asio::async_write(c.sock, bufs, asio::redirect_error(use_awaitable, ec));
  co_return !ec;
}

// After a refusal: no more is sent, what the client still sends is read and dropped for a moment, then the
// connection closes. Closing with unread bytes would reset it and the client could lose the answer.
awaitable<void> linger(Conn& c) {
  asio::error_code ec;
  c.sock.shutdown(tcp::socket::shutdown_send, ec);
  c.deadline_in(k_linger_time);
  std::array<char, 16384> sink;
  for (;;) {
    co_await c.sock.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
  }
}

// Reads until the client goes; marks the stream gone then.
awaitable<void> watch_gone(std::shared_ptr<Conn> c, std::shared_ptr<Stream> s) {
  std::array<char, 512> sink;
  asio::error_code ec;
  while (!ec) co_await c->sock.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
  s->gone = true;
  s->wake.cancel();
}

}  // namespace

awaitable<void> ServeHost::Impl::accept_loop() {
  for (;;) {
    asio::error_code ec;
    tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (stopping || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, or the like: wait a little rather than spin.
      asio::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    set_cloexec(s.native_handle());
    if (conns.size() >= k_max_connections && !make_room()) {
      static const std::string busy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      s.non_blocking(true, ec);
      s.write_some(asio::buffer(busy), ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
      s.close(ec);
      continue;
    }
    // Replies are small and a kept-alive client waits for each: without this, delayed ACKs hold them back.
    s.set_option(tcp::no_delay(true), ec);
    auto c = std::make_shared<Conn>(std::move(s));
    c->deadline_in(limits.head);
    conns.push_back(c);
    asio::co_spawn(io, watchdog(c), asio::detached);
    asio::co_spawn(io, serve(c), asio::detached);
  }
}

// At the cap, the oldest connection that has not yet brought the token gives its place to the new one: sockets
// that connect and send nothing (or are refused) cannot keep a client with the token out, however fast they come
// back. Only when every place is held by a client with the token is the new connection refused.
bool ServeHost::Impl::make_room() {
  for (auto it = conns.begin(); it != conns.end(); ++it) {
    const std::shared_ptr<Conn>& c = *it;
    if (c->authorised || c->busy) continue;
    asio::error_code ec;
    c->sock.close(ec);  // its coroutine ends on its own; the place is free now
    c->timer.cancel();
    conns.erase(it);
    return true;
  }
  return false;
}

awaitable<void> ServeHost::Impl::serve(std::shared_ptr<Conn> c) {
  bool first = true;
  for (;;) {
    if (stopping) break;
    c->deadline_in(first ? limits.head : limits.idle);
    first = false;
    asio::error_code ec;
    auto dyn = asio::dynamic_buffer(c->buf, k_max_head);
    std::size_t n = co_await asio::async_read_until(c->sock, dyn, "\r\n\r\n", asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::not_found) {  // a head longer than any of ours
        Response res = refusal(431);
        const std::string head = head_of(res, false);
        if (co_await write_all(*c, head, res.body)) co_await linger(*c);
      }
      break;
    }
    c->busy = true;
    auto parsed = parse_head(std::string_view(c->buf).substr(0, n));
    c->buf.erase(0, n);
    Response res;
    bool keep = false;
    if (!parsed) {
      res = refusal(400);
    } else if (auto refused = gate(*parsed)) {
      res = std::move(*refused);
    } else {
      c->authorised = true;
      Request& req = *parsed;
      keep = req.keep_alive();
      if (!co_await read_body(*c, req, res)) break;
      if (!res.close) {
        co_await answer(*c, req, res);
        if (c->streaming) {
          co_await stream(c);
          break;
        }
      }
    }
    if (res.close || stopping) keep = false;
    const std::string head = head_of(res, keep);
    if (!co_await write_all(*c, head, res.body)) break;
    c->busy = false;
    if (!keep) {
      if (res.close) co_await linger(*c);
      break;
    }
  }
  asio::error_code ec;
  c->sock.close(ec);
  c->timer.cancel();
  conns.remove(c);
  connection_ended();
}

// The body, read only once the head passed the gate: none without a Content-Length, a refusal for a length that
// is malformed or over the limit. False when the connection failed while reading.
awaitable<bool> ServeHost::Impl::read_body(Conn& c, Request& req, Response& res) {
  if (req.header("Transfer-Encoding") != nullptr) {
    res = refusal(411);
    co_return true;
  }
  const int lengths = req.count("Content-Length");
  if (lengths == 0) co_return true;
  const std::string text = req.value("Content-Length");
  std::size_t length = 0;
  bool ok = lengths == 1 && !text.empty() && text.size() <= 12;
  for (char ch : text) {
    if (ch < '0' || ch > '9') ok = false;
    if (ok) length = length * 10 + static_cast<std::size_t>(ch - '0');
  }
  if (!ok) {
    res = refusal(400);
    co_return true;
  }
  if (length > k_max_body) {
    res = refusal(413);
    co_return true;
  }
  asio::error_code ec;
  if (c.buf.size() < length && req.has_token("Expect", "100-continue")) {
    static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    c.deadline_in(k_transfer_time);
    co_await asio::async_write(c.sock, asio::buffer(go_on), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
  }
  if (c.buf.size() < length) {
    const std::size_t have = c.buf.size();
    c.buf.resize(length);
    c.deadline_in(k_transfer_time);
    co_await asio::async_read(c.sock, asio::buffer(c.buf.data() + have, length - have),
                              asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
  }
  if (c.buf.size() == length) {
    req.body.swap(c.buf);  // the usual case: nothing after the body
    c.buf.clear();
  } else {
    req.body = c.buf.substr(0, length);
    c.buf.erase(0, length);
    if (c.buf.capacity() > 4 * k_max_head) c.buf.shrink_to_fit();  // a kept-alive connection keeps no large buffer
  }
  co_return true;
}

// Every request: the Host header must name this loopback address and port, a browser's Origin (when there is one)
// must be this host's own, and the token must come with it (the query parameter, the bearer header or the cookie).
// Nothing else of the request is looked at before.
//
// A page of another origin on this machine is the same site to a browser (only the port differs), so the SameSite
// cookie goes along with its forms, no-cors requests and script or event-stream loads. Those cannot carry the
// JSON content type (a browser asks first, and this host never consents) and a browser names their origin, or
// tells another site's load by Sec-Fetch-Site. So a request carried by the cookie alone must come from this
// origin, and a POST must have the JSON content type the front end sends.
std::optional<Response> ServeHost::Impl::gate(const Request& req) const {
  const std::string p = std::to_string(port);
  const std::string host = req.value("Host");
  if (req.count("Host") != 1 || (host != "127.0.0.1:" + p && host != "localhost:" + p)) return refusal(403);
  Response forbidden = json_answer(403, "\"forbidden\"");
  forbidden.close = true;
  if (const int origins = req.count("Origin"); origins > 0) {
    const std::string origin = req.value("Origin");  // "null" for an opaque origin: never ours
    if (origins != 1 || (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p)) return forbidden;
  }
  if (auto t = query_param(req.query, "token"); t && same_secret(*t, token)) return std::nullopt;
  const std::string auth = req.value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0 && same_secret(std::string_view(auth).substr(7), token)) return std::nullopt;
  if (!same_secret(cookie_value(req.value("Cookie"), "lumivane_token"), token)) return forbidden;
  if (const std::string* site = req.header("Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none") {
    return forbidden;
  }
  if (req.method == "POST") {
    const std::string type = req.value("Content-Type");
    if (req.count("Content-Type") != 1 || !same_word(trim_ows(std::string_view(type).substr(0, type.find(';'))),
                                                     "application/json")) {
      return forbidden;
    }
  }
  return std::nullopt;
}

Response ServeHost::Impl::file(const Request& req, const std::string& path) const {
  auto found = wiring.asset ? wiring.asset(path) : std::nullopt;
  if (!found) {
    Response r;
    r.status = 404;
    return r;
  }
  Response r;
  if (path == "/index.html") {
    r.headers.emplace_back("Content-Security-Policy", page_csp(wiring.csp, found->csp_hashes));
    r.headers.emplace_back("Cache-Control", "no-store");
    if (query_param(req.query, "token")) {
      r.headers.emplace_back("Set-Cookie", "lumivane_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    }
  }
  r.type = std::move(found->mime);
  r.body = std::move(found->body);
  return r;
}

awaitable<void> ServeHost::Impl::answer(Conn& c, Request& req, Response& res) {
  const std::string& path = req.path;
  if (req.method == "GET") {
    if (path == "/events") {
      c.streaming = true;
      co_return;
    }
    res = file(req, path == "/" ? std::string("/index.html") : path);
    co_return;
  }
  if (req.method == "POST") {
    for (std::string_view prefix : {"/ipc/", "/test/"}) {
      if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string name = path.substr(prefix.size());
      if (name.find('/') != std::string::npos) break;
      // A command's or hook's answer may take long (a gateway call): no deadline while it is made.
      c.no_deadline();
      if (prefix == "/ipc/") {
        co_await ipc(name, req.body, res);
      } else {
        co_await hook(name, req.body, res);
      }
      co_return;
    }
  }
  res.status = 404;
}

awaitable<void> ServeHost::Impl::ipc(const std::string& name, const std::string& body, Response& res) {
  Json args = Json::object();
  if (!body.empty()) {
    auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) {
      std::string why = parsed ? "the arguments must be a JSON object" : parsed.error().key;
      res = json_answer(400, json::dump(Json("invalid args for command `" + name + "`: " + why)));
      co_return;
    }
    args = std::move(*parsed);
  }
  auto pending = std::make_shared<Pending>(io.get_executor());
  auto slot = std::make_shared<AnswerSlot>(io.get_executor(), pending);
  if (name.rfind("window.", 0) == 0) {
    // The front end's own window operations: not application commands, answered by the pretend window on the
    // main loop, as the real window's run on the GTK main thread.
    ServeHost* host = self;
    host->post_main([host, slot, name, args = std::move(args)] {
      bool closed = false;
      Result<Json> r = host->recorder_.window_op(name, args, closed);
      Response out = command_answer(r);
      if (!r && r.error().key == not_found_text(name)) out.status = 404;
      slot->answer(std::move(out));
      if (closed) host->quit(0);
    });
  } else {
    auto done = [slot](Result<Json> r) { slot->answer(command_answer(r)); };
    if (!wiring.invoke || !wiring.invoke(name, std::move(args), done)) {
      slot->answer(json_answer(404, json::dump(Json(not_found_text(name)))));
    }
  }
  slot.reset();
  co_await pending->wait();
  res = std::move(pending->res);
}

awaitable<void> ServeHost::Impl::hook(const std::string& name, const std::string& body, Response& res) {
  if (!wiring.test_hook || !hook_pool) {
    res.status = 404;
    co_return;
  }
  Json parsed_body = Json::object();
  if (!body.empty()) {
    auto parsed = json::parse(body);
    if (!parsed) {
      res = json_answer(400, json::dump(Json(parsed.error().key)));
      co_return;
    }
    parsed_body = std::move(*parsed);
  }
  auto pending = std::make_shared<Pending>(io.get_executor());
  auto slot = std::make_shared<AnswerSlot>(io.get_executor(), pending);
  asio::post(*hook_pool, [this, slot, name, parsed_body = std::move(parsed_body)] {
    auto answer = wiring.test_hook(name, parsed_body);
    if (!answer) {
      Response r;
      r.status = 404;
      slot->answer(std::move(r));
    } else {
      slot->answer(command_answer(*answer));
    }
  });
  slot.reset();
  co_await pending->wait();
  res = std::move(pending->res);
}

awaitable<void> ServeHost::Impl::stream(const std::shared_ptr<Conn>& c) {
  auto s = std::make_shared<Stream>(io.get_executor());
  streams.push_back(s);
  static const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n";
  static const std::string none;
  bool ok = co_await write_all(*c, head, none);
  // Reading on: a client that goes is noticed at once, not at the next keep-alive.
  if (ok) asio::co_spawn(io, watch_gone(c, s), asio::detached);
  while (ok) {
    if (s->gone || stopping) break;
    std::string text;
    if (s->queue.empty()) {
      c->no_deadline();
      s->wake.expires_after(k_keep_alive_every);
      asio::error_code ec;
      co_await s->wake.async_wait(asio::redirect_error(use_awaitable, ec));
      if (s->gone || stopping) break;
      if (s->queue.empty()) {
        if (ec) continue;  // woken for nothing
        text = ": keep-alive\n\n";
      }
    }
    while (!s->queue.empty()) {
      text += s->queue.front();
      s->queue.pop_front();
    }
    s->queued_bytes = 0;
    const std::string chunk = chunk_of(text);
    ok = co_await write_all(*c, chunk, none);
  }
  streams.remove(s);
}

void ServeHost::Impl::deliver(const std::string& event_text) {
  for (auto& s : streams) {
    if (s->gone) continue;
    if (s->queued_bytes + event_text.size() > k_max_stream_backlog) {
      s->gone = true;  // a reader this far behind has stopped reading
    } else {
      s->queue.push_back(event_text);
      s->queued_bytes += event_text.size();
    }
    s->wake.cancel();
  }
}

void ServeHost::Impl::begin_shutdown() {
  stopping = true;
  asio::error_code ec;
  acceptor.close(ec);
  for (auto& s : streams) {
    s->gone = true;
    s->wake.cancel();
  }
  // Connections between requests end now; those making an answer end once it is written.
  for (auto& c : conns) {
    if (!c->busy || c->streaming) c->sock.close(ec);
  }
  grace = std::make_unique<asio::steady_timer>(io, k_shutdown_grace);
  grace->async_wait([this](const asio::error_code&) { io.stop(); });
  if (conns.empty()) io.stop();
}

void ServeHost::Impl::connection_ended() {
  if (stopping && conns.empty()) io.stop();
}

ServeHost::ServeHost() : impl_(std::make_unique<Impl>()), token_(random_token()) {
  impl_->token = token_;
  impl_->self = this;
}

ServeHost::~ServeHost() {
  if (impl_->hook_pool) impl_->hook_pool->join();
}

Result<int> ServeHost::bind(int port) {
  Impl& im = *impl_;
  asio::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  im.acceptor.open(at.protocol(), ec);
  if (!ec) im.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) im.acceptor.bind(at, ec);
  if (!ec) im.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    im.acceptor.close(ec);
    return fail("cannot bind 127.0.0.1:" + std::to_string(port));
  }
  set_cloexec(im.acceptor.native_handle());
  im.port = im.acceptor.local_endpoint().port();
  return im.port;
}

std::string ServeHost::serving_line() const {
  return "serving http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + token_;
}

void ServeHost::set_limits(Limits limits) { impl_->limits = limits; }

void ServeHost::attach(Wiring wiring) {
  impl_->wiring = std::move(wiring);
  if (impl_->wiring.test_hook) impl_->hook_pool = std::make_unique<asio::thread_pool>(2);
}

int ServeHost::run() {
  Impl& im = *impl_;
  asio::co_spawn(im.io, im.accept_loop(), asio::detached);
  // The main loop and the I/O are one loop on this thread: a synchronous command's answer goes out without a
  // hop between threads. It ends once the last answer is written after quit() (or the grace has passed).
  im.io.run();
  {
    std::lock_guard lock(im.main_m);
    im.loop_done = true;
  }
  // A hook still running (one waiting on the main loop gives up on its own) is not waited for: the process ends.
  if (im.hook_pool) im.hook_pool->stop();
  return im.exit_code;
}

void ServeHost::emit(std::string_view event, const Json& payload) {
  std::string text = "event: " + std::string(event) + "\ndata: " + json::dump(payload) + "\n\n";
  Impl* im = impl_.get();
  asio::post(im->io, [im, text = std::move(text)] { im->deliver(text); });
}

void ServeHost::post_main(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->main_m);
    if (!impl_->loop_done) {
      asio::post(impl_->io, std::move(fn));
      return;
    }
  }
  // The loop has ended and nothing runs there any more: dropped here, outside the lock.
}

void ServeHost::set_window_events(WindowEvents* events) { recorder_.set_window_events(events); }
void ServeHost::show_window() { recorder_.show_window(); }
Status ServeHost::hide_window() { return recorder_.hide_window(); }
WindowState ServeHost::window_state() { return recorder_.window_state(); }
void ServeHost::file_dialog(FileDialog request, DialogDone done) { done(recorder_.file_dialog(request)); }
void ServeHost::print(std::optional<Paper> paper, PrintDone done) { done(recorder_.print(paper)); }
Status ServeHost::open_url(const std::string& url) { return recorder_.open_url(url); }
Status ServeHost::reveal(const std::filesystem::path& file) { return recorder_.reveal(file); }
Status ServeHost::tray_build(const TrayTexts& texts) { return recorder_.tray_build(texts); }
void ServeHost::tray_set_texts(const TrayTexts& texts) { recorder_.tray_set_texts(texts); }
Recorder* ServeHost::recorder() { return &recorder_; }

void ServeHost::quit(int code) {
  Impl* im = impl_.get();
  std::lock_guard lock(im->main_m);
  if (im->quitting) return;
  im->quitting = true;
  im->exit_code = code;
  asio::post(im->io, [im] { im->begin_shutdown(); });
}

}  // namespace platform
