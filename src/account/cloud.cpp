// The cloud request core over libcurl with OpenSSL.
#include "account/cloud.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>

#include "base/curl_lib.hpp"

#include "base/clock.hpp"
#include "gateway/client.hpp"

namespace account::cloud {

namespace {

// Sends one HTTPS call to the cloud and turns what comes back into bytes, a parsed record or an
// error key. The sign-in and guest-sales functions fill a Call, and request hands it to perform on
// the network pool, which blocks there for the whole transfer. Meanwhile the libcurl callbacks
// share one Exchange on perform's stack: the header and body callbacks fill it, and the progress
// callback checks its deadline. Afterwards perform looks at the Exchange's size flags before
// libcurl's own result, then the waiting coroutine parses the bytes if it needs a record.
bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Works on ASCII letters alone and ignores the locale; other bytes pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// HTTP header names have no fixed case, and HTTP/2 sends them in lower case, so both sides are
// lowered before comparing.
bool starts_with_ci(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(line[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// Also strips CR and LF, because libcurl hands over header lines with their line ending. A bare
// "\r\n" thus becomes empty, which is how on_header recognises the end of a head.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// What one exchange saw, filled by libcurl's callbacks on the network pool's thread.
struct Exchange {
  std::size_t limit = k_answer_limit;
  // On the program's monotonic clock; set once before the transfer and compared in on_progress.
  clocks::MonoTime deadline;
  int status = 0;                          // of the latest status line
  std::optional<std::uint64_t> declared;   // its Content-Length; UINT64_MAX when too large to read
  bool declared_over = false;              // refused at the end of the head: the declared body is over the limit
  bool body_over = false;                  // refused while reading: the body grew over the limit
  bool timed_out = false;
  // Never longer than limit, since on_body refuses a chunk before appending it. Error answers are
  // gathered here too, for error_from_answer.
  std::string body;
};

// libcurl calls this once for each complete header line, without a terminating zero. Returning n
// continues the transfer; any other count makes libcurl abort it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer begins (the first, or the final one after an interim 1xx).
    ex->declared.reset();
    // "HTTP/1.1 404 Not Found" and "HTTP/2 200" both carry the status in the three characters
    // after the first space. If none can be read, status stays 0, which perform does not count as
    // success.
    const auto space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) {
      const auto digits = line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), status);
    }
    ex->status = status;
    return n;
  }
  if (trim_blanks(line).empty()) {
    // The end of a head. A final answer declaring more than the limit is refused before its body is read.
    if (ex->status >= 200 && ex->declared && *ex->declared > ex->limit) {
      ex->declared_over = true;
      return 0;
    }
    return n;
  }
  if (starts_with_ci(line, "content-length:")) {
    // 15 is the length of "content-length:", so the rest is the value: " 1234\r\n" is trimmed to
    // "1234".
    const auto value = trim_blanks(line.substr(15));
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // A number too large for 64 bits must not pass for a missing header, so it is stored as the
    // largest value and fails the limit check at the end of the head. Text with anything after the
    // digits, such as "12, 12", leaves declared unset, and on_body's count is then the only bound.
    if (ec == std::errc::result_out_of_range) {
      ex->declared = UINT64_MAX;
    } else if (ec == std::errc() && end == value.data() + value.size()) {
      ex->declared = length;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // The subtraction cannot wrap, as body never exceeds limit. With a limit of 1,048,576 and
  // 1,048,000 bytes held, a chunk of 576 still fits and one of 577 is refused whole.
  const std::size_t n = size * count;
  // Every answer, error answers included, is read only up to the limit: a longer one is refused here.
  if (n > ex->limit - ex->body.size()) {
    ex->body_over = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

// libcurl also calls this while no data moves, so a stalled transfer ends too. A non-zero return
// aborts the transfer, and reaching the deadline exactly counts as too late.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (clocks::mono_now() >= ex->deadline) {
    ex->timed_out = true;
    return 1;
  }
  return 0;
}

// The blocking exchange (network pool only). Gives the outcome of the call.
Result<std::string> perform(const ClientConfig& config, const Call& call) {
  curl_lib::Easy easy(curl_lib::easy_init());
  if (!easy) return fail("offline");
  CURL* c = easy.get();

  Exchange ex;
  ex.limit = call.answer_limit;
  ex.deadline = clocks::mono_now() + config.request_timeout;

  const std::string url = config.base + call.path;
  // HTTPS only, and no redirect is followed: a 3xx answer is an answer like any other.
  curl_lib::set_target(c, url, "https");
  curl_lib::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_lib::easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host in the URL; the peer check above covers
  // only the chain of trust.
  curl_lib::easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (config.ca_pem) {
    // CURL_BLOB_COPY makes libcurl keep its own copy, so the blob may go out of scope before the
    // transfer starts.
    curl_blob blob{const_cast<char*>(config.ca_pem->data()), config.ca_pem->size(), CURL_BLOB_COPY};
    curl_lib::easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    // Clears libcurl's default certificate directory; otherwise authorities found there would be
    // accepted beside the given one.
    curl_lib::easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_lib::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  // The program's clock decides the request time-out (on_progress); libcurl's own timer is the backstop.
  curl_lib::easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<std::int64_t>(
                                               config.request_timeout.count(), static_cast<std::int64_t>(LONG_MAX))));
  // Despite its name, 0 switches progress reports on. Without it libcurl would never call
  // on_progress and the deadline would go unchecked.
  curl_lib::easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_lib::easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_lib::easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
  curl_lib::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_lib::easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_lib::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_lib::easy_setopt(c, CURLOPT_WRITEDATA, &ex);

  curl_lib::Slist headers;
  bool headers_ok = true;
  auto add_header = [&](const std::string& h) {
    // Append returns the list's head, which stays the same once the list has an entry. The old
    // pointer is therefore released before reset, or reset would free the list it is about to own.
    // On failure the old list remains owned and is freed as usual.
    curl_slist* head = curl_lib::slist_append(headers.get(), h.c_str());
    if (head == nullptr) {
      headers_ok = false;
      return;
    }
    (void)headers.release();
    headers.reset(head);
  };
  // A header name with nothing after the colon tells libcurl to leave that header out. Here it
  // stops the "Expect: 100-continue" that libcurl may add to larger posts, with its wait for an
  // interim answer.
  add_header("Expect:");
  if (call.token) add_header("Authorization: Bearer " + *call.token);
  std::string payload;
  if (call.body) {
    payload = json::dump(*call.body);
    add_header("Content-Type: application/json");
  } else if (call.method == Method::post) {
    // A post without a body would otherwise be labelled as form data, libcurl's default for posts.
    add_header("Content-Type:");
  }
  if (!headers_ok) return fail("offline");
  curl_lib::easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (call.method == Method::get) {
    curl_lib::easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS is not copied by libcurl: `payload` outlives the transfer.
    curl_lib::easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    // Setting the fields also makes the request a POST. With no body, c_str() still gives a
    // non-null pointer to an empty string, so libcurl sends zero bytes rather than asking a read
    // callback for data.
    curl_lib::easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
  }

  const CURLcode rc = curl_lib::easy_perform(c);
  const bool success = ex.status >= 200 && ex.status <= 299;
  // Must come before the check of rc: a callback that refuses by size makes libcurl report a
  // failed transfer, which would turn into "offline". For an oversized 500 the result is
  // "http_500", decided without the partly read body.
  if (ex.declared_over || ex.body_over) {
    // Refused by size: a 2xx is an unusable answer; any other status decides by itself.
    if (success) return fail("bad_answer");
    return fail(error_from_answer(ex.status, "", call.unauthorised_key));
  }
  // Even with a 200 status, a transfer that broke off gives "offline", so a truncated body is
  // never returned.
  if (rc != CURLE_OK || ex.timed_out) return fail("offline");
  if (!success) return fail(error_from_answer(ex.status, ex.body, call.unauthorised_key));
  return std::move(ex.body);
}

bool is_value_char(char c) { return is_code_char(c) || c == ','; }

// The caller must have checked that object is a JSON object. A null value is not a string, so it
// fails like a missing member.
Result<std::string> read_string(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return fail("bad_answer");
  return it->get<std::string>();
}

Result<std::int64_t> read_time(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return fail("bad_answer");
  auto v = json::read_i64(*it);
  if (!v) return fail("bad_answer");
  return *v;
}

}  // namespace

