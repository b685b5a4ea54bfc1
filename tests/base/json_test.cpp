/*
 * Checks JSON text on its way in and out: parsing yields a value or an error, the read functions
 * narrow a value to one type, and records::Args does the same for a command's named arguments. A
 * failure is told by the text in error().key, so changing a message breaks these cases. The cases
 * share no state.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "records/args.hpp"

namespace {

TEST(JsonParse, RefusesAMemberGivenTwiceAtAnyDepth) {
  EXPECT_FALSE(json::parse(R"({"a":1,"a":2})"));
  auto nested = json::parse(R"({"x":{"b":1,"b":1}})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().key, "duplicate field `b`");
  // A name may recur in different objects: `a` stands inside its own value and once in each array
  // element.
  EXPECT_TRUE(json::parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
}

TEST(JsonParse, RefusesTrailingTextButAllowsWhiteSpace) {
  EXPECT_FALSE(json::parse(R"({"a":1} x)"));
  EXPECT_TRUE(json::parse(" {\"a\":1} \n"));
}

TEST(JsonDump, WritesCompactTextInInsertionOrderWithMinimalEscapes) {
  Json j = Json::object();
  j["zeta"] = "a/b\x01\"\\\t é";
  j["alpha"] = nullptr;
  EXPECT_EQ(json::dump(j), "{\"zeta\":\"a/b\\u0001\\\"\\\\\\t é\",\"alpha\":null}");
}

struct IntCase {
  const char* text;
  bool ok;
};

TEST(JsonReaders, SignedIntegersRefuseFractionsExponentsStringsAndOverflow) {
  const IntCase cases[] = {{"0", true},       {"-9223372036854775808", true}, {"9223372036854775807", true},
                           {"9223372036854775808", false}, {"1500.0", false}, {"1e3", false},
                           {"\"15\"", false}, {"true", false},               {"null", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    // Each text parses, even the one past INT64_MAX, so a refusal comes from read_i64.
    ASSERT_TRUE(v);
    EXPECT_EQ(static_cast<bool>(json::read_i64(*v)), c.ok);
  }
}

TEST(JsonReaders, SmallUnsignedIntegersKeepTheirRange) {
  EXPECT_TRUE(json::read_u8(Json(0)));
  EXPECT_TRUE(json::read_u8(Json(255)));
  EXPECT_FALSE(json::read_u8(Json(256)));
  EXPECT_FALSE(json::read_u8(Json(-1)));
  // 4294967296 is 2^32, one more than 32 bits hold.
  EXPECT_FALSE(json::read_u32(Json(4294967296ULL)));
}

TEST(JsonReaders, EnumerationWordsMatchExactlyAndAcceptTheObjectForm) {
  static constexpr std::string_view words[] = {"mm58", "mm80"};
  EXPECT_EQ(*json::read_word(Json("mm80"), words), "mm80");
  auto obj = json::parse(R"({"mm80":null})");
  EXPECT_EQ(*json::read_word(*obj, words), "mm80");
  auto bad = json::read_word(Json("MM80"), words);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key, "unknown variant `MM80`, expected one of `mm58` or `mm80`");
}

TEST(CommandArgs, ComplaintsNameTheKeyAndTheCommand) {
  records::Args args("wifi_ticket_sell", *json::parse(R"({"id":5})"));
  auto id = args.text("id");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().key, "invalid args `id` for command `wifi_ticket_sell`: invalid type: integer `5`, expected a string");
  auto method = args.text("paymentMethod");
  ASSERT_FALSE(method);
  EXPECT_NE(method.error().key.find("missing required key paymentMethod"), std::string::npos);
}

TEST(CommandArgs, OptionalValuesReadNullAndAbsentAlike) {
  records::Args args("x_cmd", *json::parse(R"({"a":null})"));
  // The arrow passes through the result to the optional inside it.
  EXPECT_FALSE(args.opt_text("a")->has_value());
  EXPECT_FALSE(args.opt_text("b")->has_value());
  EXPECT_FALSE(args.opt_i64("a")->has_value());
  EXPECT_FALSE(args.opt_boolean("a")->has_value());
}

}  // namespace
