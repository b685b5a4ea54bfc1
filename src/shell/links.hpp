// Opening outside links: `open_link` admits only the maker's web hosts and the support address from the build
// settings; `gateway_open_guide` opens the gateway set-up guide in the user's language. Both hand the link to
// the desktop's handler and do not wait for it.
#pragma once

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "base/result.hpp"

struct AppState;
class Dispatcher;

namespace links {

// The link's normalised form (the URL parser's serialisation) when it is an https link to an allowed host,
// without user name, password or port, or a mailto link to the support address without a query; otherwise
// "link.not_allowed".
Result<std::string> check(const app::AppContext& ctx, std::string_view link);

// The guide's address: the guide site, "/", the language code, "/docs/gateway". The code is the part of
// `language` before its first "-" or "_", in lower case, when that is two or three letters a-z; else "en".
std::string guide_url(std::string_view guide_site, std::string_view language);

// Hands a URL to the desktop's handler through the host, without waiting; the system's error text when it
// cannot be started. For every area that opens a page in the browser.
Status open_in_browser(AppState& app, const std::string& url);

// open_link and gateway_open_guide: synchronous, no guard.
void register_commands(Dispatcher& d);

}  // namespace links