std::string error_from_answer(int status, std::string_view body, std::string_view unauthorised_key) {
  if (auto doc = json::parse(body); doc && doc->is_object()) {
    auto it = doc->find("error");
    if (it != doc->end() && it->is_string()) {
      const auto& code = it->get_ref<const std::string&>();
      // The cloud's own code wins over the status, even for 401 and 429. A text such as "try
      // again" fails on its space, and the status decides: 429 gives "rate_limited", 503 gives
      // "http_503".
      if (!code.empty() && code.size() <= 64 && std::all_of(code.begin(), code.end(), is_code_char)) return code;
    }
  }
  if (status == 401) return std::string(unauthorised_key);
  if (status == 429) return "rate_limited";
  return "http_" + std::to_string(status);
}

rt::Task<Result<std::string>> request(const CloudClient& client, Call call) {
  const ClientConfig& config = client.config();
  // Capturing by reference works because call lives in this coroutine's frame, which stays
  // suspended until the exchange has finished. The client must outlive the call, since config
  // refers into it.
  auto exchange = [&]() -> Result<std::string> { return perform(config, call); };
  co_return co_await rt::run_on(client.runtime().network(), exchange);
}

rt::Task<Result<Json>> send_json(const CloudClient& client, Call call) {
  auto bytes = co_await request(client, std::move(call));
  if (!bytes) co_return bytes.error();
  auto doc = json::parse(*bytes);
  if (!doc) co_return fail("bad_answer");
  co_return std::move(*doc);
}

