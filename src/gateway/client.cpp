// The gateway client over libcurl with OpenSSL.
#include "gateway/client.hpp"

#include <algorithm>
#include <climits>
#include <exception>

#include "base/curl_lib.hpp"
#include <openssl/ssl.h>

#include "base/utf8.hpp"

namespace gateway {

namespace {

// The method is written into the request line as it stands, so a blank or line break in it would
// change the request's shape. "PATCH" passes; "GET /x" fails at the space.
bool is_token(std::string_view method) {
  if (method.empty()) return false;
  static constexpr std::string_view k_marks = "!#$%&'*+-.^_`|~";
  return std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           k_marks.find(c) != std::string_view::npos;
  });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Header names compare without regard to ASCII case, independent of the locale: "content-type"
// matches "Content-Type".
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// curl's write callback: it must return exactly the number of bytes it was given, for any other
// number makes curl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Response*>(user)->body.append(data, size * count);
  return size * count;
}

// curl calls this with one complete header line at a time, including the status line and the
// closing blank line. The split is at the first colon, so later colons stay in the value. Lines
// without a colon are dropped, and a repeated name is kept as a further pair.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Response*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    r->headers.clear();  // a new response begins (after an interim 1xx)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    r->headers.emplace_back(std::string(trim_ascii(line.substr(0, colon))),
                            std::string(trim_ascii(line.substr(colon + 1))));
  }
  return size * count;
}

// The streamed form of a body: the status handed over once, then each piece; nothing kept.
struct StreamSink {
  // The three pointers are borrowed from perform_with and are valid only while its transfer runs.
  // `stream` is null for an ordinary request; the callbacks that use it are not installed then.
  CURL* easy;
  Response* response;
  const BodyStream* stream;
  bool announced = false;
  bool ended = false;

  // Asked of the handle because Response::status is filled in only after the transfer. The clamp
  // keeps an odd code from wrapping round in 16 bits.
  std::uint16_t status() const {
    long s = 0;
    curl_lib::easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &s);
    return static_cast<std::uint16_t>(std::clamp(s, 0L, 65535L));
  }
  // The first call hands over the status with an empty piece. The flag is set before the callback
  // runs, so later calls answer true even after a refusal; the callers must therefore record a
  // refusal in `ended`.
  bool announce() {
    if (announced) return true;
    announced = true;
    return stream->on_piece(status(), std::string_view());
  }
};

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<StreamSink*>(user);
  const std::size_t n = size * count;
  // Returning 0 for a piece that is not empty makes curl end the transfer with an error, which
  // perform_with reports as a failure.
  if (sink->ended || (sink->stream->stop && sink->stream->stop())) return 0;
  // Normally the header callback has already announced the status. Asking again costs nothing and
  // guarantees that the status comes before the first piece.
  if (!sink->announce() || !sink->stream->on_piece(sink->status(), std::string_view(data, n))) {
    sink->ended = true;
    return 0;  // ends the transfer
  }
  return n;
}

// Announcing at the end of the headers lets the receiver learn the status of an answer with no
// body, or refuse one before its body arrives.
std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<StreamSink*>(user);
  const std::size_t n = on_header(data, size, count, sink->response);
  // The blank line after the final (not interim) status's headers: the answer is accepted or refused now.
  const std::string_view line(data, size * count);
  if ((line == "\r\n" || line == "\n") && sink->status() >= 200) {
    if (!sink->announce()) {
      sink->ended = true;
      return 0;
    }
  }
  return n;
}

// curl also calls this while no data arrives, so `stop` takes effect on a silent connection, where
// the body callback would not run. A nonzero answer aborts the transfer.
int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<StreamSink*>(user);
  return sink->ended || (sink->stream->stop && sink->stream->stop()) ? 1 : 0;
}

// curl calls this before a new connection's handshake. The pin state is the raw pointer that
// perform_with passed as CURLOPT_SSL_CTX_DATA; the Client has to hold it until the transfer is
// over.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  pin::client_config(static_cast<SSL_CTX*>(ssl_ctx), static_cast<pin::PinState*>(user));
  return CURLE_OK;
}

// Why no transfer could be made: the library could not be loaded, or it gave no handle.
std::string no_client_reason() {
  std::string why = curl_lib::load_error();
  return why.empty() ? "the HTTP client cannot be created" : why;
}

}  // namespace

