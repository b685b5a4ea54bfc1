/*
 * Checks the rules that decide whether an update is offered and how its state is shown. Plain
 * tables cover the version order and the date format, and `read_description` then combines them
 * with the notes and platform entry of a release. The last test takes one UpdateStore through a
 * series of changes and compares the returned states with the events a recording host received.
 */
#include <gtest/gtest.h>

#include "platform/host.hpp"
#include "releases/semver.hpp"
#include "releases/updates.hpp"

namespace {

TEST(MinimumVersion, TheRunningVersionIsBelowTheMinimumByFullSemanticVersionOrder) {
  struct Case {
    const char* running;
    const char* minimum;
    bool required;
  };
  // Every leading small `v` is dropped, but a capital one or a blank makes the version unreadable,
  // and an unreadable version on either side requires nothing. Numeric parts compare as numbers,
  // so 2 is below 10, and they sort below letters. Build data counts too: 1.0.0 is below 1.0.0+7.
  const std::vector<Case> cases = {
      {"1.0.0", "v1.0.1", true},      {"1.0.0", "vv1.0.1", true},      {"1.0.0", "1.0.0", false},
      {"1.0.0", "1.0.0-rc.1", false}, {"1.0.0", "1.0.0+7", true},      {"1.0.0", "1.0", false},
      {"1.0.0", "", false},           {"1.0.0", "V1.0.1", false},      {"1.0.0", " 1.0.1", false},
      {"1.0.0-rc.1", "1.0.0", true},  {"1.0.0-alpha", "1.0.0-alpha.1", true}, {"1.0.0-2", "1.0.0-10", true},
      {"1.0.0-a", "1.0.0-1", false},  {"1.0.0+1", "1.0.0+01", true},   {"1.0.0+a", "1.0.0+1", false},
      {"01.0.0", "2.0.0", false},     {"1.2.3", "1.10.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " < " + c.minimum);
    EXPECT_EQ(releases::below_minimum(c.running, c.minimum), c.required);
  }
}

TEST(PublicationDate, IsWrittenInItsShortRfc3339Form) {
  // Trailing zeros of the fraction go, so .500 becomes .5 and .000 vanishes. A zero offset becomes
  // Z, while +03:00 is kept and not converted. A blank in place of the T, or no offset at all,
  // gives no date.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2026-03-01T10:20:30Z", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30.500Z", "2026-03-01T10:20:30.5Z"},
      {"2026-03-01T10:20:30.000+00:00", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30+03:00", "2026-03-01T10:20:30+03:00"},
      {"2026-03-01 10:20:30Z", std::nullopt},
      {"2026-03-01T10:20:30", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(releases::rfc3339(text), written);
  }
}

TEST(ReleaseDescription, OnlyANewerVersionIsAnUpdateAndBlankNotesAreNone) {
  const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://h/a.deb","signature":"c2ln"}})";
  auto newer = releases::read_description(
      R"({"version":"1.1.0","notes":" \n\u3000","pub_date":"2026-03-01T10:20:30Z","min_version":"v1.0.1",)" + entry + "}",
      "1.0.0");
  ASSERT_TRUE(newer) << newer.error().key;
  ASSERT_TRUE(*newer);
  EXPECT_EQ(json::dump((*newer)->info.to_json()),
            R"({"version":"1.1.0","notes":null,"date":"2026-03-01T10:20:30Z","required":true})");
  EXPECT_EQ((*newer)->url, "https://h/a.deb");

  // The result has two levels: the outer one says whether the description could be read, the inner
  // one whether it is an update. An equal version reads well but leaves the inner one empty.
  auto same = releases::read_description(R"({"version":"1.0.0",)" + entry + "}", "1.0.0");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  // Notes with some text keep their outer blanks. A `min_version` that is not a string is ignored
  // and does not fail the description.
  auto kept = releases::read_description(R"({"version":"2.0.0","notes":" hi ","min_version":5,)" + entry + "}", "1.0.0");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->info.notes, " hi ");
  EXPECT_FALSE((*kept)->info.required);
  // In order: not JSON, no version, a version with two parts, and no platforms.
  for (const std::string bad : {"x", R"({"notes":"n"})", R"({"version":"2.0"})", R"({"version":"2.0.0"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(releases::read_description(bad, "1.0.0"));
  }
}

TEST(UpdateStore, EachChangeSendsTheWholeStateAndKeepsWhatItDoesNotName) {
  platform::RecordingHost host;
  releases::UpdateStore store("1.0.0", records::Channel::beta);
  EXPECT_EQ(json::dump(store.snapshot().to_json()),
            R"({"current":"1.0.0","channel":"beta","checking":false,"installing":false,"available":null,"last_checked":null,"error":null})");
  store.begin_check(host);
  records::UpdateInfo info;
  info.version = "1.1.0";
  // A find also sets the time of the last check. The failed check further down must keep both the
  // find and that time.
  auto found = store.set_available(host, info);
  EXPECT_TRUE(found.last_checked.has_value());
  store.begin_check(host);
  auto failed = store.end_check(host, std::string("update.check_failed"));
  EXPECT_EQ(failed.available->version, "1.1.0");
  EXPECT_EQ(failed.last_checked, found.last_checked);
  EXPECT_EQ(failed.error, "update.check_failed");
  auto install_failed = store.set_install_failed(host, "update.install_failed");
  EXPECT_TRUE(install_failed.available.has_value());
  // A new channel clears the found update and the error, but the time of the last check stays.
  auto changed = store.set_channel(host, records::Channel::stable);
  EXPECT_FALSE(changed.available);
  EXPECT_FALSE(changed.error);
  EXPECT_EQ(changed.last_checked, found.last_checked);
  const auto events = host.events();
  // Two starts of a check, one find, one failed check, one failed install and one channel change
  // make six. Taking a snapshot sends nothing.
  ASSERT_EQ(events.size(), 6u);
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "app-update");
  EXPECT_EQ(events[0].second["checking"], true);
  EXPECT_EQ(events.back().second, changed.to_json());
}

}  // namespace