Result<LoginAnswer> LoginAnswer::from_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return fail("bad_answer");
  LoginAnswer a;
  auto token = read_string(*doc, "token");
  if (!token) return token.error();
  a.token = std::move(*token);
  auto expires = read_time(*doc, "expires_at");
  if (!expires) return expires.error();
  a.expires_at = *expires;
  auto acc = doc->find("account");
  if (acc == doc->end() || !acc->is_object()) return fail("bad_answer");
  auto email = read_string(*acc, "email");
  if (!email) return email.error();
  a.account.email = std::move(*email);
  // Only an absent name is optional: contains is also true for a null, which read_string then
  // refuses.
  if (acc->contains("name")) {
    auto name = read_string(*acc, "name");
    if (!name) return name.error();
    a.account.name = std::move(*name);
  }
  return a;
}

Result<RefreshAnswer> RefreshAnswer::from_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return fail("bad_answer");
  RefreshAnswer a;
  auto token = read_string(*doc, "token");
  if (!token) return token.error();
  a.token = std::move(*token);
  auto expires = read_time(*doc, "expires_at");
  if (!expires) return expires.error();
  a.expires_at = *expires;
  return a;
}

Json login_body(std::string_view email, std::string_view password, const std::optional<std::string>& totp,
                std::string_view device_name) {
  Json body = Json::object();
  body["email"] = std::string(gateway::trim_white_space(email));
  body["password"] = std::string(password);
  body["device_name"] = std::string(device_name);
  if (totp) {
    const auto code = gateway::trim_white_space(*totp);
    // A blank code is left out, so an untouched input field counts as no code given.
    if (!code.empty()) body["totp"] = std::string(code);
  }
  return body;
}

rt::Task<Result<LoginAnswer>> login(const CloudClient& client, std::string email, std::string password,
                                    std::optional<std::string> totp, std::string device_name) {
  Call call;
  call.method = Method::post;
  call.path = "/v1/lumivane/auth/login";
  call.body = login_body(email, password, totp, device_name);
  // Replaces the default "session_expired": no token is sent here, so a 401 concerns the
  // credentials.
  call.unauthorised_key = "invalid_credentials";
  auto bytes = co_await request(client, std::move(call));
  if (!bytes) co_return bytes.error();
  co_return LoginAnswer::from_text(*bytes);
}

rt::Task<Status> logout(const CloudClient& client, std::string token) {
  Call call;
  call.method = Method::post;
  call.path = "/v1/lumivane/auth/logout";
  call.token = std::move(token);
  auto bytes = co_await request(client, std::move(call));
  if (!bytes) co_return bytes.error();
  co_return Status{};
}

rt::Task<Result<RefreshAnswer>> refresh(const CloudClient& client, std::string token) {
  Call call;
  call.method = Method::post;
  call.path = "/v1/lumivane/auth/refresh";
  call.token = std::move(token);
  auto bytes = co_await request(client, std::move(call));
  if (!bytes) co_return bytes.error();
  co_return RefreshAnswer::from_text(*bytes);
}

bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_code_char);
}

// Takes one "&name=value" item per round. For "&a=1&b=" the first round checks "a=1" and leaves
// "&b=", and the second accepts the empty value. "a=1", "&a" and a trailing "&" are all refused.
bool valid_query(std::string_view query) {
  while (!query.empty()) {
    if (query.front() != '&') return false;
    query.remove_prefix(1);
    const auto end = query.find('&');
    const auto item = query.substr(0, end);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos || !valid_name(item.substr(0, eq))) return false;
    const auto value = item.substr(eq + 1);
    if (!std::all_of(value.begin(), value.end(), is_value_char)) return false;
    query = end == std::string_view::npos ? std::string_view() : query.substr(end);
  }
  return true;
}

rt::Task<Result<Json>> guest_sales_post(const CloudClient& client, std::string token, std::string action, Json body) {
  // The name goes into the path without escaping, so this check keeps out characters such as "/",
  // "?" and "%" that would change the target.
  if (!valid_name(action)) co_return fail("invalid_request");
  Call call;
  call.method = Method::post;
  call.path = "/v1/lumivane/guest-sales/" + action;
  call.token = std::move(token);
  call.body = std::move(body);
  co_return co_await send_json(client, std::move(call));
}

rt::Task<Result<Json>> guest_sales_get(const CloudClient& client, std::string token, std::string resource,
                                       std::string query) {
  if (!valid_name(resource) || !valid_query(query)) co_return fail("invalid_request");
  Call call;
  call.method = Method::get;
  call.path = "/v1/lumivane/guest-sales/" + resource;
  // The leading "&" is swapped for "?": "&refresh=true" is sent as "?refresh=true".
  if (!query.empty()) call.path += "?" + query.substr(1);
  call.token = std::move(token);
  co_return co_await send_json(client, std::move(call));
}

}  // namespace account::cloud