// Each helper gives the byte length of the white space character at its end of the text, or 0,
// which stops the loop: 1 for a tab, 2 for U+00A0, 3 for U+3000. Comparing whole UTF-8 sequences
// never cuts into a neighbouring character. The answer is a view into the caller's text.
std::string_view trim_white_space(std::string_view s) {
  // The White_Space characters beyond ASCII, in UTF-8.
  static constexpr std::string_view k_wide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                                "\u3000"};
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto at_start = [&](std::string_view t) -> std::size_t {
    if (!t.empty() && ascii_space(t.front())) return 1;
    for (auto w : k_wide) {
      if (t.substr(0, w.size()) == w) return w.size();
    }
    return 0;
  };
  auto at_end = [&](std::string_view t) -> std::size_t {
    if (!t.empty() && ascii_space(t.back())) return 1;
    for (auto w : k_wide) {
      if (t.size() >= w.size() && t.substr(t.size() - w.size()) == w) return w.size();
    }
    return 0;
  };
  while (std::size_t n = at_start(s)) s.remove_prefix(n);
  while (std::size_t n = at_end(s)) s.remove_suffix(n);
  return s;
}

// Gives a copy of the first header of that name. A header that is there with no value gives an
// empty string, not nothing.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return std::nullopt;
}

// The dumped JSON lives in this frame and perform_with sees only a view of it, which is enough
// because the call returns after the transfer has ended.
Result<Response> Client::perform(std::string_view method, const std::string& url,
                                 const std::optional<std::string>& bearer, const std::optional<Json>& body) const {
  std::optional<std::string> text;
  if (body) text = json::dump(*body);
  std::optional<std::string_view> view;
  if (text) view = *text;
  return perform_with(method, url, bearer, view, nullptr);
}

Result<Response> Client::perform_text(std::string_view method, const std::string& url,
                                      const std::optional<std::string>& bearer,
                                      const std::optional<std::string_view>& json_body) const {
  return perform_with(method, url, bearer, json_body, nullptr);
}

// In this form the pieces go to `stream` alone: the returned Response has the status and headers,
// but an empty body.
Result<Response> Client::perform(std::string_view method, const std::string& url,
                                 const std::optional<std::string>& bearer, const std::optional<Json>& body,
                                 const BodyStream& stream) const {
  std::optional<std::string> text;
  if (body) text = json::dump(*body);
  std::optional<std::string_view> view;
  if (text) view = *text;
  return perform_with(method, url, bearer, view, &stream);
}

