// URL parsing and serialising, the link allow-list, the guide address, and the two link commands.
#include <gtest/gtest.h>

#include "shell_support.hpp"
#include "base/url.hpp"
#include "build_config.hpp"

namespace {

using shell_support::ShellTest;

struct HrefCase {
  const char* input;
  const char* href;  // nullptr: not an absolute URL
};

TEST(UrlParser, SerialisesAsTheUrlStandardDoes) {
  const HrefCase cases[] = {
      {"HTTPS://WWW.Example.COM/a b", "https://www.example.com/a%20b"},
      {"https://example.com:443/", "https://example.com/"},
      {"https://example.com:0443", "https://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://example.com:80/x", "http://example.com/x"},
      {"https://user:pa ss@example.com", "https://user:pa%20ss@example.com/"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https:example.com", "https://example.com/"},
      {"https:\\\\example.com\\path\\x", "https://example.com/path/x"},
      {"  https://exa\tmple.com/\n  ", "https://example.com/"},
      {"https://example.com/./a/../b/%2e%2E/c/.", "https://example.com/c/"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://example.com?q=a b&x='y'#f g", "https://example.com/?q=a%20b&x=%27y%27#f%20g"},
      {"https://example.com/{x}^`|", "https://example.com/%7Bx%7D%5E%60|"},
      {"https://example.com/ü?ü#ü", "https://example.com/%C3%BC?%C3%BC#%C3%BC"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://%41.com/", "https://a.com/"},
      {"https://a..b/", "https://a..b/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1./", "http://192.168.0.1/"},
      {"http://[1:0::]/", "http://[1::]/"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[0:0:0:0:0:0:0:1]:80", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
      {"mailto:Support@Quorbitex.com", "mailto:Support@Quorbitex.com"},
      {"MAILTO:a@b.c?subject=Hi there#top", "mailto:a@b.c?subject=Hi%20there#top"},
      {"mailto:a b@c", "mailto:a b@c"},
      {"non-spec:/.//p", "non-spec:/.//p"},
      {"foo://Host/p", "foo://Host/p"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://localhost/etc/hosts", "file:///etc/hosts"},
      {"", nullptr},
      {"example.com", nullptr},
      {"//example.com/", nullptr},
      {"1https://example.com/", nullptr},
      {"https://", nullptr},
      {"https://user@/", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://example.com:65536/", nullptr},
      {"https://example.com:44a/", nullptr},
      {"http://192.168.0.257/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://[1::2::3]/", nullptr},
      {"http://[::1/", nullptr},
      {"https://a%2Fb.com/", nullptr},
      {"foo://ho|st/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = url::parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(u) << u->href();
    } else {
      ASSERT_TRUE(u);
      EXPECT_EQ(u->href(), c.href);
    }
  }
}

TEST(UrlParser, ExposesThePartsTheLinkCheckJudges) {
  auto u = url::parse("https://User:Pw@WWW.Quorbitex.com:8443/a?b#c");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "Pw");
  EXPECT_EQ(u->host, "www.quorbitex.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->pathname(), "/a");
  EXPECT_EQ(u->query, "b");
  EXPECT_EQ(u->fragment, "c");

  auto m = url::parse("mailto:support@quorbitex.com?");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->opaque_path);
  EXPECT_FALSE(m->host);
  EXPECT_EQ(m->pathname(), "support@quorbitex.com");
  EXPECT_EQ(m->query, "");  // present, though empty
}

class LinkCheck : public ::testing::Test {
 protected:
  LinkCheck() {
    ctx.link_hosts = {"quorbitex.com", "www.quorbitex.com", "wa.me"};
    ctx.support_address = "support@quorbitex.com";
  }
  app::AppContext ctx;
};

TEST_F(LinkCheck, AllowedLinksPassInTheirNormalisedForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://WWW.QUORBITEX.COM/Contact Us", "https://www.quorbitex.com/Contact%20Us"},
      {"https://quorbitex.com:443/help?x=1#y", "https://quorbitex.com/help?x=1#y"},
      {"https://wa.me/905551112233", "https://wa.me/905551112233"},
      {"mailto:support@quorbitex.com", "mailto:support@quorbitex.com"},
      {"mailto:support@quorbitex.com#anything", "mailto:support@quorbitex.com#anything"},
  };
  for (const auto& [link, normalised] : cases) {
    SCOPED_TRACE(link);
    auto r = links::check(ctx, link);
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(*r, normalised);
  }
}

TEST_F(LinkCheck, EverythingElseIsNotAllowed) {
  for (const char* link : {"", "quorbitex.com", "http://quorbitex.com/", "https://quorbitex.com:8443/",
                           "https://user@quorbitex.com/", "https://:pw@quorbitex.com/", "https://shop.quorbitex.com/",
                           "https://evilquorbitex.com/", "https://quorbitex.com.evil.example/", "https://wa.me.evil/",
                           "mailto:support@quorbitex.com?subject=Hi", "mailto:support@quorbitex.com?",
                           "mailto:Support@quorbitex.com", "mailto:other@quorbitex.com", "javascript:alert(1)",
                           "file:///etc/passwd", "ftp://quorbitex.com/"}) {
    SCOPED_TRACE(link);
    auto r = links::check(ctx, link);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().key, "link.not_allowed");
  }
}

TEST(GuideUrl, TakesTheLanguageCodeOrFallsBackToEnglish) {
  const std::pair<const char*, const char*> cases[] = {
      {"pt-BR", "pt"}, {"zh_Hant", "zh"}, {"FIL", "fil"}, {"de-1", "de"}, {"tr", "tr"},
      {"", "en"},      {"e", "en"},       {"english", "en"}, {"1a", "en"}, {"ç-x", "en"},
  };
  for (const auto& [language, code] : cases) {
    SCOPED_TRACE(language);
    EXPECT_EQ(links::guide_url("https://www.quorbitex.com", language),
              std::string("https://www.quorbitex.com/") + code + "/docs/gateway");
  }
}

using LinkCommands = ShellTest;

TEST_F(LinkCommands, OpenLinkHandsOnlyAllowedLinksToTheDesktop) {
  start();
  EXPECT_EQ(call("open_link", Json::parse(R"({"url":"HTTPS://Quorbitex.com/Privacy Policy"})")).value(), Json(nullptr));
  auto r = call("open_link", Json::parse(R"({"url":"https://example.com/"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "link.not_allowed");
  r = call("open_link", Json::parse(R"({"url":5})"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().key.find("invalid args `url` for command `open_link`"), std::string::npos);
  EXPECT_EQ(json::dump(host->screen().recorded()["links"]), R"(["https://quorbitex.com/Privacy%20Policy"])");
}

TEST_F(LinkCommands, TheGuideOpensInTheUsersLanguageWithoutASignIn) {
  start();
  EXPECT_EQ(call("gateway_open_guide", Json::parse(R"({"language":"pt-BR"})")).value(), Json(nullptr));
  EXPECT_FALSE(call("gateway_open_guide"));
  EXPECT_EQ(json::dump(host->screen().recorded()["links"]), R"(["https://www.quorbitex.com/pt/docs/gateway"])");
}

}  // namespace

// The hosts the build admits are the link rule's: the maker's web site, and the chat's short-link host only when
// the build names one. Cloud and payment-provider pages are no links of the front end.
TEST(LinkAllowList, TheBuildAdmitsTheMakersSiteAndTheChatHostItNamesOnly) {
  const app::AppContext ctx = app::build_app_context();
  const std::string chat = LUMIVANE_CHAT_LINK_HOST;
  std::vector<std::string> expected = {"quorbitex.com", "www.quorbitex.com"};
  if (!chat.empty()) expected.push_back(chat);
  EXPECT_EQ(ctx.link_hosts, expected);
  for (const char* link : {"https://cloud.quorbitex.com/", "https://connect.stripe.com/setup",
                           "https://dashboard.stripe.com/"}) {
    SCOPED_TRACE(link);
    auto r = links::check(ctx, link);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "link.not_allowed");
  }
  EXPECT_TRUE(links::check(ctx, "https://www.quorbitex.com/contact"));
  EXPECT_TRUE(links::check(ctx, "mailto:support@quorbitex.com"));
  // Without a chat host in the build the chat link is refused.
  if (chat.empty()) {
    EXPECT_FALSE(links::check(ctx, "https://wa.me/905551112233"));
  }
}
