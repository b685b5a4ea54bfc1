// The UTF-8 check over texts of every length, with the first fault before, across and after the runs of plain
// ASCII that are checked eight bytes at a time.
#include "base/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Utf8Valid, FindsAFaultWhereverItStandsAndAcceptsEveryWellFormedText) {
  const std::string bad[] = {"\xC3\x28", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
  const std::string good[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
  for (std::size_t before = 0; before <= 17; ++before) {
    for (std::size_t after : {0, 1, 7, 8, 9}) {
      const std::string head(before, 'a');
      const std::string tail(after, 'z');
      for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << before << " ASCII bytes, a fault, " << after << " more");
        EXPECT_FALSE(utf8::valid(head + b + tail));
      }
      for (const auto& g : good) {
        SCOPED_TRACE(testing::Message() << before << " ASCII bytes, a sequence, " << after << " more");
        EXPECT_TRUE(utf8::valid(head + g + tail));
      }
    }
  }
  EXPECT_TRUE(utf8::valid(""));
  EXPECT_TRUE(utf8::valid(std::string(64, 'x')));
  // A sequence cut off by the end of the text, after a long ASCII run.
  EXPECT_FALSE(utf8::valid(std::string(16, 'x') + "\xF0\x9F\x98"));
}

}  // namespace