// Runs one blocking exchange on a handle of its own. A failure means that no complete answer came;
// an answer with any HTTP status, 401 and 500 included, is a success here and left for the caller
// to judge.
Result<Response> Client::perform_with(std::string_view method, const std::string& url,
                                      const std::optional<std::string>& bearer,
                                      const std::optional<std::string_view>& body,
                                      const BodyStream* stream) const {
  if (!is_token(method)) return fail("invalid HTTP method");
  curl_lib::Easy easy(curl_lib::easy_init());
  if (!easy) return fail(no_client_reason());
  CURL* c = easy.get();
  Response response;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_lib::set_target(c, url, "https");
  curl_lib::easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // A redirect is not followed; the 3xx answer goes back to the caller as it came.
  curl_lib::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The gateway is on this machine or the local network; a desktop proxy setting must not carry its traffic.
  curl_lib::easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_lib::easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // This sets the lowest version accepted, so TLS 1.3 stays possible.
  curl_lib::easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Every request opens its own connection and makes a full handshake, so every request passes the pin check and
  // refreshes the last seen fingerprint.
  curl_lib::easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_lib::easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_lib::easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // The pin check replaces chain and host-name verification; it is installed on each connection's SSL_CTX. A
  // library that cannot install it (another TLS back end) would accept any certificate once verification is off:
  // such a request is refused before anything is sent.
  if (curl_lib::easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx) != CURLE_OK ||
      curl_lib::easy_setopt(c, CURLOPT_SSL_CTX_DATA, pin_.get()) != CURLE_OK) {
    return fail("the HTTP library cannot check the gateway certificate");
  }
  curl_lib::easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_lib::easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_lib::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
  // This limit covers the whole exchange, from connecting to the last byte, so it also ends a
  // stream that is still delivering.
  curl_lib::easy_setopt(c, CURLOPT_TIMEOUT_MS, curl_lib::timeout_ms(timeout_secs_));
  StreamSink sink{c, &response, stream, false, false};
  if (stream != nullptr) {
    curl_lib::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_body);
    curl_lib::easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_lib::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_stream_header);
    curl_lib::easy_setopt(c, CURLOPT_HEADERDATA, &sink);
    curl_lib::easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
    curl_lib::easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    // curl leaves the progress callback uncalled by default; without this line `stop` would be
    // asked only when data arrives.
    curl_lib::easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  } else {
    curl_lib::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_lib::easy_setopt(c, CURLOPT_WRITEDATA, &response);
    curl_lib::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_lib::easy_setopt(c, CURLOPT_HEADERDATA, &response);
  }

  curl_lib::Slist headers;
  bool headers_ok = true;
  // Failures are collected in headers_ok and checked once after the last header, so a request
  // never goes out lacking, say, its Authorization line.
  auto add_header = [&](const std::string& h) {
    // curl_lib::slist_append gives the list's head, or null (leaving the list as it was) when it cannot allocate.
    curl_slist* head = curl_lib::slist_append(headers.get(), h.c_str());
    if (head == nullptr) {
      headers_ok = false;
      return;
    }
    (void)headers.release();
    // Appending to a list that is not empty gives back the same head. The old pointer is released
    // first, because resetting while still owning it would free the list just extended.
    headers.reset(head);
  };
  // A name with nothing after its colon removes the header that curl would otherwise add by
  // itself.
  add_header("Expect:");  // no 100-continue round trip before a body
  if (bearer) add_header("Authorization: Bearer " + *bearer);

  const std::string_view payload = body ? *body : std::string_view();
  if (body) {
    add_header("Content-Type: application/json");
  } else if (method == "POST") {
    add_header("Content-Type:");  // an empty POST is not a form
  }
  if (!headers_ok) return fail("out of memory");
  // curl keeps only the pointer to this list, so `headers` must live until easy_perform returns.
  curl_lib::easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  // NOBODY keeps curl from waiting for a body that a HEAD answer does not have. The names are
  // compared exactly, so a lower-case "get" takes the last branch and is sent as written.
  if (method == "HEAD") {
    curl_lib::easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !body) {
    curl_lib::easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS turns the request into a POST, and CUSTOMREQUEST then changes only the word sent.
    // PUT with a body sets both, DELETE without one only the word, and an empty POST only the
    // fields, with length 0.
    if (body || method == "POST") {
      // POSTFIELDS is the one string option that curl does not copy: `payload` outlives the transfer.
      curl_lib::easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      // A null pointer would make curl fetch the body through its read callback, hence the empty
      // literal. The size is set separately because a view need not end in a zero byte.
      curl_lib::easy_setopt(c, CURLOPT_POSTFIELDS, payload.empty() ? "" : payload.data());
    }
    if (method != "POST") curl_lib::easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  }

  const CURLcode rc = curl_lib::easy_perform(c);
  if (rc != CURLE_OK) {
    // curl's own message for this transfer is preferred; the general text for the code stands in
    // when the buffer stayed empty. A stream ended by its receiver also comes through here.
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_lib::easy_strerror(rc));
    return fail(std::move(text));
  }
  long status = 0;
  curl_lib::easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  return response;
}

Client build_client(pin::SharedPin pin, std::uint64_t timeout_secs) { return Client(std::move(pin), timeout_secs); }

// The colons decide the form: "till" has none and gets port 8443; "till:9000" has one and is kept;
// "::1" has two and no bracket, so it is bracketed and gets port 8443. Text that starts with a
// bracket is kept as given.
std::string base_url(std::string_view address) {
  const std::string_view a = trim_white_space(address);
  const auto colons = std::count(a.begin(), a.end(), ':');
  if (colons >= 2 && (a.empty() || a.front() != '[')) return "https://[" + std::string(a) + "]:8443";
  if (colons >= 1) return "https://" + std::string(a);
  return "https://" + std::string(a) + ":8443";
}

// The parameters are taken by value because a coroutine's frame must own what it uses after
// suspending. `text` lives in the frame as well, so the view stays valid until fetch_text is done.
rt::Task<Result<Response>> fetch(rt::Runtime& runtime, Client client, std::string method, std::string url,
                                 std::optional<std::string> bearer, std::optional<Json> body) {
  std::optional<std::string> text;
  if (body) text = json::dump(*body);
  std::optional<std::string_view> view;
  if (text) view = *text;
  co_return co_await fetch_text(runtime, std::move(client), std::move(method), std::move(url), std::move(bearer), view);
}

