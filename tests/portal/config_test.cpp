// The portal configuration document and the portal check's reading of the gateway's answers.
#include <gtest/gtest.h>

#include <limits>

#include "portal/config.hpp"
#include "portal/sync.hpp"
#include "portal/texts.hpp"

namespace {

using portal::Outcome;
using portal::ProbeTarget;

// Two vouchers made here differ only in their id, which is how the tests tell their order.
records::PortalTicket voucher(std::string id) {
  records::PortalTicket t;
  t.ticket_id = std::move(id);
  t.code_hash = std::string(64, 'a');
  t.duration_minutes = 60;
  return t;
}

TEST(PortalConfig, HoldsEveryMemberInByteOrderWithTheVouchersInTheirOrder) {
  records::Settings s;
  s.venue_name = "Cafe Nine";
  s.code_letters = 4;
  // "b" is passed before "a" so that sorting the vouchers by id would show.
  const auto doc = portal::build_config(s, {voucher("b"), voucher("a")}, 7, std::nullopt);
  std::vector<std::string> names;
  for (auto it = doc.begin(); it != doc.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"allowlist_macs", "branding", "code_letters", "default_lang", "languages",
                                              "strings", "version", "vouchers"}));
  EXPECT_EQ(doc["version"], 7);
  EXPECT_EQ(doc["allowlist_macs"], SortedJson::array());
  EXPECT_EQ(doc["code_letters"], 4);
  EXPECT_EQ(doc["vouchers"].size(), 2u);
  EXPECT_EQ(doc["vouchers"][0]["ticket_id"], "b");
  EXPECT_EQ(doc["branding"]["cafe_name"], "Cafe Nine");
  EXPECT_EQ(doc["strings"], portal::texts());
  ASSERT_EQ(doc["languages"].size(), 26u);
  EXPECT_EQ(json::dump(doc["languages"][0]), R"({"code":"ar","name":"العربية"})");
  EXPECT_EQ(json::dump(doc["languages"][4]), R"({"code":"en","name":"English"})");
  // The offer appears only when it was built.
  EXPECT_FALSE(doc.contains("online_sale"));
  SortedJson offer = {{"currency", "EUR"}};
  EXPECT_EQ(portal::build_config(s, {}, 1, offer)["online_sale"], offer);
}

TEST(PortalConfig, WithoutVouchersTheListIsEmptyButPresent) {
  const auto doc = portal::build_config(records::Settings{}, {}, 1, std::nullopt);
  // Checked separately so that a missing member is told apart from one with the wrong value.
  ASSERT_TRUE(doc.contains("vouchers"));
  EXPECT_EQ(doc["vouchers"], SortedJson::array());
}

TEST(PortalConfig, AccentColoursMatchExactlyAndFallBackToCyan) {
  struct Case {
    std::string accent, colour, light;
  };
  // The last two rows expect the colours of "cyan": a name in different case is not matched, and
  // an empty one is no error.
  for (const auto& c : std::vector<Case>{{"emerald", "#34d399", "#059669"},
                                         {"crimson", "#fb7185", "#e11d48"},
                                         {"cyan", "#00e5ff", "#0891b2"},
                                         {"Emerald", "#00e5ff", "#0891b2"},
                                         {"", "#00e5ff", "#0891b2"}}) {
    records::Settings s;
    s.accent = c.accent;
    const auto doc = portal::build_config(s, {}, 1, std::nullopt);
    EXPECT_EQ(doc["branding"]["accent"], c.colour) << c.accent;
    EXPECT_EQ(doc["branding"]["accent_light"], c.light) << c.accent;
  }
}

TEST(PortalConfig, DefaultLanguageMustBeOneOfTheTable) {
  // A regional code is not shortened to its base language: "pt-BR" becomes "en" although "pt" is
  // in the table. Case counts too, as "TR" shows.
  for (const auto& [wanted, sent] : std::vector<std::pair<std::string, std::string>>{
           {"pt", "pt"}, {"pt-BR", "en"}, {"tr", "tr"}, {"TR", "en"}, {"", "en"}}) {
    records::Settings s;
    s.default_lang = wanted;
    EXPECT_EQ(portal::build_config(s, {}, 1, std::nullopt)["default_lang"], sent) << wanted;
  }
}

