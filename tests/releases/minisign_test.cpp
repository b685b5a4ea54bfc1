/*
 * Checks `verify_signature` against signatures made by the real minisign program: a good one, a
 * table of refused ones, and variants of the file's line structure. Two key pairs are made once
 * for the suite. The start of the error text tells a failed verification from a signature or
 * public key that cannot be decoded.
 */
#include <gtest/gtest.h>

#include "releases/minisign.hpp"
#include "release_support.hpp"

namespace {

using testing_support::MinisignKey;

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key = new MinisignKey();
    other = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
  }
  static MinisignKey* key;
  static MinisignKey* other;
  const std::string data = "{\"version\":\"1.4.2\"}";
};
MinisignKey* Minisign::key = nullptr;
MinisignKey* Minisign::other = nullptr;

TEST_F(Minisign, APreHashedSignatureByTheKeyVerifies) {
  EXPECT_TRUE(releases::verify_signature(data, key->sign(data), key->public_key()));
}

TEST_F(Minisign, EveryOtherSignatureIsRefusedWithItsKindOfFailure) {
  const std::string good = key->sign(data);
  std::string changed_data = data;
  // Flips the lowest bit of the `e` in `version`, which turns it into `d`. The length stays the
  // same, so the content alone gives the change away.
  changed_data[3] ^= 1;
  // The trusted comment is covered by the global signature.
  std::string changed_comment = good;
  // `sign` puts this text in the trusted comment. If it were not found, `replace` would throw
  // instead of leaving the signature unchanged.
  changed_comment.replace(changed_comment.find("gateway release"), 7, "GATEWAY");
  struct Case {
    const char* name;
    std::string data;
    std::string sig;
    std::string key;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"one byte changed", changed_data, good, key->public_key(), "update-verify: signature invalid: "},
      {"another key", data, other->sign(data), key->public_key(), "update-verify: signature invalid: "},
      {"legacy signature", data, key->sign(data, true), key->public_key(), "update-verify: signature invalid: "},
      {"trusted comment changed", data, changed_comment, key->public_key(), "update-verify: signature invalid: "},
      {"not a signature file", data, "hello", key->public_key(), "update-verify: cannot decode signature: "},
      {"empty", data, "", key->public_key(), "update-verify: cannot decode signature: "},
      {"bad public key", data, good, "RWQ!!", "update-verify: bad embedded public key: "},
      {"public key too short", data, good, "RWQf6LRCGA9i53ml", "update-verify: bad embedded public key: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = releases::verify_signature(c.data, c.sig, c.key);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match just at the start, so 0 means that the error
    // begins with the prefix. The detail after it may vary.
    EXPECT_EQ(r.error().key.rfind(c.prefix, 0), 0u) << r.error().key;
  }
}

TEST_F(Minisign, ASignatureLineWithGarbageAfterItIsRefused) {
  std::string sig = key->sign(data);
  EXPECT_FALSE(releases::verify_signature(data, sig + "more\n", key->public_key()));
  // Windows line ends are still the same file.
  std::string crlf;
  // Puts a carriage return before each newline and changes nothing else.
  for (char c : sig) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_TRUE(releases::verify_signature(data, crlf, key->public_key()));
}

}  // namespace
