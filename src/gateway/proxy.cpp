// api and download: what may be sent to the gateway, and what happens with its answer.
#include "gateway/proxy.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "diag/log.hpp"
#include "gateway/commands.hpp"
#include "shell/host_await.hpp"
#include "platform/save_file.hpp"
#include "records/gateway.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"

namespace commands {

namespace {

using records::Permission;

constexpr std::string_view k_api_prefix = "/api/";
constexpr std::string_view k_access_log_day_prefix = "/api/access-log/day/";
constexpr std::string_view k_change_credentials = "/api/auth/change-credentials";
// The path is checked as the path of a URL on a host that cannot exist (RFC 2606), so that only the path's own
// spelling decides whether a URL parse leaves it alone.
constexpr std::string_view k_placeholder_host = "gateway-proxy.invalid";

// Walks the UTF-8 text one code point at a time; false for ill-formed text or when `fn` refuses a code point.
template <class F>
bool each_code_point(std::string_view s, F fn) {
  std::size_t bad = 0;
  while (!s.empty()) {
    const std::size_t n = utf8::sequence(s, bad);
    if (n == 0) return false;
    const auto b0 = static_cast<unsigned char>(s[0]);
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1Fu) : n == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    if (!fn(cp)) return false;
    s.remove_prefix(n);
  }
  return true;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool is_tchar(char c) {
  static constexpr std::string_view k_marks = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         k_marks.find(c) != std::string_view::npos;
}

// The few letters beyond ASCII whose full upper-case form is plain ASCII; every other letter beyond ASCII stays
// beyond ASCII when upper-cased, so it can never make a token.
std::optional<std::string_view> ascii_upper_of(char32_t c) {
  switch (c) {
    case 0x00DF: return "SS";   // sharp s
    case 0x0131: return "I";    // dotless i
    case 0x017F: return "S";    // long s
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return std::nullopt;
  }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The allowed decoded path without trailing "/", or none when the path is refused.
std::optional<std::string> allowed_path(std::string_view path) {
  auto decoded = api_path(path);
  if (!decoded) return std::nullopt;
  std::string bare(without_trailing_slashes(*decoded));
  if (bare == "/api/auth/login" || bare == "/api/auth/logout") return std::nullopt;
  return bare;
}

Json saved_to(std::optional<std::string> path) {
  records::SaveFileResult result;
  result.saved_to = std::move(path);
  return result.to_json();
}

struct Credentials {
  std::string username;
  std::string password;
};

// The gateway accepted new administrator credentials: from now on the application uses them. The new gateway is
// made current first (with the session the gateway handed back, so no new sign-in is needed), then the user name
// is saved, then the password is stored; a failure of either store ends the change there.
rt::Task<Status> switch_credentials(AppState& app, const gateway::Gateway& old, const Credentials& pending,
                                    const Json& answer) {
  if (!app.wifi_db) co_return fail("database unavailable");
  const std::string username(gateway::trim_white_space(pending.username));
  auto next = gateway::Gateway::make(app.runtime, old.address(), username, old.fingerprint(),
                                     connection::password_source(*app.wifi_db));
  // Stored before the gateway is shared: nobody can observe it without its session.
  if (answer.is_object()) {
    if (auto it = answer.find("session"); it != answer.end() && it->is_string()) {
      next->set_session(it->get<std::string>());
    }
  }
  co_await app.gateway_state->replace(std::move(next));
  diag::info("gateway credentials changed; now signing in as " + username);

  const records::Connection saved{old.address(), username, old.fingerprint()};
  if (auto ok = co_await save_connection(app, saved); !ok) co_return ok.error();
  std::string password = pending.password;
  co_return co_await store_password(app, std::move(password));
}

rt::Task<Reply> api(AppState& app, const Args& args) {
  auto method_text = args.text("method");
  if (!method_text) co_return method_text.error();
  auto path = args.text("path");
  if (!path) co_return path.error();
  auto body_arg = args.any("body");
  if (!body_arg) co_return body_arg.error();
  std::optional<Json> body;
  if (!body_arg->is_null()) body = std::move(*body_arg);

  // Refused paths and methods are answered before the guard, even to a signed-out front end.
  auto decoded = allowed_path(*path);
  if (!decoded) co_return fail("path_not_allowed");
  auto method = parse_method(*method_text);
  if (!method) co_return fail("bad_method");
  const bool credential_change = *decoded == k_change_credentials;

  const auto permission = api_permission(*decoded, *method);
  if (auto ok = permission ? access::require_permission(*permission) : access::require_signed_in(); !ok) {
    co_return ok.error();
  }
  auto gw = co_await current_gateway(app);
  if (!gw) co_return gw.error();

  // Only a well-formed change is followed up; anything else is forwarded like any other call.
  std::optional<Credentials> pending;
  if (credential_change && body && body->is_object()) {
    auto user = body->find("new_username");
    auto pass = body->find("new_password");
    if (user != body->end() && pass != body->end() && user->is_string() && pass->is_string()) {
      pending = Credentials{user->get<std::string>(), pass->get<std::string>()};
    }
  }

  std::shared_ptr<gateway::Gateway> target = *gw;
  std::string send_method = *method;
  std::string send_path = *path;
  auto answer = co_await gateway::request(std::move(target), std::move(send_method), std::move(send_path),
                                          std::move(body));
  if (!answer) co_return answer.error();
  auto read = gateway::read_json(*answer);

  if (pending && read.first == 200) {
    if (auto ok = co_await switch_credentials(app, **gw, *pending, read.second); !ok) co_return ok.error();
  }
  // Every status is an ordinary answer: the front end reads the gateway's own error from the body.
  Json reply = Json::object();
  reply["status"] = read.first;
  reply["body"] = std::move(read.second);
  co_return reply;
}

rt::Task<Reply> download(AppState& app, const Args& args) {
  auto path = args.text("path");
  if (!path) co_return path.error();
  auto suggested = args.text("suggestedName");
  if (!suggested) co_return suggested.error();
  if (auto ok = access::require_permission(Permission::network_view); !ok) co_return ok.error();
  if (!api_path_allowed(*path) || !starts_with(*path, k_access_log_day_prefix)) co_return fail("path_not_allowed");
  auto gw = co_await current_gateway(app);
  if (!gw) co_return gw.error();

  std::shared_ptr<gateway::Gateway> target = *gw;
  std::string send_method = "GET";
  std::string send_path = *path;
  std::optional<Json> no_body;
  auto answer = co_await gateway::request(std::move(target), std::move(send_method), std::move(send_path),
                                          std::move(no_body));
  if (!answer) co_return answer.error();
  // The user is asked where to save only once there is something to save.
  if (answer->status < 200 || answer->status > 299) co_return fail("http_" + std::to_string(answer->status));

  platform::FileDialog request;
  request.kind = platform::FileDialog::Kind::save;
  request.suggested_name = download_file_name(*answer).value_or(*suggested);
  auto choice = co_await shell::ask_file(app, request);
  if (!choice) co_return choice.error();
  if (choice->cancelled()) co_return saved_to(std::nullopt);
  if (!choice->path) co_return fail("the chosen location is not a local file path");

  // The bytes as received. The file appears whole or not at all: a failed write leaves no partial file and an
  // existing file as it was.
  const std::filesystem::path file = *choice->path;
  const std::string& bytes = answer->body;
  auto write = [&file, &bytes]() -> Status { return platform::save_file(file, bytes); };
  Status written = co_await rt::run_on(app.runtime.blocking(), write);
  if (!written) co_return written.error();
  co_return saved_to(utf8::lossy(file.string()));
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const char a = text[i + 1];
    const char b = text[i + 2];
    int value;
    if (hex_value(a) >= 0 && hex_value(b) >= 0) {
      value = hex_value(a) * 16 + hex_value(b);
    } else if (a == '+' && hex_value(b) >= 0) {
      value = hex_value(b);  // an explicit plus sign, as an integer parse accepts it
    } else {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  if (!utf8::valid(out)) return std::nullopt;
  return out;
}

std::optional<std::string> api_path(std::string_view path) {
  if (path.size() < k_api_prefix.size() || !starts_with(path, k_api_prefix)) return std::nullopt;
  if (path.find('#') != std::string_view::npos) return std::nullopt;
  const bool clean =
      each_code_point(path, [](char32_t c) { return !is_control(c) && !is_white_space(c) && c != '\\'; });
  if (!clean) return std::nullopt;

  const std::string_view proper = path.substr(0, path.find('?'));
  // A URL parse resolves dot segments in every spelling and escapes what a path may not hold; a path that comes
  // out different would reach the gateway as another path than the one checked here.
  auto parsed = url::parse("https://" + std::string(k_placeholder_host) + std::string(path));
  if (!parsed || parsed->host != std::string(k_placeholder_host) || parsed->port || parsed->pathname() != proper) {
    return std::nullopt;
  }

  auto decoded = percent_decode(proper);
  if (!decoded) return std::nullopt;
  const std::string_view d = *decoded;
  if (!starts_with(d, k_api_prefix) || d.find("//") != std::string_view::npos) return std::nullopt;
  const bool plain = each_code_point(d, [](char32_t c) {
    return !is_control(c) && c != '#' && c != '%' && c != '?' && c != '\\';
  });
  if (!plain) return std::nullopt;
  std::size_t start = 1;  // after the leading "/"
  while (start <= d.size()) {
    const std::size_t end = std::min(d.find('/', start), d.size());
    const std::string_view part = d.substr(start, end - start);
    if (part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return decoded;
}

bool api_path_allowed(std::string_view path) { return allowed_path(path).has_value(); }

std::optional<std::string> parse_method(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  const bool ok = each_code_point(text, [&upper](char32_t c) {
    if (c < 0x80) {
      const char ch = static_cast<char>(c);
      upper.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
      return true;
    }
    auto ascii = ascii_upper_of(c);
    if (!ascii) return false;
    upper.append(*ascii);
    return true;
  });
  if (!ok || upper.empty() || !std::all_of(upper.begin(), upper.end(), is_tchar)) return std::nullopt;
  return upper;
}

std::optional<Permission> api_permission(std::string_view path, std::string_view method) {
  static constexpr std::array<std::string_view, 4> k_power = {"/api/service/stop", "/api/service/restart",
                                                               "/api/power/reboot", "/api/power/shutdown"};
  static constexpr std::array<std::string_view, 3> k_open = {"/api/status", "/api/config", "/api/auth/session"};
  if (std::find(k_power.begin(), k_power.end(), path) != k_power.end()) return Permission::power;
  if (path == k_change_credentials) return Permission::settings;
  if (method != "GET") return Permission::network_manage;
  if (std::find(k_open.begin(), k_open.end(), path) != k_open.end()) return std::nullopt;
  return Permission::network_view;
}

std::optional<std::string> download_file_name(const gateway::Response& answer) {
  auto header = answer.header("Content-Disposition");
  if (!header) return std::nullopt;
  const std::string_view value = *header;
  if (!std::all_of(value.begin(), value.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; })) {
    return std::nullopt;
  }
  constexpr std::string_view k_key = "filename=";
  const std::size_t at = value.find(k_key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = value.substr(at + k_key.size());
  name = name.substr(0, name.find(k_key));
  name = gateway::trim_white_space(name);
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  if (const std::size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) name.remove_prefix(sep + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

void register_proxy_commands(Dispatcher& d) {
  d.add_async("api", api);            // by path and method (api_permission)
  d.add_async("download", download);  // network_view
}

}  // namespace commands
