// The portal configuration document.
#include "portal/config.hpp"

#include "portal/texts.hpp"

namespace portal {

std::pair<std::string_view, std::string_view> accent_colours(std::string_view accent) {
  if (accent == "emerald") return {"#34d399", "#059669"};
  if (accent == "crimson") return {"#fb7185", "#e11d48"};
  return {"#00e5ff", "#0891b2"};
}

SortedJson languages_json(const SortedJson& table) {
  SortedJson out = SortedJson::array();
  for (auto it = table.begin(); it != table.end(); ++it) {
    SortedJson lang = SortedJson::object();
    lang["code"] = it.key();
    lang["name"] = std::string(language_name(it.key()));
    out.push_back(std::move(lang));
  }
  return out;
}

std::string default_language(const SortedJson& table, const std::string& wanted) {
  return table.contains(wanted) ? wanted : std::string("en");
}

SortedJson build_config(const records::Settings& settings, const std::vector<records::PortalTicket>& vouchers,
                        std::uint64_t version, const std::optional<SortedJson>& online_sale) {
  const SortedJson& table = texts();
  SortedJson doc = SortedJson::object();
  doc["version"] = version;
  SortedJson list = SortedJson::array();
  for (const auto& v : vouchers) list.push_back(v.to_value());
  doc["vouchers"] = std::move(list);
  doc["allowlist_macs"] = SortedJson::array();
  const auto [accent, light] = accent_colours(settings.accent);
  SortedJson branding = SortedJson::object();
  branding["cafe_name"] = settings.venue_name;
  branding["accent"] = std::string(accent);
  branding["accent_light"] = std::string(light);
  doc["branding"] = std::move(branding);
  doc["languages"] = languages_json(table);
  doc["strings"] = table;
  doc["default_lang"] = default_language(table, settings.default_lang);
  doc["code_letters"] = settings.code_letters;
  if (online_sale) doc["online_sale"] = *online_sale;
  return doc;
}

}  // namespace portal
