// The link allow-list and the guide address.
#include "shell/links.hpp"

#include <algorithm>

#include "app/app_state.hpp"
#include "base/url.hpp"

namespace links {

Result<std::string> check(const app::AppContext& ctx, std::string_view link) {
  auto u = url::parse(link);
  if (!u) return fail("link.not_allowed");
  if (u->scheme == "mailto") {
    // The address must match exactly, letter case included. A query is refused because in a mailto
    // link it can add recipients, a subject or a body.
    if (u->pathname() == ctx.support_address && !u->query) return u->href();
    return fail("link.not_allowed");
  }
  if (u->scheme == "https") {
    // Whole host names are compared, so a subdomain passes only when it is listed itself.
    const bool allowed_host =
        u->host && std::find(ctx.link_hosts.begin(), ctx.link_hosts.end(), *u->host) != ctx.link_hosts.end();
    if (u->username.empty() && u->password.empty() && !u->port && allowed_host) return u->href();
  }
  return fail("link.not_allowed");
}

std::string guide_url(std::string_view guide_site, std::string_view language) {
  // Without a separator the search gives npos and substr keeps the whole text: "pt-BR" gives "pt",
  // "de" stays "de".
  std::string code(language.substr(0, language.find_first_of("-_")));
  for (auto& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const bool letters = std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  // all_of holds for an empty code, so the length test is what turns "" or "-x" into "en".
  if (code.size() < 2 || code.size() > 3 || !letters) code = "en";
  return std::string(guide_site) + "/" + code + "/docs/gateway";
}

Status open_in_browser(AppState& app, const std::string& url) { return app.host.open_url(url); }

namespace {

Reply open_link(AppState& app, const Args& args) {
  auto link = args.text("url");
  if (!link) return link.error();
  // The serialised form that passed the check is what gets opened, not the caller's raw text.
  auto normalised = check(app.ctx, *link);
  if (!normalised) return normalised.error();
  if (auto ok = open_in_browser(app, *normalised); !ok) return ok.error();
  return Json(nullptr);
}

Reply gateway_open_guide(AppState& app, const Args& args) {
  auto language = args.text("language");
  if (!language) return language.error();
  // This address skips check: the argument can only supply the two or three letters guide_url lets
  // through.
  if (auto ok = open_in_browser(app, guide_url(app.ctx.guide_site, *language)); !ok) return ok.error();
  return Json(nullptr);
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_sync("open_link", open_link);
  d.add_sync("gateway_open_guide", gateway_open_guide);
}

}  // namespace links
