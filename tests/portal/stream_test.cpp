// The event stream's record reader and record fields.
#include <gtest/gtest.h>

#include "portal/stream.hpp"

namespace {

using portal_events::RecordReader;

// Feeds `bytes` in pieces of `piece` bytes and gives every record taken out.
std::vector<std::string> feed_in_pieces(RecordReader& reader, const std::string& bytes, std::size_t piece) {
  // The reader comes in by reference because it keeps the unfinished rest between feeds and the
  // caller checks that rest afterwards. substr cuts the last piece short when fewer bytes are
  // left.
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    auto taken = reader.feed(std::string_view(bytes).substr(at, piece));
    EXPECT_FALSE(taken.too_large);
    for (auto& r : taken.records) out.push_back(std::move(r));
  }
  return out;
}

TEST(RecordReader, TakesTheSameRecordsHoweverTheBytesAreSplit) {
  const std::string stream =
      "event: portal_order\ndata: {}\n\n"
      "event: portal_member_login\ndata: {\"request_id\":\n data: \"abc-1\"}\n\n"
      ": comment\n\n"
      "event: tail";
  // 1 splits every pair of line feeds that ends a record, and 1000 is more than the whole stream,
  // so it arrives in one feed.
  for (std::size_t piece : {1u, 2u, 3u, 7u, 64u, 1000u}) {
    SCOPED_TRACE(piece);
    RecordReader reader;
    auto records = feed_in_pieces(reader, stream, piece);
    // The record with only a comment counts as one too; event: tail has no blank line after it and
    // stays buffered.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], "event: portal_order\ndata: {}\n\n");
    EXPECT_EQ(portal_events::event_name(records[1]), "portal_member_login");
    EXPECT_EQ(reader.buffered(), std::string("event: tail").size());
  }
}

TEST(RecordReader, OnePieceWithTwoRecordsAndAStartKeepsTheStart) {
  RecordReader reader;
  auto taken = reader.feed("data: 1\n\ndata: 2\n\ndata: 3");
  ASSERT_EQ(taken.records.size(), 2u);
  auto rest = reader.feed("\n\n");
  ASSERT_EQ(rest.records.size(), 1u);
  EXPECT_EQ(portal_events::event_data(rest.records[0]), "3");
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(RecordReader, CrLfLinesNeverEndARecordAndTheLimitCutsTheStream) {
  RecordReader reader;
  // In \r\n\r\n no two line feeds touch, so no record ends and the rest grows by 100 bytes a feed
  // (6 + 90 + 4). The 70000 bound below ends the loop if no cut comes.
  std::string line = "data: " + std::string(90, 'x') + "\r\n\r\n";
  std::size_t fed = 0;
  bool cut = false;
  while (!cut && fed < 70000) {
    auto taken = reader.feed(line);
    fed += line.size();
    EXPECT_TRUE(taken.records.empty());
    cut = taken.too_large;
  }
  EXPECT_TRUE(cut);
  EXPECT_GT(fed, portal_events::k_max_unfinished);
  EXPECT_LE(fed, portal_events::k_max_unfinished + line.size());
}

TEST(RecordReader, ExactlyTheLimitIsKeptOneByteMoreIsNot) {
  RecordReader at_limit;
  EXPECT_FALSE(at_limit.feed(std::string(portal_events::k_max_unfinished, 'a')).too_large);
  EXPECT_TRUE(at_limit.feed("a").too_large);
  RecordReader finished;
  // A complete record larger than the limit is fine: only the unfinished rest counts.
  auto taken = finished.feed(std::string(100000, 'a') + "\n\n");
  EXPECT_FALSE(taken.too_large);
  EXPECT_EQ(taken.records.size(), 1u);
}

TEST(RecordReader, DropsARecordThatIsNotUtf8) {
  RecordReader reader;
  // Neither 0xff nor 0xfe can occur in UTF-8. Only that record is lost; the next one in the same
  // feed is still returned.
  auto taken = reader.feed("data: \xff\xfe\n\ndata: ok\n\n");
  ASSERT_EQ(taken.records.size(), 1u);
  EXPECT_EQ(portal_events::event_data(taken.records[0]), "ok");
}

TEST(RecordFields, NameAndDataFollowTheLineRules) {
  struct Case {
    const char* record;
    std::optional<std::string> name;
    std::optional<std::string> data;
  };
  // The first event line wins, and data lines are trimmed and joined with a line feed. The
  // trimming also takes tabs, the no-break space and the carriage return. Field names are
  // case-sensitive, and data that is blank throughout counts as none.
  const std::vector<Case> cases = {
      {"event: portal_order\ndata: {}\n\n", "portal_order", "{}"},
      {"event: first\nevent: second\n\n", "first", std::nullopt},
      {"event:\tspaced \u00a0\r\ndata:  a \r\ndata: b\r\n\n", "spaced", "a\nb"},
      {"data: {\"request_id\":\ndata: \"abc-1\"}\n\n", std::nullopt, "{\"request_id\":\n\"abc-1\"}"},
      {"data:\ndata:   \n\n", std::nullopt, std::nullopt},
      {"id: 4\nEvent: x\n\n", std::nullopt, std::nullopt},
      {"event: last-line-without-lf", "last-line-without-lf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(portal_events::event_name(c.record), c.name);
    EXPECT_EQ(portal_events::event_data(c.record), c.data);
  }
  // The line feed from the joining falls between two JSON tokens, so the text still parses.
  EXPECT_EQ(portal_events::member_login_request_id("{\"request_id\":\n\"abc-1\"}"), "abc-1");
  EXPECT_EQ(portal_events::member_login_request_id("[\"abc-2\"]"), "abc-2");
  // A second array element or a repeated key is refused, not settled by taking the first or last.
  for (const char* bad : {"{}", "{\"request_id\": 5}", "not json", "[\"a\",\"b\"]", "{\"request_id\":\"a\",\"request_id\":\"b\"}"}) {
    EXPECT_FALSE(portal_events::member_login_request_id(bad)) << bad;
  }
}

TEST(RecordFields, RequestIdRule) {
  EXPECT_TRUE(portal_events::valid_request_id("abc-1"));
  EXPECT_TRUE(portal_events::valid_request_id(std::string(64, 'Z')));
  // Ids are 1 to 64 characters of ASCII letters, digits and hyphens, so 65 letters, an underscore,
  // a space or a slash is refused.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a_b"), std::string("a b"),
                                 std::string("../x"), std::string("\xc3\xa9")}) {
    EXPECT_FALSE(portal_events::valid_request_id(bad)) << bad;
  }
}

}  // namespace
