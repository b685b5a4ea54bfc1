// libcurl loaded at run time: every function the program calls is found in the real library, and a library that
// is missing or is not libcurl gives an error naming it instead of a crash.
#include <gtest/gtest.h>

#include <string>

#include "base/curl_lib.hpp"

namespace {

TEST(CurlLib, TheInstalledLibraryGivesEveryFunctionAndAWorkingHandle) {
  curl_lib::Loaded l = curl_lib::load(curl_lib::k_library);
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_EQ(l.error, "");
  const curl_lib::Api& a = l.api;
  for (const void* f : {reinterpret_cast<const void*>(a.global_init), reinterpret_cast<const void*>(a.easy_init),
                        reinterpret_cast<const void*>(a.easy_setopt), reinterpret_cast<const void*>(a.easy_perform),
                        reinterpret_cast<const void*>(a.easy_getinfo), reinterpret_cast<const void*>(a.easy_cleanup),
                        reinterpret_cast<const void*>(a.easy_strerror), reinterpret_cast<const void*>(a.slist_append),
                        reinterpret_cast<const void*>(a.slist_free_all)}) {
    EXPECT_NE(f, nullptr);
  }

  // The process-wide load: the calls reach the library through the variadic pointers.
  ASSERT_NE(curl_lib::api(), nullptr) << curl_lib::load_error();
  CURL* easy = curl_lib::easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl_lib::easy_setopt(easy, CURLOPT_URL, "https://127.0.0.1:9/"), CURLE_OK);
  EXPECT_EQ(curl_lib::easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5L), CURLE_OK);
  long code = -1;
  EXPECT_EQ(curl_lib::easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  curl_slist* list = curl_lib::slist_append(nullptr, "Expect:");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->data, "Expect:");
  curl_lib::slist_free_all(list);
  curl_lib::easy_cleanup(easy);
  EXPECT_STREQ(curl_lib::easy_strerror(CURLE_OK), "No error");
  EXPECT_EQ(curl_lib::load_error(), "");
}

TEST(CurlLib, AMissingOrForeignLibraryIsAnErrorNamingWhatFailed) {
  struct Case {
    const char* library;
    std::string named;
  };
  const Case cases[] = {
      {"libno-such-http-library.so.4", "libno-such-http-library.so.4 cannot be loaded"},
      // A real library that is not libcurl: the first function looked up is missing.
      {"libz.so.1", "curl_global_init is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    curl_lib::Loaded l = curl_lib::load(c.library);
    EXPECT_FALSE(l.ok);
    EXPECT_NE(l.error.find(c.named), std::string::npos) << l.error;
    EXPECT_EQ(l.api.easy_init, nullptr);
    EXPECT_EQ(l.api.global_init, nullptr);
  }
}

}  // namespace
