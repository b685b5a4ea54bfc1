// The portal configuration that a push sends to the gateway: the vouchers, the branding, the guest-portal texts
// and languages, and the online-sale offer when there is one. Every object is a generic value written with its
// members in ascending byte order of their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "records/catalogue.hpp"
#include "records/tickets.hpp"

namespace portal {

// The "accent" and "accent_light" colours of an accent name (exact match; anything unknown is cyan).
std::pair<std::string_view, std::string_view> accent_colours(std::string_view accent);

// One {"code", "name"} per language of the table, in the table's order.
SortedJson languages_json(const SortedJson& table);

// `default_lang` when the table has exactly that code, else "en".
std::string default_language(const SortedJson& table, const std::string& wanted);

// The body of a push.
SortedJson build_config(const records::Settings& settings, const std::vector<records::PortalTicket>& vouchers,
                        std::uint64_t version, const std::optional<SortedJson>& online_sale);
// The same body as compact JSON text, byte for byte what json::dump(build_config(...)) gives, written straight
// into one string: a push carries every sold voucher, and the generic document costs many times what reading
// the vouchers does. The languages and texts, which never change, are written once per run.
std::string config_text(const records::Settings& settings, const std::vector<records::PortalTicket>& vouchers,
                        std::uint64_t version, const std::optional<SortedJson>& online_sale);

}  // namespace portal