// The push's text writer against the generic document and its writer, which define the bytes the gateway gets.
TEST(PortalConfig, TheBodyTextIsTheDocumentsTextByteForByte) {
  records::PortalTicket bare;  // every optional member null, a member's voucher
  bare.ticket_id = "m-1";
  bare.code_hash = std::nullopt;
  bare.code_login_allowed = false;
  bare.duration_minutes = 0;
  records::PortalTicket full = voucher("2b0c8a9e-7d4f-4c1a-9a53-1f2e3d4c5b6a");
  // The largest value has 20 digits, 18446744073709551615, and does not fit a signed 64-bit
  // integer.
  full.data_mb = std::numeric_limits<std::uint64_t>::max();
  full.down_kbps = std::numeric_limits<std::uint32_t>::max();
  full.up_kbps = 0;
  full.duration_minutes = std::numeric_limits<std::uint32_t>::max();
  full.max_devices = 255;
  // The smallest value has no positive counterpart in its type: 9223372036854775808 is one above
  // the maximum. A writer that negates first and then prints the digits would overflow here.
  full.expires_at = std::numeric_limits<std::int64_t>::min();
  full.used_at = 1'700'000'000;
  std::vector<records::PortalTicket> odd_ids;
  // The ids cover characters with short escapes, control characters without one, DEL just above
  // ASCII's printable range, valid multi-byte UTF-8, two bytes that never occur in UTF-8, and no
  // text at all.
  for (std::string id : {std::string("quote\"back\\slash"), std::string("line\nfeed\ttab\x01\x1f"),
                         std::string("del\x7f"), std::string("caf\xc3\xa9 \xe2\x82\xac"), std::string("bad\xff\xfeutf8"),
                         std::string("")}) {
    odd_ids.push_back(voucher(id));
  }
  struct Case {
    const char* what;
    std::string venue, accent, lang;
    // An eight-bit integer behaves as a character when appended to a string or stream: without
    // widening, 4 would come out as a control byte instead of the digit.
    std::uint8_t letters;
    std::vector<records::PortalTicket> vouchers;
    std::uint64_t version;
    std::optional<SortedJson> offer;
  };
  const std::vector<Case> cases = {
      {"no vouchers", "", "cyan", "en", 3, {}, 1, std::nullopt},
      {"plain vouchers", "Cafe Nine", "emerald", "tr", 4, {voucher("b"), voucher("a"), bare, full}, 42, std::nullopt},
      {"texts that need escaping", "Caf\xc3\xa9 \"Nine\"\\\n\x7f\xff", "crimson", "pt-BR", 5, odd_ids,
       std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {"with an online-sale offer", "Nine", "Emerald", "", 3, {full},
       7, SortedJson{{"currency", "EUR"}, {"plans", SortedJson::array({{{"id", "p"}, {"price_minor", 500}}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    records::Settings s;
    s.venue_name = c.venue;
    s.accent = c.accent;
    s.default_lang = c.lang;
    s.code_letters = c.letters;
    // The expected text comes from the generic document, so the table holds none. A member added
    // to or changed in build_config has to be changed in config_text as well, or this comparison
    // fails.
    const std::string want = json::dump(portal::build_config(s, c.vouchers, c.version, c.offer));
    EXPECT_EQ(portal::config_text(s, c.vouchers, c.version, c.offer), want);
  }
}

TEST(PortalCheck, TheGatewaysConfigNamesWhereToAskOrDecidesAtOnce) {
  struct Case {
    std::string reply;
    std::optional<Outcome> outcome;
    std::string url;
  };
  // A row without an outcome expects a URL. The prefix length is cut from the address, and a port
  // that is missing, negative or a string becomes 8080. Only a boolean true enables the portal,
  // and this is decided before the address is looked at: "yes" without any "lan" is disabled, not
  // failed. An enabled portal needs a non-empty text address without characters such as "@" or
  // "?", which would change the meaning of the URL. An empty "current" means disabled, a missing
  // one failed.
  const std::vector<Case> cases = {
      {R"({"current":{"portal":{"enabled":true,"listen_port":9090},"lan":{"address":"192.168.10.1/24"}}})", {},
       "http://192.168.10.1:9090/api/status"},
      {R"({"current":{"portal":{"enabled":true,"listen_port":"9090"},"lan":{"address":"10.0.0.1"}}})", {},
       "http://10.0.0.1:8080/api/status"},
      {R"({"current":{"portal":{"enabled":true,"listen_port":-1},"lan":{"address":"10.0.0.1"}}})", {},
       "http://10.0.0.1:8080/api/status"},
      {R"({"current":{"portal":{"enabled":true},"lan":{"address":"10.0.0.1"}}})", {}, "http://10.0.0.1:8080/api/status"},
      {R"({"current":{"portal":{"enabled":false},"lan":{"address":"10.0.0.1"}}})", Outcome::portal_disabled, ""},
      {R"({"current":{"portal":{"enabled":"yes"}}})", Outcome::portal_disabled, ""},
      {R"({"current":{}})", Outcome::portal_disabled, ""},
      {R"({"current":{"portal":{"enabled":true},"lan":{"address":5}}})", Outcome::failed, ""},
      {R"({"current":{"portal":{"enabled":true}}})", Outcome::failed, ""},
      {R"({"current":{"portal":{"enabled":true},"lan":{"address":""}}})", Outcome::failed, ""},
      {R"({"current":{"portal":{"enabled":true},"lan":{"address":"me@evil.example"}}})", Outcome::failed, ""},
      {R"({"current":{"portal":{"enabled":true},"lan":{"address":"host?x=1"}}})", Outcome::failed, ""},
      {R"({"revision":3})", Outcome::failed, ""},
      {R"([1,2])", Outcome::failed, ""},
      {R"("not json")", Outcome::failed, ""},
  };
  for (const auto& c : cases) {
    // Each reply has to be valid JSON, the bare string included, because probe_target takes a
    // parsed value; the rows test its shape, not the parser.
    auto parsed = json::parse(c.reply);
    ASSERT_TRUE(parsed) << c.reply;
    auto target = portal::probe_target(*parsed);
    if (c.outcome) {
      ASSERT_TRUE(std::holds_alternative<Outcome>(target)) << c.reply;
      EXPECT_EQ(std::get<Outcome>(target), *c.outcome) << c.reply;
    } else {
      ASSERT_TRUE(std::holds_alternative<ProbeTarget>(target)) << c.reply;
      // The target is compared through the URL built from it, which covers address, port and path
      // together.
      EXPECT_EQ(portal::status_url(std::get<ProbeTarget>(target)), c.url) << c.reply;
    }
  }
}

// The raw body goes in, so unparsable text is handled by status_outcome itself. Only a literal
// false means offline; the number 1, a missing member or an empty body is a failed check, and
// additional members do no harm.
TEST(PortalCheck, TheStatusAnswerMustNameServerOnlineAsABoolean) {
  EXPECT_EQ(portal::status_outcome(R"({"server_online":true})"), Outcome::server_online);
  EXPECT_EQ(portal::status_outcome(R"({"server_online":false,"x":1})"), Outcome::server_offline);
  EXPECT_EQ(portal::status_outcome(R"({"server_online":1})"), Outcome::failed);
  EXPECT_EQ(portal::status_outcome(R"({})"), Outcome::failed);
  EXPECT_EQ(portal::status_outcome("<html>"), Outcome::failed);
  EXPECT_EQ(portal::status_outcome(""), Outcome::failed);
}

}  // namespace
