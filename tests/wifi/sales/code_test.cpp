// Voucher codes: their shape, the absence of bias in the draw, the canonical form and the code hash.
#include "wifi/code.hpp"

#include <array>
#include <map>
#include <regex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A byte source that plays back a fixed list, then reports failure.
code::ByteSource playback(std::vector<unsigned char> bytes) {
  auto pos = std::make_shared<std::size_t>(0);
  auto data = std::make_shared<std::vector<unsigned char>>(std::move(bytes));
  return [pos, data](std::span<unsigned char> out) {
    for (auto& b : out) {
      if (*pos >= data->size()) return false;
      b = (*data)[(*pos)++];
    }
    return true;
  };
}

TEST(VoucherCode, HasTheConfiguredLettersFromTheAlphabetAndSixDigits) {
  const std::vector<std::pair<int, std::size_t>> cases = {{0, 8}, {1, 8}, {2, 8}, {3, 9}, {6, 12}, {7, 12}, {255, 12}};
  const std::regex shape("[ACDEFGHJKMNPQRTUVWXY]+[0-9]{6}");
  for (auto [letters, length] : cases) {
    SCOPED_TRACE(letters);
    for (int i = 0; i < 20; ++i) {
      auto c = code::new_code(static_cast<std::uint8_t>(letters));
      ASSERT_TRUE(c) << c.error().key;
      ASSERT_EQ(c->size(), length);
      EXPECT_TRUE(std::regex_match(*c, shape)) << *c;
    }
  }
}

// Feeds every byte value 0..255 once, in order, into the letter draws (or the digit draws) of successive codes and
// counts what comes out. Rejection keeps 240 values for letters (12 per letter) and 250 for digits (25 per digit);
// a draw taking bytes modulo the range would give the first letters and digits more.
std::map<char, int> count_draws(bool letters) {
  std::map<char, int> counts;
  int next = 0;
  while (next < 256) {
    std::vector<unsigned char> feed;
    if (!letters) feed = {0, 0};  // the two letters, "AA"
    std::size_t accepted = 0;
    const unsigned limit = letters ? 240 : 250;
    const std::size_t want = letters ? 2 : 6;
    while (accepted < want && next < 256) {
      const auto b = static_cast<unsigned char>(next++);
      feed.push_back(b);
      if (b < limit) ++accepted;
    }
    if (accepted < want) break;  // the few values left over cannot make a whole code
    if (letters) feed.insert(feed.end(), 6, 0);
    while (feed.size() % 32 != 0) feed.push_back(0);  // the generator reads 32 bytes at a time
    auto c = code::new_code(2, playback(feed));
    EXPECT_TRUE(c) << c.error().key;
    if (!c) break;
    const std::size_t from = letters ? 0 : 2;
    const std::size_t to = letters ? 2 : c->size();
    for (std::size_t i = from; i < to; ++i) ++counts[(*c)[i]];
  }
  return counts;
}

TEST(VoucherCode, EveryLetterIsEquallyLikely) {
  auto counts = count_draws(true);
  ASSERT_EQ(counts.size(), 20u);
  for (auto [c, n] : counts) EXPECT_EQ(n, 12) << c;
}

TEST(VoucherCode, EveryDigitIsEquallyLikely) {
  // The 250 accepted values 0..249 make 41 whole codes: the values 0..245 come out, the last four are left over,
  // so the digits 0 to 5 are seen 25 times and 6 to 9 24 times. 250..255 are never used.
  auto counts = count_draws(false);
  ASSERT_EQ(counts.size(), 10u);
  for (auto [d, n] : counts) EXPECT_EQ(n, d <= '5' ? 25 : 24) << d;
}

TEST(VoucherCode, SkipsTheBytesThatWouldBiasTheDraw) {
  std::vector<unsigned char> stream;
  for (int b = 240; b < 256; ++b) stream.push_back(static_cast<unsigned char>(b));  // rejected for letters
  stream.push_back(19);   // 'Y'
  stream.push_back(239);  // 239 % 20 = 19: 'Y'
  for (int b = 250; b < 256; ++b) stream.push_back(static_cast<unsigned char>(b));  // rejected for digits
  for (unsigned char d : {0, 9, 10, 249, 123, 7}) stream.push_back(d);
  while (stream.size() % 32 != 0) stream.push_back(0);
  auto c = code::new_code(2, playback(stream));
  ASSERT_TRUE(c) << c.error().key;
  EXPECT_EQ(*c, "YY090937");
}

TEST(VoucherCode, AFailingRandomSourceGivesNoCode) {
  auto c = code::new_code(3, [](std::span<unsigned char>) { return false; });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().key, "code.random_unavailable");
}

TEST(VoucherCode, CodesDifferFromOneAnother) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    auto c = code::new_code(3);
    ASSERT_TRUE(c);
    seen.insert(*c);
  }
  // 8e9 possible codes: 2000 draws collide with a probability far below one in a thousand.
  EXPECT_GE(seen.size(), 1999u);
}

TEST(CodeNormalize, RemovesWhiteSpaceAndHyphensAndUpperCasesAsciiOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ACD123456", "ACD123456"},
      {"acd-123 456", "ACD123456"},
      {" acd\t123\n456 ", "ACD123456"},
      {"acd\xC2\xA0" "123\xE2\x80\xAF" "456", "ACD123456"},    // no-break space, narrow no-break space
      {"a\xE3\x80\x80" "c\xE2\x80\xA8" "d", "ACD"},            // ideographic space, line separator
      {"acd_1.2", "ACD_1.2"},
      {"\xC3\xA4" "bc", "\xC3\xA4" "BC"},                     // ä stays as it is
      {"\xE2\x80\x93", "\xE2\x80\x93"},                        // an en dash is not a hyphen-minus
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(code::normalize(in), out);
  }
}

TEST(CodeHash, IsTheSha256OfTheCanonicalFormInLowerCaseHex) {
  auto hash = [](std::string_view text) { return code::code_hash(text).value(); };
  EXPECT_EQ(hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash("abc"), hash("ABC"));
  EXPECT_EQ(hash("ABC"), "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78");
  EXPECT_EQ(hash("acd-123 456"), hash("ACD123456"));
  EXPECT_NE(hash("ACD_123456"), hash("ACD123456"));
  EXPECT_TRUE(std::regex_match(hash("XYZ000001"), std::regex("[0-9a-f]{64}")));
}

TEST(CodeHash, AFailedDigestIsAnErrorNotAnEmptyHash) {
  std::string seen;
  auto r = code::code_hash("acd-123 456", [&](std::string_view bytes, std::span<unsigned char, 32>) {
    seen = std::string(bytes);
    return false;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "code.hash_failed");
  EXPECT_EQ(seen, "ACD123456");  // the digest was asked for the canonical form
}

#ifdef LUMIVANE_TEST_HOOKS
TEST(VoucherCode, ASeedMakesTheCodesRepeatableUntilItIsCleared) {
  code::seed_for_tests(42);
  std::vector<std::string> first;
  for (int i = 0; i < 5; ++i) first.push_back(*code::new_code(3));
  code::seed_for_tests(42);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*code::new_code(3), first[static_cast<std::size_t>(i)]);
  code::seed_for_tests(43);
  EXPECT_NE(*code::new_code(3), first[0]);
  code::seed_for_tests(std::nullopt);
}
#endif

}  // namespace
