// The sales command frame's owner check: only an application that runs the guest portal may make or sell vouchers.
#include "wifi/frame.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets a WifiDb's owner byte by byte to see which values the sales check lets through, then turns
// each owner into its word and back. Only byte 2 passes; bytes outside the named owners are
// refused as unknown.
TEST(Frame, OnlyTheAppOwnerPassesAndEveryOtherByteNamesWhyNot) {
  struct Case {
    std::uint8_t byte;
    const char* key;  // nullptr: passes
  };
  const Case cases[] = {{0, "wifi.owner_unknown"}, {1, "wifi.owner_unknown"}, {2, nullptr},
                        {3, "wifi.server_managed"}, {4, "wifi.owner_unknown"}, {255, "wifi.owner_unknown"}};
  asio::thread_pool pool(1);
  // An unopened connection is enough, since the check needs only the owner.
  wifi::WifiDb wifi(sql::Db{}, pool);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    wifi.set_owner(static_cast<wifi::PortalOwner>(c.byte));
    auto ok = wifi::require_app_owner(wifi);
    if (c.key == nullptr) {
      EXPECT_TRUE(ok);
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error().key, c.key);
    }
  }
  pool.join();
}

TEST(PortalOwnerWords, ReadBackAsTheOwnerTheyName) {
  for (auto o : {wifi::PortalOwner::checking, wifi::PortalOwner::unknown, wifi::PortalOwner::app,
                 wifi::PortalOwner::server}) {
    EXPECT_EQ(wifi::owner_from_word(wifi::owner_word(o)), o);
  }
  // Words match in their exact letter case, and an empty one names no owner.
  EXPECT_FALSE(wifi::owner_from_word("App"));
  EXPECT_FALSE(wifi::owner_from_word(""));
}

}  // namespace
