// The portal configuration document.
#include "portal/config.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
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

// The writers below serve both outputs: a std::string (config_text) and a MappedBuffer (the push's body).

// A JSON string as the compact writer gives it: text with nothing to escape goes out as it is; anything else
// (quotes, backslashes, control characters, DEL, non-ASCII, invalid UTF-8) through the writer itself.
template <class Out>
void put_string(Out& out, std::string_view text) {
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte >= 0x7f || ch == '"' || ch == '\\') {
      out += std::string_view(json::dump(SortedJson(std::string(text))));
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

template <class Out, class Int>
void put_int(Out& out, Int value) {
  static_assert(std::is_integral_v<Int>);
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

template <class Out, class Int>
void put_opt_int(Out& out, const std::optional<Int>& value) {
  if (value) {
    put_int(out, *value);
  } else {
    out += std::string_view("null");
  }
}

// The members of one voucher, in byte order of their names (as PortalTicket::to_value sorts them).
template <class Out>
void put_voucher(Out& out, const records::PortalTicket& v) {
  out += std::string_view("{\"code_hash\":");
  if (v.code_hash) {
    put_string(out, *v.code_hash);
  } else {
    out += std::string_view("null");
  }
  out += std::string_view(v.code_login_allowed ? ",\"code_login_allowed\":true" : ",\"code_login_allowed\":false");
  out += std::string_view(",\"data_mb\":");
  put_opt_int(out, v.data_mb);
  out += std::string_view(",\"down_kbps\":");
  put_opt_int(out, v.down_kbps);
  out += std::string_view(",\"duration_minutes\":");
  put_int(out, v.duration_minutes);
  out += std::string_view(",\"expires_at\":");
  put_opt_int(out, v.expires_at);
  out += std::string_view(",\"max_devices\":");
  put_int(out, static_cast<unsigned>(v.max_devices));
  out += std::string_view(",\"ticket_id\":");
  put_string(out, v.ticket_id);
  out += std::string_view(",\"up_kbps\":");
  put_opt_int(out, v.up_kbps);
  out += std::string_view(",\"used_at\":");
  put_opt_int(out, v.used_at);
  out += '}';
}

// The languages and the texts as compact JSON, written once per run.
const std::string& languages_text() {
  static const std::string text = json::dump(languages_json(texts()));
  return text;
}
const std::string& strings_text() {
  static const std::string text = json::dump(texts());
  return text;
}

// What comes before the first voucher and after the last, outside the vouchers themselves.
std::size_t frame_size(const std::optional<SortedJson>& online_sale) {
  return languages_text().size() + strings_text().size() + 512 + (online_sale ? 4096 : 0);
}
// About 230 bytes a voucher.
constexpr std::size_t k_voucher_size = 240;

// The document's members up to the voucher list, in byte order of their names, as build_config's sorted object
// has them; the list follows, then "]}".
template <class Out>
void put_head(Out& out, const records::Settings& settings, std::uint64_t version,
              const std::optional<SortedJson>& online_sale) {
  const auto [accent, light] = accent_colours(settings.accent);
  out += std::string_view("{\"allowlist_macs\":[],\"branding\":{\"accent\":");
  put_string(out, accent);
  out += std::string_view(",\"accent_light\":");
  put_string(out, light);
  out += std::string_view(",\"cafe_name\":");
  put_string(out, settings.venue_name);
  out += std::string_view("},\"code_letters\":");
  put_int(out, static_cast<unsigned>(settings.code_letters));
  out += std::string_view(",\"default_lang\":");
  put_string(out, default_language(texts(), settings.default_lang));
  out += std::string_view(",\"languages\":");
  out += std::string_view(languages_text());
  if (online_sale) {
    out += std::string_view(",\"online_sale\":");
    out += std::string_view(json::dump(*online_sale));
  }
  out += std::string_view(",\"strings\":");
  out += std::string_view(strings_text());
  out += std::string_view(",\"version\":");
  put_int(out, version);
  out += std::string_view(",\"vouchers\":[");
}

// One packed row: its numbers and the sizes of its two texts, then the id's bytes, then the code's.
struct PackedRow {
  std::int64_t duration_minutes;
  std::int64_t data_mb;
  std::int64_t max_devices;
  std::int64_t down_kbps;
  std::int64_t up_kbps;
  std::int64_t expires_at;
  std::int64_t used_at;
  std::uint32_t id_size;
  std::uint32_t code_size;
  std::uint8_t present;  // which of the optional numbers are there, one bit each
  bool member_sale;
};

enum : std::uint8_t { k_data_mb = 1, k_down = 2, k_up = 4, k_expires = 8, k_used = 16 };

std::int64_t pack_opt(const std::optional<std::int64_t>& v, std::uint8_t bit, std::uint8_t& present) {
  if (!v) return 0;
  present |= bit;
  return *v;
}

std::optional<std::int64_t> unpack_opt(std::int64_t v, std::uint8_t bit, std::uint8_t present) {
  if ((present & bit) == 0) return std::nullopt;
  return v;
}

}  // namespace

std::string config_text(const records::Settings& settings, const std::vector<records::PortalTicket>& vouchers,
                        std::uint64_t version, const std::optional<SortedJson>& online_sale) {
  std::string out;
  // One allocation for the lot.
  out.reserve(frame_size(online_sale) + vouchers.size() * k_voucher_size);
  put_head(out, settings, version, online_sale);
  for (std::size_t i = 0; i < vouchers.size(); ++i) {
    if (i > 0) out += ',';
    put_voucher(out, vouchers[i]);
  }
  out += "]}";
  return out;
}

Status SoldRows::add(const db::PortalRowView& row) {
  // The store's texts are far shorter (SQLite's own limit is a billion bytes); this keeps the sizes honest.
  if (row.id.size() > UINT32_MAX || row.code.size() > UINT32_MAX) return fail("voucher text too long");
  PackedRow p{};
  p.duration_minutes = row.duration_minutes;
  p.data_mb = pack_opt(row.data_mb, k_data_mb, p.present);
  p.max_devices = row.max_devices;
  p.down_kbps = pack_opt(row.down_kbps, k_down, p.present);
  p.up_kbps = pack_opt(row.up_kbps, k_up, p.present);
  p.expires_at = pack_opt(row.expires_at, k_expires, p.present);
  p.used_at = pack_opt(row.used_at, k_used, p.present);
  p.id_size = static_cast<std::uint32_t>(row.id.size());
  p.code_size = static_cast<std::uint32_t>(row.code.size());
  p.member_sale = row.member_sale;
  packed_.append(reinterpret_cast<const char*>(&p), sizeof p);
  packed_ += row.id;
  packed_ += row.code;
  ++count_;
  return {};
}

std::size_t SoldRows::unpack(std::size_t at, db::PortalRowView& row) const {
  PackedRow p;
  std::memcpy(&p, packed_.data() + at, sizeof p);
  at += sizeof p;
  row.duration_minutes = p.duration_minutes;
  row.data_mb = unpack_opt(p.data_mb, k_data_mb, p.present);
  row.max_devices = p.max_devices;
  row.down_kbps = unpack_opt(p.down_kbps, k_down, p.present);
  row.up_kbps = unpack_opt(p.up_kbps, k_up, p.present);
  row.expires_at = unpack_opt(p.expires_at, k_expires, p.present);
  row.used_at = unpack_opt(p.used_at, k_used, p.present);
  row.member_sale = p.member_sale;
  row.id = std::string_view(packed_.data() + at, p.id_size);
  at += p.id_size;
  row.code = std::string_view(packed_.data() + at, p.code_size);
  at += p.code_size;
  return at;
}

Result<MappedBuffer> body_of(const records::Settings& settings, const SoldRows& sold, std::uint64_t version,
                             const std::optional<SortedJson>& online_sale) {
  MappedBuffer out;
  out.reserve(frame_size(online_sale) + sold.size() * k_voucher_size);
  put_head(out, settings, version, online_sale);
  bool first = true;
  auto written = sold.each([&](const db::PortalRowView& row) -> Status {
    // The voucher as the gateway's record has it, through the same conversion as every other reader's.
    auto voucher = db::portal_ticket_of(row);
    if (!voucher) return voucher.error();
    if (!first) out += ',';
    first = false;
    put_voucher(out, *voucher);
    return {};
  });
  if (!written) return written.error();
  out += std::string_view("]}");
  return out;
}

}  // namespace portal
