// The built-in guest-portal text table.
#include "portal/texts.hpp"

#include <array>
#include <utility>

namespace portal {

// Generated at build time from guest_texts.json.
extern const char k_guest_texts[];
// Needed because the array above is declared without a bound, so sizeof cannot give its length
// here.
extern const std::size_t k_guest_texts_size;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 26> k_names = {{
    {"ar", "العربية"},
    {"az", "Azərbaycanca"},
    {"de", "Deutsch"},
    {"el", "Ελληνικά"},
    {"en", "English"},
    {"es", "Español"},
    {"fa", "فارسی"},
    {"fr", "Français"},
    {"hi", "हिन्दी"},
    {"id", "Bahasa Indonesia"},
    {"it", "Italiano"},
    {"ja", "日本語"},
    {"ko", "한국어"},
    {"mk", "Македонски"},
    {"ms", "Bahasa Melayu"},
    {"pl", "Polski"},
    {"pt", "Português"},
    {"ro", "Română"},
    {"ru", "Русский"},
    {"th", "ไทย"},
    {"tl", "Filipino"},
    {"tr", "Türkçe"},
    {"uk", "Українська"},
    {"ur", "اردو"},
    {"vi", "Tiếng Việt"},
    {"zh", "中文"},
}};

// A document that fails to parse, or whose root is not an object, gives an empty object, so
// texts() has no error to report and its callers see a table without languages.
SortedJson parse_table() {
  auto parsed = json::parse(texts_document());
  if (!parsed || !parsed->is_object()) return SortedJson::object();
  return SortedJson(*parsed);
}

}  // namespace

std::string_view texts_document() { return {k_guest_texts, k_guest_texts_size}; }

const SortedJson& texts() {
  // A function-local static: initialised once, safely across threads.
  static const SortedJson table = parse_table();
  return table;
}

// Compares bytes exactly, so "de" gives "Deutsch" while "DE" comes back as "DE". In that fallback
// the view still points into the caller's storage and must not outlive it.
std::string_view language_name(std::string_view code) {
  for (const auto& [c, name] : k_names) {
    if (c == code) return name;
  }
  return code;
}

}  // namespace portal
