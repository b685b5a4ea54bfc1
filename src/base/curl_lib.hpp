// libcurl, loaded at run time. Linking it would map its whole dependency tree (GnuTLS, LDAP, Kerberos, SSH,
// RTMP, ...) at every start before the first line of main; loaded on a thread of its own once the program serves,
// it costs the start nothing. The first network call waits for that load.
//
// <curl/curl.h> still gives the types and constants; the calls go through the functions below. When libcurl cannot
// be loaded, `easy_init` gives null (every caller answers that with its usual network error) and `load_error` says
// why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <curl/curl.h>

namespace curl_lib {

// The functions the program uses, resolved from the loaded library.
struct Api {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
};

// The library the program loads.
inline constexpr const char* k_library = "libcurl.so.4";

// Opens `name` and resolves every function of Api; on failure the text names the library or the missing function.
// The library stays loaded for the life of the process. Any thread; used once by the process-wide load, and by
// tests with other names.
struct Loaded {
  bool ok = false;
  Api api;
  std::string error;
};
Loaded load(const char* name);

// Starts the process-wide load (and libcurl's global set-up) on a thread of its own. Call once, after start-up has
// created its threads: a thread's creation waits while a library loads. A call to `api` before or without it loads
// on the calling thread.
void start_loading();

// The process-wide library, waiting for its load to end; null when it could not be loaded. Any thread.
const Api* api();
// Why the process-wide load failed ("" when it did not); waits for the load like `api`.
std::string load_error();

// The calls. `easy_init` and `slist_append` give null when the library is not loaded; the others take a handle that
// only a loaded library gives out.
inline CURL* easy_init() {
  const Api* a = api();
  return a != nullptr ? a->easy_init() : nullptr;
}
#ifdef LUMIVANE_TEST_HOOKS
// Test builds: from now on every easy_setopt of `option` answers `code` without reaching the library, as a library
// that lacks the option would; CURLE_OK ends that. Any thread.
void fail_option_for_tests(CURLoption option, CURLcode code);
CURLcode injected_option_failure(CURLoption option);
#endif
template <class T>
CURLcode easy_setopt(CURL* handle, CURLoption option, T value) {
#ifdef LUMIVANE_TEST_HOOKS
  if (const CURLcode injected = injected_option_failure(option); injected != CURLE_OK) return injected;
#endif
  return api()->easy_setopt(handle, option, value);
}
template <class T>
CURLcode easy_getinfo(CURL* handle, CURLINFO info, T* out) {
  return api()->easy_getinfo(handle, info, out);
}
inline CURLcode easy_perform(CURL* handle) { return api()->easy_perform(handle); }
inline void easy_cleanup(CURL* handle) {
  if (handle != nullptr) api()->easy_cleanup(handle);
}
inline const char* easy_strerror(CURLcode code) { return api()->easy_strerror(code); }
inline curl_slist* slist_append(curl_slist* list, const char* text) {
  const Api* a = api();
  return a != nullptr ? a->slist_append(list, text) : nullptr;
}
inline void slist_free_all(curl_slist* list) {
  if (list != nullptr) api()->slist_free_all(list);
}

// Owners of a handle and of a header list, which clean them up.
struct EasyFree {
  void operator()(CURL* handle) const { easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// What every request of the program sets first: its URL, no signals (it runs on worker threads), and `protocol`
// as the only one allowed, for the request and for any redirect.
inline void set_target(CURL* handle, const std::string& url, const char* protocol) {
  easy_setopt(handle, CURLOPT_URL, url.c_str());
  easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocol);
  easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocol);
}

// A time limit of whole seconds in libcurl's milliseconds, capped at the largest a long holds.
inline long timeout_ms(std::uint64_t secs) {
  constexpr std::uint64_t k_max_ms = static_cast<std::uint64_t>(LONG_MAX);
  return static_cast<long>(secs > k_max_ms / 1000 ? k_max_ms : secs * 1000);
}

}  // namespace curl_lib