// Moves the blocking exchange to a network worker. json_body is only a view: the caller must keep
// its bytes until this task has finished.
rt::Task<Result<Response>> fetch_text(rt::Runtime& runtime, Client client, std::string method, std::string url,
                                      std::optional<std::string> bearer, std::optional<std::string_view> json_body) {
  // The work captures this frame by reference: the frame outlives the exchange. (GCC 12 destroys a closure that
  // captures by value twice when it is made inside a co_await expression, so no such closure is made here.)
  auto exchange = [&]() -> Result<Response> { return client.perform_text(method, url, bearer, json_body); };
  co_return co_await rt::run_on(runtime.network(), exchange);
}

std::shared_ptr<Gateway> Gateway::make(rt::Runtime& runtime, std::string address, std::string username,
                                       std::string fingerprint, PasswordSource password) {
  return std::make_shared<Gateway>(runtime, std::move(address), std::move(username), std::move(fingerprint),
                                   std::move(password));
}

// pin_ is made from fingerprint_ and client_ shares pin_, so the members must stay declared in
// that order. The sharing is what lets failure_kind see the certificate that the client's
// handshake met.
Gateway::Gateway(rt::Runtime& runtime, std::string address, std::string username, std::string fingerprint,
                 PasswordSource password)
    : runtime_(runtime),
      address_(std::move(address)),
      username_(std::move(username)),
      fingerprint_(std::move(fingerprint)),
      pin_(pin::make_pin(fingerprint_)),
      client_(build_client(pin_, k_gateway_timeout_secs)),
      password_(std::move(password)) {}

rt::Task<Result<Response>> send(Gateway& gw, std::string method, std::string path, std::optional<std::string> session,
                                std::optional<Json> body) {
  std::optional<std::string> text;
  if (body) text = json::dump(*body);
  std::optional<std::string_view> view;
  if (text) view = *text;
  co_return co_await send_text(gw, std::move(method), std::move(path), std::move(session), view);
}

// Sends once, without signing in or repeating, and hands back whatever status came. `session` goes
// out as the bearer token; a path must bring its own leading slash.
rt::Task<Result<Response>> send_text(Gateway& gw, std::string method, std::string path,
                                     std::optional<std::string> session, std::optional<std::string_view> json_body) {
  // The path is appended as given, with no separator.
  co_return co_await fetch_text(gw.runtime(), gw.client(), std::move(method), base_url(gw.address()) + path,
                                std::move(session), json_body);
}

// On success the new session is stored in the gateway and nothing but the status is returned. It
// never sets `rejected`; that is left to relogin, which also keeps sign-ins from overlapping.
rt::Task<Status> login(Gateway& gw, std::string password) {
  Json credentials = Json::object();
  credentials["username"] = gw.username();
  credentials["password"] = std::move(password);
  auto answer = co_await send(gw, "POST", "/api/auth/login", std::nullopt, std::move(credentials));
  // No answer at all: failure_kind tells an unreachable gateway from one showing another
  // certificate.
  if (!answer) co_return fail(failure_kind(gw));
  switch (answer->status) {
    case 200: {
      // A 200 without a usable session is an unusable answer, not a refusal: `rejected` stays as it was.
      auto parsed = Json::parse(answer->body, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object()) co_return fail("offline");
      auto it = parsed.find("session");
      if (it == parsed.end() || !it->is_string()) co_return fail("offline");
      gw.set_session(it->get<std::string>());
      gw.set_rejected(false);
      co_return Status{};
    }
    case 401:
      co_return fail("login_rejected");
    case 429:
      co_return fail("login_locked");
    default:
      // Any other status, a 500 for instance, says nothing about the password and so counts as the
      // gateway being unavailable.
      co_return fail("offline");
  }
}

