// libcurl loaded with dlopen: the process-wide load, started early on a thread of its own.
#include "base/curl_lib.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace curl_lib {

namespace {

// Fn is deduced from the Api field passed as `out`, so the cast takes the type that field
// declares. On failure `out` is left as it was and `error` names the symbol.
template <class Fn>
bool resolve_symbol(void* handle, const char* symbol, Fn& out, std::string& error) {
  void* p = dlsym(handle, symbol);
  if (p == nullptr) {
    error = std::string(symbol) + " is missing from the HTTP library";
    return false;
  }
  out = reinterpret_cast<Fn>(p);
  return true;
}

// `loaded` is written only inside the call_once on `once`, so whoever has returned from
// load_process_library reads it without a lock.
struct ProcessLoad {
  std::once_flag once;
  Loaded loaded;
};

ProcessLoad& process_load() {
  static ProcessLoad p;
  return p;
}

// Callers that arrive during the first load wait in call_once until it ends. A failed load counts
// as done too: its error is kept and later calls do not try again.
void load_process_library() {
  ProcessLoad& p = process_load();
  std::call_once(p.once, [&p] {
    const char* name = k_library;
#ifdef LUMIVANE_TEST_HOOKS
    // Test builds: end-to-end tests start the program with a library that cannot be loaded.
    if (const char* n = std::getenv("LUMIVANE_TEST_CURL_LIBRARY"); n != nullptr && *n != '\0') name = n;
#endif
    Loaded l = load(name);
    // libcurl's global set-up has to come before any easy handle; inside the call_once it runs a
    // single time, before api() hands out the table.
    if (l.ok && l.api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      l.ok = false;
      l.error = "the HTTP library could not be set up";
    }
    p.loaded = std::move(l);
  });
}

}  // namespace

Loaded load(const char* name) {
  Loaded out;
  // RTLD_NOW makes an unresolved function fail here, with a message, and not at some later call.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    out.error = std::string("the HTTP library ") + name + " cannot be loaded" + (why != nullptr ? ": " : "") +
                (why != nullptr ? why : "");
    return out;
  }
  Api& a = out.api;
  std::string& e = out.error;
  // The chain stops at the first missing symbol, so `e` names that one.
  out.ok = resolve_symbol(handle, "curl_global_init", a.global_init, e) &&
           resolve_symbol(handle, "curl_easy_init", a.easy_init, e) &&
           resolve_symbol(handle, "curl_easy_setopt", a.easy_setopt, e) &&
           resolve_symbol(handle, "curl_easy_perform", a.easy_perform, e) &&
           resolve_symbol(handle, "curl_easy_getinfo", a.easy_getinfo, e) &&
           resolve_symbol(handle, "curl_easy_cleanup", a.easy_cleanup, e) &&
           resolve_symbol(handle, "curl_easy_strerror", a.easy_strerror, e) &&
           resolve_symbol(handle, "curl_slist_append", a.slist_append, e) &&
           resolve_symbol(handle, "curl_slist_free_all", a.slist_free_all, e);
  if (!out.ok) {
    // Unloading leaves the pointers already resolved dangling, so the table is emptied. After a
    // success the library stays open, because the table points into it.
    dlclose(handle);
    out.api = Api{};
  }
  return out;
}

#ifdef LUMIVANE_TEST_HOOKS
namespace {
std::atomic<int> g_failing_option{0};
std::atomic<int> g_failing_code{CURLE_OK};
}  // namespace

void fail_option_for_tests(CURLoption option, CURLcode code) {
  // Clearing the code first keeps a concurrent reader from pairing the new option with the
  // previous code.
  g_failing_code = CURLE_OK;
  g_failing_option = static_cast<int>(option);
  g_failing_code = static_cast<int>(code);
}

CURLcode injected_option_failure(CURLoption option) {
  if (g_failing_option.load() != static_cast<int>(option)) return CURLE_OK;
  return static_cast<CURLcode>(g_failing_code.load());
}
#endif

void start_loading() {
  // Detached: the process ends with _Exit, and a start that ends before the load is done loses nothing.
  try {
    std::thread(load_process_library).detach();
  } catch (...) {
    // No thread: the first call loads on its own thread.
  }
}

// May block on the first load. The pointer stays valid while the process's statics live; on null,
// load_error() has the reason.
const Api* api() {
  load_process_library();
  const ProcessLoad& p = process_load();
  return p.loaded.ok ? &p.loaded.api : nullptr;
}

std::string load_error() {
  load_process_library();
  return process_load().loaded.error;
}

}  // namespace curl_lib
