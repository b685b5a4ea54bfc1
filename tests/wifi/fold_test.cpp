// Folding member user names for matching, and trimming Unicode white space.
#include "wifi/members.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

// One row of the folding table. Both strings are UTF-8 bytes in a std::string, not a char pointer,
// so the row with an embedded NUL keeps its full length of 3.
struct FoldCase {
  const char* what;
  std::string input;
  std::string folded;
};

TEST(FoldUsername, MapsEachCharacterToItsDefaultLowerCase) {
  // Literals such as "A\xFF" "B" are split because a hex escape takes in every hex digit that
  // follows it, so the B would become part of the escape.
  const FoldCase cases[] = {
      {"ASCII capitals", "ADMIN", "admin"},
      {"mixed case", "Admin", "admin"},
      {"already small", "admin", "admin"},
      {"dotted capital I loses its dot", "\u0130STANBUL", "istanbul"},
      {"dotless small i becomes i", "\u0131stanbul", "istanbul"},
      {"a typed combining dot above is dropped", "i\u0307stanbul", "istanbul"},
      {"cedilla is kept", "\u00C7ET\u0130N", "\u00E7etin"},
      {"capital sigma at the end is not the final form", "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3",
       "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C3"},
      {"lower case, not case folding: sharp s stays", "STRA\u00DFE", "stra\u00DFe"},
      {"Cyrillic", "\u041E\u041B\u042F", "\u043E\u043B\u044F"},
      {"outside the basic plane", "\U00010400", "\U00010428"},
      {"blanks are kept", "  Bob\u00A0", "  bob\u00A0"},
      {"empty", "", ""},
      {"an embedded NUL passes through", std::string("a\0B", 3), std::string("a\0b", 3)},
      {"an ill-formed byte becomes U+FFFD", "A\xFF" "B", "a\uFFFD" "b"},
      {"a cut-off sequence at the end becomes U+FFFD", "AB\xC3", "ab\uFFFD"},
      {"an encoded surrogate becomes U+FFFD per ill-formed part", "X\xED\xA0\x80", "x\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. The check below is non-fatal, so one bad row does not
    // hide the rest.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(members::fold_username(c.input), c.folded);
  }
}

TEST(FoldUsername, TurkishAndAsciiSpellingsOfANameMatch) {
  const std::string ascii = members::fold_username("IPEK ISIK");
  EXPECT_EQ(members::fold_username("\u0130PEK I\u015EIK"), members::fold_username("ipek i\u015F\u0131k"));
  EXPECT_EQ(members::fold_username("\u0130PEK"), members::fold_username("IPEK"));
  EXPECT_EQ(members::fold_username("\u0131pek"), members::fold_username("ipek"));
  EXPECT_EQ(ascii, "ipek isik");
  // The s with cedilla keeps the names apart from the plain spelling.
  EXPECT_NE(members::fold_username("I\u015EIK"), members::fold_username("ISIK"));
}

struct TrimCase {
  const char* what;
  std::string input;
  std::string trimmed;
};

// Trimming cuts at the two ends and changes nothing between them. Unlike folding, it leaves
// ill-formed bytes alone instead of replacing them with U+FFFD, so the expected strings hold the
// raw bytes.
TEST(TrimUnicode, RemovesWhiteSpaceAtBothEndsOnly) {
  const TrimCase cases[] = {
      {"ASCII blanks", "  bob \t", "bob"},
      {"no-break, ideographic and em spaces, line breaks", "\u00A0\u3000bob\u2003\r\n\u2028", "bob"},
      {"next line U+0085", "\u0085bob\u0085", "bob"},
      {"inner blanks stay", " b o\u00A0b ", "b o\u00A0b"},
      {"zero-width space is not white space", "\u200Bbob\u200B", "\u200Bbob\u200B"},
      {"only blanks", " \u3000\n", ""},
      {"empty", "", ""},
      {"ill-formed bytes are not white space and stay as they are", " \xFF" "bob\xC3 ", "\xFF" "bob\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(members::trim_unicode(c.input), c.trimmed);
  }
}

}  // namespace