// `stale` is the session the caller had, or nothing when it had none. Suppose two requests both
// get a 401 on session A: the first signs in and stores B; the second then gets the lock, sees B
// instead of A and returns without another sign-in.
rt::Task<Status> relogin(Gateway& gw, std::optional<std::string> stale) {
  // Held to the end of this task, across the password read and the login, so that the comparison
  // below sees the outcome of a sign-in that ran before.
  auto held = co_await gw.login_lock().lock();
  // Another task signed in while this one waited for the lock: its session is the one to use.
  if (gw.session() != stale) co_return Status{};
  // While the flag stands, a password that was refused is not sent again with each further
  // request.
  if (gw.rejected()) co_return fail("login_rejected");
  std::optional<std::string> password;
  const PasswordSource source = gw.password_source();
  auto read_password = [&source]() { return source ? source() : std::optional<std::string>{}; };
  try {
    // The source locks the database, which only blocking workers may do.
    password = co_await rt::run_on(gw.runtime().blocking(), read_password);
  } catch (...) {
    // A source that throws is treated like one that has no password.
    password.reset();
  }
  if (!password) {
    // Further calls then stop at the check above with "login_rejected" and do not ask the source
    // again.
    gw.set_rejected(true);
    co_return fail("no_password");
  }
  auto signed_in = co_await login(gw, std::move(*password));
  // Only a refusal by the gateway sets the flag. After "offline" or "certificate_changed" it stays
  // clear, so the next request may try to sign in again.
  if (!signed_in && (signed_in.error().key == "login_rejected" || signed_in.error().key == "login_locked")) {
    gw.set_rejected(true);
  }
  co_return signed_in;
}

// Holding the shared pointer by value keeps the gateway alive to the end of the request, even when
// GatewayState::replace has put another in its place.
rt::Task<Result<Response>> request(std::shared_ptr<Gateway> gw, std::string method, std::string path,
                                   std::optional<Json> body) {
  std::optional<std::string> text;
  if (body) text = json::dump(*body);
  std::optional<std::string_view> view;
  if (text) view = *text;
  co_return co_await request_text(std::move(gw), std::move(method), std::move(path), view);
}

// Sends at most twice: when the first answer is a 401 it signs in and repeats the request. The
// body view may be read both times, so its bytes must stay valid until the task ends.
rt::Task<Result<Response>> request_text(std::shared_ptr<Gateway> gw, std::string method, std::string path,
                                        std::optional<std::string_view> body) {
  auto session = gw->session();
  if (!session) {
    if (auto ok = co_await relogin(*gw, std::nullopt); !ok) co_return ok.error();
    session = gw->session();
  }
  // Method and path are copied here because the second attempt may need them; that one moves them.
  auto first = co_await send_text(*gw, method, path, session, body);
  if (!first) co_return fail(failure_kind(*gw));
  if (first->status != 401) co_return std::move(*first);

  // The session that was just refused is passed along, so relogin can tell whether another task
  // has replaced it meanwhile.
  if (auto ok = co_await relogin(*gw, session); !ok) co_return ok.error();
  auto second = co_await send_text(*gw, std::move(method), std::move(path), gw->session(), body);
  if (!second) co_return fail(failure_kind(*gw));
  // A second 401 is not retried; it reaches the caller as an ordinary answer.
  co_return std::move(*second);
}

rt::Task<Result<Response>> request_stream(std::shared_ptr<Gateway> gw, std::string path, BodyStream stream) {
  // Only a 2xx answer's pieces reach the caller: a 401 is signed in again and asked again below.
  BodyStream filtered;
  filtered.stop = stream.stop;
  filtered.on_piece = [&stream](std::uint16_t status, std::string_view piece) {
    // Answering true lets the transfer run to its end, so the 401 arrives below as a status.
    // Answering false would abort it, and it would look like a failed connection.
    if (status < 200 || status > 299) return true;  // another answer's body is read and dropped
    return stream.on_piece(status, piece);
  };
  const Client client = gw->client();
  const std::string url = base_url(gw->address()) + path;
  std::optional<std::string> session = gw->session();
  if (!session) {
    if (auto ok = co_await relogin(*gw, std::nullopt); !ok) co_return ok.error();
    session = gw->session();
  }
  for (int attempt = 0;; ++attempt) {
    // The closure refers to `session`, so the second round sends the one that relogin stored.
    auto exchange = [&]() -> Result<Response> {
      return client.perform("GET", url, session, std::nullopt, filtered);
    };
    auto answer = co_await rt::run_on(gw->runtime().network(), exchange);
    // A transfer ended by the receiver, through `stop` or a refused piece, also arrives here as a
    // failure and gets the same keys as a lost connection.
    if (!answer) co_return fail(failure_kind(*gw));
    // Attempt 0 may lead to a sign-in and one more round; attempt 1 returns its answer whatever
    // the status, which bounds the loop.
    if (answer->status != 401 || attempt > 0) co_return std::move(*answer);
    if (auto ok = co_await relogin(*gw, session); !ok) co_return ok.error();
    session = gw->session();
  }
}

