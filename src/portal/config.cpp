// The portal configuration document.
#include "portal/config.hpp"

#include <charconv>
#include <type_traits>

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

namespace {

// A JSON string as the compact writer gives it: text with nothing to escape goes out as it is; anything else
// (quotes, backslashes, control characters, DEL, non-ASCII, invalid UTF-8) through the writer itself.
void put_string(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte >= 0x7f || ch == '"' || ch == '\\') {
      out += json::dump(SortedJson(std::string(text)));
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

template <class Int>
void put_int(std::string& out, Int value) {
  static_assert(std::is_integral_v<Int>);
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

template <class Int>
void put_opt_int(std::string& out, const std::optional<Int>& value) {
  if (value) {
    put_int(out, *value);
  } else {
    out += "null";
  }
}

// The members of one voucher, in byte order of their names (as PortalTicket::to_value sorts them).
void put_voucher(std::string& out, const records::PortalTicket& v) {
  out += "{\"code_hash\":";
  if (v.code_hash) {
    put_string(out, *v.code_hash);
  } else {
    out += "null";
  }
  out += v.code_login_allowed ? ",\"code_login_allowed\":true" : ",\"code_login_allowed\":false";
  out += ",\"data_mb\":";
  put_opt_int(out, v.data_mb);
  out += ",\"down_kbps\":";
  put_opt_int(out, v.down_kbps);
  out += ",\"duration_minutes\":";
  put_int(out, v.duration_minutes);
  out += ",\"expires_at\":";
  put_opt_int(out, v.expires_at);
  out += ",\"max_devices\":";
  put_int(out, static_cast<unsigned>(v.max_devices));
  out += ",\"ticket_id\":";
  put_string(out, v.ticket_id);
  out += ",\"up_kbps\":";
  put_opt_int(out, v.up_kbps);
  out += ",\"used_at\":";
  put_opt_int(out, v.used_at);
  out += '}';
}

}  // namespace

std::string config_text(const records::Settings& settings, const std::vector<records::PortalTicket>& vouchers,
                        std::uint64_t version, const std::optional<SortedJson>& online_sale) {
  static const std::string languages = json::dump(languages_json(texts()));
  static const std::string strings = json::dump(texts());
  const auto [accent, light] = accent_colours(settings.accent);
  std::string out;
  // About 230 bytes a voucher; one allocation for the lot.
  out.reserve(languages.size() + strings.size() + 512 + vouchers.size() * 240);
  // The document's members in byte order of their names, as build_config's sorted object has them.
  out += "{\"allowlist_macs\":[],\"branding\":{\"accent\":";
  put_string(out, accent);
  out += ",\"accent_light\":";
  put_string(out, light);
  out += ",\"cafe_name\":";
  put_string(out, settings.venue_name);
  out += "},\"code_letters\":";
  put_int(out, static_cast<unsigned>(settings.code_letters));
  out += ",\"default_lang\":";
  put_string(out, default_language(texts(), settings.default_lang));
  out += ",\"languages\":";
  out += languages;
  if (online_sale) {
    out += ",\"online_sale\":";
    out += json::dump(*online_sale);
  }
  out += ",\"strings\":";
  out += strings;
  out += ",\"version\":";
  put_int(out, version);
  out += ",\"vouchers\":[";
  for (std::size_t i = 0; i < vouchers.size(); ++i) {
    if (i > 0) out += ',';
    put_voucher(out, vouchers[i]);
  }
  out += "]}";
  return out;
}

}  // namespace portal
