// The built-in guest-portal texts: every language complete, placeholders kept, really translated.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "portal/texts.hpp"

namespace {

// The first test compares this list as a whole with the keys in the table's own order, so a new
// language must go in at its sorted place, not at the end.
const std::vector<std::string> k_codes = {"ar", "az", "de", "el", "en", "es", "fa", "fr", "hi", "id", "it", "ja", "ko",
                                          "mk", "ms", "pl", "pt", "ro", "ru", "th", "tl", "tr", "uk", "ur", "vi", "zh"};
// Texts under these keys must use the plural form in every language; the others are only checked
// for matching arguments.
const std::set<std::string> k_plural_keys = {"error.deviceLimit", "buy.minutes", "buy.hours", "buy.days",
                                             "buy.devices"};

// The names of the arguments a text gives the portal to fill in: "{seconds}" and "{count, plural, ...}".
std::set<std::string> arguments(const std::string& text) {
  std::set<std::string> out;
  // A name counts only if letters follow the brace directly and a comma or closing brace comes
  // next. "{count, plural, one {# minute} other {# minutes}}" therefore gives just "count",
  // because its branches start with "#". A branch holding a single bare word, such as "{day}",
  // would be taken for an argument.
  static const std::regex arg(R"(\{([A-Za-z]+)[,}])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), arg); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1].str());
  }
  // Being a set, the result ignores order and repeats, so a translation may move a placeholder
  // within the sentence.
  return out;
}

TEST(GuestTexts, TheDocumentParsesStrictlyIntoTwentySixLanguagesInByteOrder) {
  ASSERT_TRUE(json::parse(portal::texts_document())) << "the built-in document must parse without duplicates";
  const auto& table = portal::texts();
  std::vector<std::string> codes;
  for (auto it = table.begin(); it != table.end(); ++it) codes.push_back(it.key());
  EXPECT_EQ(codes, k_codes);
}

TEST(GuestTexts, EveryLanguageHasExactlyEnglishsKeysWithNonEmptyTextsAndTheSamePlaceholders) {
  const auto& table = portal::texts();
  const auto& en = table.at("en");
  // The number is fixed here and for each language below, so adding or removing a text means
  // changing both.
  ASSERT_EQ(en.size(), 64u);
  for (const auto& code : k_codes) {
    const auto& lang = table.at(code);
    ASSERT_TRUE(lang.is_object()) << code;
    // Equal size together with the lookup of every English key below rules out extra keys as well
    // as absent ones.
    EXPECT_EQ(lang.size(), 64u) << code;
    for (auto it = en.begin(); it != en.end(); ++it) {
      ASSERT_TRUE(lang.contains(it.key())) << code << " lacks " << it.key();
      const auto& text = lang.at(it.key());
      ASSERT_TRUE(text.is_string()) << code << " " << it.key();
      const std::string t = text.get<std::string>();
      // A text made only of spaces, tabs or newlines counts as empty.
      EXPECT_FALSE(t.find_first_not_of(" \t\n") == std::string::npos) << code << " " << it.key() << " is empty";
      EXPECT_EQ(arguments(t), arguments(it.value().get<std::string>())) << code << " " << it.key() << ": " << t;
      if (k_plural_keys.count(it.key()) > 0) {
        EXPECT_NE(t.find(", plural,"), std::string::npos) << code << " " << it.key();
        // Only the "other" branch is required, since languages differ in which further plural
        // branches they need.
        EXPECT_NE(t.find("other {"), std::string::npos) << code << " " << it.key();
        EXPECT_NE(t.find('#'), std::string::npos) << code << " " << it.key();
      }
    }
  }
}

TEST(GuestTexts, TheSamplesReadAsGivenAndOtherLanguagesAreTranslationsNotCopies) {
  const auto& table = portal::texts();
  EXPECT_EQ(table.at("en").at("title"), "Connect to Wi-Fi");
  EXPECT_EQ(table.at("en").at("error.rateLimited"), "Too many tries. Try again in {seconds} seconds.");
  EXPECT_EQ(table.at("en").at("buy.minutes"), "{count, plural, one {# minute} other {# minutes}}");
  const auto& en = table.at("en");
  for (const auto& code : k_codes) {
    if (code == "en") continue;
    // The comparison is exact, so a single changed character already counts as different. Seven
    // equal texts still pass and the eighth fails.
    int same = 0;
    for (auto it = en.begin(); it != en.end(); ++it) {
      if (table.at(code).at(it.key()) == it.value()) ++same;
    }
    // A few words are the same in some languages ("Password" in Filipino); most texts must differ.
    EXPECT_LT(same, 8) << code << " copies English in " << same << " texts";
  }
}

TEST(GuestTexts, LanguageNamesAreNativeAndUnknownCodesNameThemselves) {
  EXPECT_EQ(portal::language_name("de"), "Deutsch");
  EXPECT_EQ(portal::language_name("tr"), "Türkçe");
  EXPECT_EQ(portal::language_name("zh"), "中文");
  EXPECT_EQ(portal::language_name("xx"), "xx");
}

}  // namespace