// Never fails on a body: an empty one gives null, valid JSON its value, and other text a JSON
// string, so a 502 with "Bad gateway" gives that text. Callers must check the type before using
// it. Invalid UTF-8 is replaced first, so the fallback string can be written out as JSON again.
std::pair<std::uint16_t, Json> read_json(const Response& r) {
  if (r.body.empty()) return {r.status, Json(nullptr)};
  std::string text = utf8::lossy(r.body);
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) return {r.status, std::move(parsed)};
  return {r.status, Json(std::move(text))};
}

// Decides by the last fingerprint recorded in the shared pin, not by curl's message. A timeout
// with a matching fingerprint is "offline", as is a gateway that has not shown any certificate
// yet.
std::string failure_kind(const Gateway& gw) {
  auto seen = pin::last_seen(*gw.pin());
  if (!seen) return "offline";
  return pin::same_fingerprint(*seen, gw.fingerprint()) ? "offline" : "certificate_changed";
}

// The copy is taken under the shared lock and then stands on its own, so the caller can use it
// after a replace. It is null when no gateway is set.
rt::Task<std::shared_ptr<Gateway>> GatewayState::current() {
  auto held = co_await lock_.lock_shared();
  co_return current_;
}

// Waits only for tasks inside the lock, not for requests that run on the old gateway.
rt::Task<void> GatewayState::replace(std::shared_ptr<Gateway> next) {
  std::shared_ptr<Gateway> old;
  {
    auto held = co_await lock_.lock();
    old = std::exchange(current_, std::move(next));
  }
  // The old gateway is released outside the lock; requests still holding it finish with it.
}

namespace {

// too_large sets this code's own abort apart from curl's other write errors, which come back with
// the same code.
struct LimitedBody {
  Response* response;
  std::size_t max_bytes;
  bool too_large = false;
};

std::size_t on_limited_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* b = static_cast<LimitedBody*>(user);
  const std::size_t n = size * count;
  // Checked before appending, so the body never grows past the limit, and reaching it exactly is
  // allowed: with a limit of 10 and 8 bytes held, a piece of 2 is kept and a piece of 3 ends the
  // transfer.
  if (b->response->body.size() + n > b->max_bytes) {
    b->too_large = true;
    return 0;  // ends the transfer
  }
  b->response->body.append(data, n);
  return n;
}

// One blocking GET over plain HTTP, with no pin, no token and a bounded body. The size limit is
// applied twice: to the announced length by curl, and to the received bytes by on_limited_body,
// which also covers answers that announce no length.
Result<Response> perform_plain(const std::string& url, std::uint64_t timeout_secs, std::size_t max_bytes) {
  curl_lib::Easy easy(curl_lib::easy_init());
  if (!easy) return fail(no_client_reason());
  CURL* c = easy.get();
  Response response;
  LimitedBody limited{&response, max_bytes};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_lib::set_target(c, url, "http");
  curl_lib::easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_lib::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_lib::easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_lib::easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_lib::easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_lib::easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_lib::easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // The announced length is refused before any of the body is read.
  curl_lib::easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  const long timeout_ms = curl_lib::timeout_ms(timeout_secs);
  // Connecting gets the smaller of the two limits, so a short total timeout also shortens the
  // connect phase.
  curl_lib::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(timeout_ms, k_connect_timeout_ms));
  curl_lib::easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_lib::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_limited_body);
  curl_lib::easy_setopt(c, CURLOPT_WRITEDATA, &limited);
  curl_lib::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_lib::easy_setopt(c, CURLOPT_HEADERDATA, &response);
  const CURLcode rc = curl_lib::easy_perform(c);
  // Must come before the general check: an abort by on_limited_body makes rc a plain write error,
  // whose text would hide the real reason.
  if (limited.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail("answer too large");
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_lib::easy_strerror(rc));
    return fail(std::move(text));
  }
  long status = 0;
  curl_lib::easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  return response;
}

}  // namespace

rt::Task<Result<Response>> fetch_plain(rt::Runtime& runtime, std::string url, std::uint64_t timeout_secs,
                                       std::size_t max_bytes) {
  // The closure refers to this frame's parameters, which live until the awaited exchange has
  // ended.
  auto exchange = [&]() -> Result<Response> { return perform_plain(url, timeout_secs, max_bytes); };
  co_return co_await rt::run_on(runtime.network(), exchange);
}

}  // namespace gateway
