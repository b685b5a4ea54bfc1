// The release host's limited GET over libcurl.
#include "releases/release_http.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <string_view>

#include "base/curl_lib.hpp"

namespace releases {

namespace {

// Runs one blocking GET on a curl easy handle and sorts the way it ended into one outcome. A
// Transfer on the caller's stack is shared by the callbacks: on_header judges a response at its
// blank line, on_body collects the body under the limit, and on_progress asks keep_going while
// curl waits. A callback that refuses sets its flag in the Transfer and then makes curl abort.
// After the perform call the flags are therefore read before curl's own code, which would say no
// more than that a callback ended the transfer.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Lives for one easy_perform call, whose callbacks run on the calling thread, so it needs no lock.
// status and content_length start afresh with each status line; final_headers and the three flags
// are set once and never cleared. settings is borrowed from the caller.
struct Transfer {
  std::uint64_t limit = 0;
  StatusRule rule = StatusRule::success_only;
  bool reserve = false;
  long status = 0;                              // of the response being received
  std::optional<std::uint64_t> content_length;  // announced by it
  bool final_headers = false;                   // the headers of the response that carries the body are complete
  bool too_large = false;
  bool bad_status = false;
  bool stopped = false;
  const HttpSettings* settings = nullptr;
  std::string body;
};

bool redirect(long status) { return status >= 300 && status <= 399; }

// not_error also lets through 3xx codes, but on_header does not take a 3xx as the final response,
// whatever the rule.
bool accepted(StatusRule rule, long status) {
  if (rule == StatusRule::success_only) return status >= 200 && status <= 299;
  return status < 400 || status > 599;
}

// Headers arrive line by line for every response, redirects included. The decision about a response is taken at
// its blank line, before curl reads any of its body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // A status line opens a new response, so the length announced by a redirect before it must be
  // forgotten. From "HTTP/1.1 200 OK" the text after the first space is cut to "200".
  if (line.rfind("HTTP/", 0) == 0) {
    t->content_length.reset();
    t->status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto code = trim(line.substr(sp + 1)).substr(0, 3);
      long v = 0;
      auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
      // A code that is not wholly a number leaves status at 0. At the blank line that counts as
      // below 200, so the response is not taken as final and on_body drops its body.
      if (ec == std::errc() && p == code.data() + code.size()) t->status = v;
    }
    return n;
  }
  // The line that ends the headers is a bare CR LF, which trim reduces to nothing.
  if (trim(line).empty()) {
    if (redirect(t->status) || t->status < 200) return n;  // a redirect curl follows, or an interim answer
    t->final_headers = true;
    if (!accepted(t->rule, t->status)) {
      t->bad_status = true;
      // Returning a count other than n makes curl fail the transfer, here before any body arrives.
      return 0;
    }
    if (t->content_length && *t->content_length > t->limit) {
      t->too_large = true;
      return 0;
    }
    // Comes after the limit test, so the server's announced length cannot make this reserve more
    // than the limit.
    if (t->reserve && t->content_length) t->body.reserve(static_cast<std::size_t>(*t->content_length));
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && same_name(trim(line.substr(0, colon)), "content-length")) {
    auto value = trim(line.substr(colon + 1));
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec == std::errc() && p == value.data() + value.size()) {
      t->content_length = v;
    } else if (ec == std::errc::result_out_of_range) {
      // A length too big for 64 bits becomes the largest value, so that it fails the limit test
      // instead of passing as unannounced. Other malformed values are ignored, and the count in
      // on_body has to hold the limit.
      t->content_length = UINT64_MAX;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->final_headers) return n;  // the body of a redirect
  // Tested before the append, so body never grows past the limit: with 90 bytes held, a limit of
  // 100 and a chunk of 20, 110 is over and nothing of the chunk is kept.
  if (t->body.size() + n > t->limit) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  if (t->settings->on_chunk) t->settings->on_chunk(n, t->content_length);
  if (t->settings->keep_going && !t->settings->keep_going()) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// curl calls this even when no data arrives, which lets keep_going end a stalled transfer. A
// non-zero result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->settings->keep_going && !t->settings->keep_going()) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

LimitedGet http_get_limited(const HttpSettings& settings, const std::string& url, std::uint64_t limit,
                            StatusRule rule, bool reserve) {
  LimitedGet out;
  curl_lib::Easy easy(curl_lib::easy_init());
  if (!easy) {
    out.outcome = LimitedGet::Outcome::no_client;
    return out;
  }
  CURL* c = easy.get();
  Transfer t;
  t.limit = limit;
  t.rule = rule;
  t.reserve = reserve;
  t.settings = &settings;

  // Only https, for the first request and for every redirect: nothing from the release host travels in clear.
  curl_lib::set_target(c, url, "https");
  curl_lib::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_lib::easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_lib::easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_lib::easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_lib::easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob ca{};
  if (settings.ca_pem) {
    // curl_blob takes a non-const pointer, hence the cast; with CURL_BLOB_COPY curl keeps its own
    // copy of the PEM text.
    ca.data = const_cast<char*>(settings.ca_pem->data());
    ca.len = settings.ca_pem->size();
    ca.flags = CURL_BLOB_COPY;
    curl_lib::easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
  }
  curl_lib::easy_setopt(c, CURLOPT_TIMEOUT_MS, curl_lib::timeout_ms(settings.timeout_secs));
  curl_lib::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_lib::easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_lib::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_lib::easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (settings.keep_going) {
    curl_lib::easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_lib::easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // curl leaves progress calls off by default, so on_progress would not run without this.
    curl_lib::easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode rc = curl_lib::easy_perform(c);
  // Filled in for failures too; it is the status of the last response seen, which may be a
  // redirect's.
  out.status = t.status;
  if (t.stopped) {
    out.outcome = LimitedGet::Outcome::stopped;
  } else if (t.bad_status) {
    out.outcome = LimitedGet::Outcome::bad_status;
  } else if (t.too_large) {
    out.outcome = LimitedGet::Outcome::too_large;
  } else if (rc != CURLE_OK) {
    // final_headers tells the two failures apart: a time-out after the headers of a 200 is
    // read_error, one while still following a redirect is no_response.
    out.outcome = t.final_headers ? LimitedGet::Outcome::read_error : LimitedGet::Outcome::no_response;
  } else if (!t.final_headers || !accepted(rule, t.status)) {
    // A redirect that was not followed (no Location, too many) ends here with a 3xx.
    out.outcome = accepted(rule, t.status) ? LimitedGet::Outcome::ok : LimitedGet::Outcome::bad_status;
    // Under not_error an unfollowed 302 ends as ok with an empty body, because on_body kept
    // nothing of it.
    if (out.outcome == LimitedGet::Outcome::ok) out.body = std::move(t.body);
  } else {
    out.outcome = LimitedGet::Outcome::ok;
    out.body = std::move(t.body);
  }
  return out;
}

}  // namespace releases
