// Live sessions: host names from the leases, the voucher join, the order and the flat writer.
#include <gtest/gtest.h>

#include "portal/sessions.hpp"

namespace {

using portal::LiveSession;

// The parse result is dereferenced unchecked, so the text handed in must be valid JSON.
Json parse(const std::string& text) { return *json::parse(text); }

// Two tickets keyed by id. t0 is copied from t1 first and then has its duration zeroed and its
// data and plan name cleared, so both share the code and only t1 has allowances.
std::map<std::string, records::Ticket> one_ticket() {
  records::Ticket t;
  t.id = "t1";
  t.code = "ABC-1234";
  t.plan_name = "Hour";
  t.duration_minutes = 90;
  t.data_mb = 500;
  records::Ticket zero = t;
  zero.id = "t0";
  zero.duration_minutes = 0;
  zero.data_mb.reset();
  zero.plan_name.reset();
  return {{"t1", t}, {"t0", zero}};
}

TEST(LiveSessions, HostNamesComeFromTheLeasesMatchedIgnoringMacCase) {
  const auto hosts = portal::collect_hostnames(parse(R"([
      {"mac":"AA:BB:CC:00:11:22","hostname":"  anna-phone "},
      {"mac":"aa:bb:cc:00:11:33","hostname":"   "},
      {"mac":"aa:bb:cc:00:11:44","hostname":"first"},
      {"mac":"AA:bb:cc:00:11:44","hostname":"second"},
      {"mac":5,"hostname":"numbers"},
      "junk"])"));
  // Six elements leave two names. The blank name, the numeric mac and the bare string are skipped,
  // and the two entries ending in 44 fall on one key once lower-cased, where the later one
  // replaces the first.
  EXPECT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts.at("aa:bb:cc:00:11:22"), "anna-phone");
  EXPECT_EQ(hosts.at("aa:bb:cc:00:11:44"), "second");
  const auto s = portal::make_live_session(parse(R"({"mac":"aa:bb:cc:00:11:22"})"), hosts, {});
  EXPECT_EQ(s.hostname, "anna-phone");
  // This mac is in the leases, but its blank name was not kept, so the session has no host name
  // instead of an empty one.
  EXPECT_EQ(portal::make_live_session(parse(R"({"mac":"aa:bb:cc:00:11:33"})"), hosts, {}).hostname, std::nullopt);
}

TEST(LiveSessions, TheVoucherGivesCodePlanAndAllowances) {
  const auto tickets = one_ticket();
  auto known = portal::make_live_session(parse(R"({"ticket_id":"t1"})"), {}, tickets);
  EXPECT_EQ(known.code, "ABC-1234");
  EXPECT_EQ(known.plan_name, "Hour");
  // 90 minutes * 60 = 5400 seconds, and 500 MB * 1000000 = 500000000 bytes: a megabyte here is
  // decimal, not 1048576.
  EXPECT_EQ(known.total_secs, 5400);
  EXPECT_EQ(known.total_bytes, 500000000);
  auto zero = portal::make_live_session(parse(R"({"ticket_id":"t0"})"), {}, tickets);
  EXPECT_EQ(zero.code, "ABC-1234");
  EXPECT_EQ(zero.total_secs, std::nullopt);
  EXPECT_EQ(zero.total_bytes, std::nullopt);
  // An unknown id, no id and an id that is a number end alike: the voucher fields stay empty and
  // nothing fails.
  for (const std::string s : {R"({"ticket_id":"nope"})", R"({})", R"({"ticket_id":1})"}) {
    auto unknown = portal::make_live_session(parse(s), {}, tickets);
    EXPECT_EQ(unknown.code, std::nullopt) << s;
    EXPECT_EQ(unknown.plan_name, std::nullopt) << s;
    EXPECT_EQ(unknown.total_secs, std::nullopt) << s;
  }
  // Repeated ids are kept; elements without a string id, null among them, are passed over.
  EXPECT_EQ(portal::collect_ticket_ids(parse(R"([{"ticket_id":"a"},{"x":1},{"ticket_id":"a"},null,{"ticket_id":2}])")),
            (std::vector<std::string>{"a", "a"}));
}

TEST(LiveSessions, NewestFirstThenThoseWithoutAStartByHostName) {
  auto session = [](const std::string& json_text, std::optional<std::string> host) {
    LiveSession s;
    s.gateway = parse(json_text);
    s.hostname = std::move(host);
    return s;
  };
  // 12.5, the text "5" and 18446744073709551615, which is past the signed 64-bit range, count as
  // no start. e and f tie at 200 and keep their order although "0" sorts before "a", and g stays
  // ahead of h, so the sort must be stable.
  std::vector<LiveSession> list = {
      session(R"({"id":"a","started_at":100})", "z"),  session(R"({"id":"b"})", "b"),
      session(R"({"id":"c","started_at":300})", {}),   session(R"({"id":"d","started_at":12.5})", {}),
      session(R"({"id":"e","started_at":200})", "a"),  session(R"({"id":"f","started_at":200})", "0"),
      session(R"({"id":"g","started_at":"5"})", "a"),  session(R"({"id":"h","started_at":18446744073709551615})", "a"),
  };
  portal::sort_sessions_newest_first(list);
  std::string order;
  for (const auto& s : list) order += s.gateway["id"].get<std::string>();
  // c 300, e and f 200 in the gateway's order, a 100; then no start: d (no host), then a, a, b by host name.
  EXPECT_EQ(order, "cefadghb");
}

TEST(LiveSessions, EachSessionIsWrittenFlatWithTheGatewaysKeysSortedAndOursAfter) {
  LiveSession s;
  s.gateway = parse(R"({"mac":"aa","code":"gw","started_at":5,"bytes":{"in":1}})");
  s.code = "ABC";
  s.total_secs = 60;
  // The gateway's code and the voucher's are both written, so the key appears twice. Comparing the
  // dumped text shows this and the key order, which a lookup by key would hide.
  auto reply = portal::sessions_reply("ok", {s});
  ASSERT_TRUE(reply) << reply.error().key;
  EXPECT_EQ(json::dump(*reply),
            R"({"gateway":"ok","sessions":[{"bytes":{"in":1},"code":"gw","mac":"aa","started_at":5,)"
            R"("hostname":null,"code":"ABC","plan_name":null,"total_secs":60,"total_bytes":null}]})");
  LiveSession null_session;
  auto only_ours = portal::sessions_reply("ok", {null_session});
  ASSERT_TRUE(only_ours);
  EXPECT_EQ(json::dump((*only_ours)["sessions"][0]),
            R"({"hostname":null,"code":null,"plan_name":null,"total_secs":null,"total_bytes":null})");
}

TEST(LiveSessions, AnElementThatIsNeitherObjectNorNullFailsTheWholeReply) {
  for (const auto& [element, what] : std::vector<std::pair<std::string, std::string>>{
           {"true", "a boolean"}, {"5", "an integer"}, {"1.5", "a float"}, {R"("x")", "a string"}, {"[]", "a sequence"}}) {
    LiveSession good;
    good.gateway = parse("{}");
    LiveSession bad;
    bad.gateway = parse(element);
    auto reply = portal::sessions_reply("ok", {good, bad});
    ASSERT_FALSE(reply) << element;
    EXPECT_EQ(reply.error().key, "can only flatten structs and maps (got " + what + ")");
  }
}

}  // namespace
