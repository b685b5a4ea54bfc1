// The cloud account's records: the stored and sent form of the session, and the token.
#include <gtest/gtest.h>

#include "records/account.hpp"

namespace {

using records::Session;
using records::Token;

// The text is compared whole, so a reordered member or a null left out fails the test even though
// the JSON would mean the same.
TEST(SessionRecord, IsWrittenWithAllSixMembersInOrderAbsentOnesAsNull) {
  EXPECT_EQ(json::dump(Session{}.to_json()),
            R"({"signed_in":false,"lost":false,"email":null,"name":null,"last_sync_at":null,"last_error":null})");
  Session s;
  s.signed_in = true;
  s.email = "a@b.c";
  s.last_sync_at = 1700000000;
  EXPECT_EQ(json::dump(s.to_json()),
            R"({"signed_in":true,"lost":false,"email":"a@b.c","name":null,"last_sync_at":1700000000,"last_error":null})");
}

// A missing member and an explicit null both give the default, and unknown members are ignored. A
// wrong type makes the whole text unreadable, not just that member: 1.5 is no whole second, so
// last_sync_at refuses it.
TEST(SessionRecord, ReadsStoredTextsWithDefaultsAndRefusesWrongTypesAndRepeats) {
  struct Case {
    std::string text;
    std::optional<Session> expected;  // none: unreadable
  };
  Session signed_in;
  signed_in.signed_in = true;
  signed_in.email = "x";
  Session full = signed_in;
  full.lost = true;
  full.name = "N";
  full.last_sync_at = 5;
  full.last_error = "offline";
  const std::vector<Case> cases = {
      {"{}", Session{}},
      {R"({"signed_in": true, "email": "x", "extra": 1})", signed_in},
      {R"({"signed_in":true,"lost":true,"email":"x","name":"N","last_sync_at":5,"last_error":"offline"})", full},
      {R"({"email": null, "name": null})", Session{}},
      {R"({"signed_in": "yes"})", std::nullopt},
      {R"({"email": 3})", std::nullopt},
      {R"({"last_sync_at": 1.5})", std::nullopt},
      {R"({"signed_in": true, "signed_in": false})", std::nullopt},
      {R"([true, false])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Session::from_text(c.text);
    // Compares readability first, as an assertion, so that the values are looked at only when both
    // sides have one. The error key is printed if a text was refused unexpectedly.
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << (r ? "" : r.error().key);
    if (r) {
      EXPECT_EQ(*r, *c.expected);
    }
  }
}

// Unlike the session, the token has no defaults: a missing expires_at is an error that names the
// field, and "9" as a string is not a number. The array form goes by position, token then expiry,
// so ["t"] is too short.
TEST(TokenRecord, NeedsBothMembersAndReadsTheArrayForm) {
  EXPECT_EQ(json::dump(Token{"t", 9}.to_json()), R"({"token":"t","expires_at":9})");
  EXPECT_EQ(*Token::from_text(R"({"token":"t","expires_at":9,"more":1})"), (Token{"t", 9}));
  EXPECT_EQ(*Token::from_text(R"(["t", 9])"), (Token{"t", 9}));
  EXPECT_EQ(Token::from_text(R"({"token":"t"})").error().key, "missing field `expires_at`");
  EXPECT_FALSE(Token::from_text(R"({"token":"t","expires_at":"9"})"));
  EXPECT_FALSE(Token::from_text(R"(["t"])"));
}

}  // namespace
