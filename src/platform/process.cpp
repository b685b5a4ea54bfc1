// Process-level facilities on Linux: pthread stacks, execinfo stack traces, fatal and stop signals, uname and
// /etc/os-release.
#include "platform/process.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

// ---- a thread with a chosen stack ------------------------------------------------------------------------------

namespace {

struct ThreadJob {
  const std::function<void()>* fn;
  std::string name;
  std::exception_ptr error;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // The kernel keeps at most 15 bytes of a thread name.
  (void)pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    (*job->fn)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(const char* name, std::size_t stack_bytes, const std::function<void()>& fn) {
  ThreadJob job{&fn, name != nullptr ? name : "", nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  std::size_t size = stack_bytes;
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) size = (size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
  if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, size) == 0 && pthread_create(&thread, &attr, &thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  // The caller sees fn's exception as if fn had run on its own thread.
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

// ---- stack traces ----------------------------------------------------------------------------------------------

namespace {

// "binary(mangled+0x1f) [0x55d0]" -> "binary(demangled+0x1f) [0x55d0]"; anything else stays as it is.
std::string demangle_frame(const char* frame) {
  std::string_view text(frame);
  const auto open = text.find('(');
  const auto plus = text.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) return std::string(text);
  std::string mangled(text.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !name) return std::string(text);
  std::string out(text.substr(0, open + 1));
  out += name.get();
  out += text.substr(plus);
  return out;
}

}  // namespace

// Not inlined: the return address below must be this function's own.
[[gnu::noinline]] std::string stack_trace() {
  constexpr int max_frames = 64;
  void* frames[max_frames];
  const int n = backtrace(frames, max_frames);
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
  std::string out;
  // The trace starts at the caller: skip this function's frame, and the sanitizer's own frame that wraps
  // backtrace in a sanitized build.
  int first = 1;
  for (int i = 0; i < n; ++i) {
    if (frames[i] == __builtin_return_address(0)) {
      first = i;
      break;
    }
  }
  for (int i = first; i < n; ++i) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", frames[i]);
    std::string line = symbols ? demangle_frame(symbols.get()[i]) : std::string(address);
    char index[16];
    std::snprintf(index, sizeof index, "%2d: ", i - first);
    out += index;
    out += line;
    out += '\n';
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// ---- fatal signals ---------------------------------------------------------------------------------------------

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kAltStackBytes = 256 * 1024;  // room for writing a report: backtrace, paths, a few strings

FatalHook g_on_fatal = nullptr;
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];
std::atomic<bool> g_fatal_installed{false};
// Set while this thread is inside the fatal handler: a second fault there goes straight to the previous handler.
// Per thread, so that two threads failing at once each get their report.
thread_local bool t_in_fatal = false;

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic exception)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "signal";
  }
}

// Appends to a fixed buffer without allocating; what does not fit is cut off, and the text stays NUL-terminated.
struct FixedText {
  char text[192];
  std::size_t len = 0;
  void add(const char* s) {
    while (*s != '\0' && len + 1 < sizeof text) text[len++] = *s++;
    text[len] = '\0';
  }
  void add_hex(std::uintptr_t v) {
    char digits[2 * sizeof v];
    std::size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    add("0x");
    while (n > 0 && len + 1 < sizeof text) text[len++] = digits[--n];
    text[len] = '\0';
  }
};

std::size_t signal_slot(int sig) {
  for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (kFatalSignals[i] == sig) return i;
  }
  return 0;
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (g_on_fatal != nullptr && !t_in_fatal) {
    t_in_fatal = true;
    // Only async-signal-safe calls from here on: the failure may have happened inside malloc or under a lock.
    FixedText d;
    d.add("fatal signal ");
    d.add(signal_name(sig));
    if (sig != SIGABRT && info != nullptr) {
      d.add(" at address ");
      d.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    g_on_fatal(d.text);
    // The default action prints nothing; say what happened on standard error.
    d.add("\n");
    ssize_t ignored = ::write(STDERR_FILENO, d.text, d.len);
    (void)ignored;
    t_in_fatal = false;
  }
  // Hand over: put back the handler that was there before. A signal raised by a call (abort, kill) is raised
  // again and delivered to it once this handler returns; a fault caused by an instruction simply happens again
  // when the instruction is retried.
  sigaction(sig, &g_previous[signal_slot(sig)], nullptr);
  if (info == nullptr || info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

void install_alt_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;  // one is set already
  stack_t alt{};
  alt.ss_sp = new char[kAltStackBytes];  // kept for the life of the process
  alt.ss_size = kAltStackBytes;
  alt.ss_flags = 0;
  (void)sigaltstack(&alt, nullptr);
}

}  // namespace

void install_fatal_signal_handlers(FatalHook on_fatal) {
  if (on_fatal == nullptr || g_fatal_installed.exchange(true)) return;
  g_on_fatal = on_fatal;
  // backtrace loads its unwinder on first use; do that now rather than inside a signal handler.
  void* warm[1];
  (void)backtrace(warm, 1);
  install_alt_stack();
  for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kFatalSignals[i], &action, &g_previous[i]);
  }
}

void write_stack_trace(int fd) {
  constexpr int max_frames = 64;
  void* frames[max_frames];
  const int n = backtrace(frames, max_frames);
  // Frame 0 is this function.
  if (n > 1) backtrace_symbols_fd(frames + 1, n - 1, fd);
}

void ignore_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

// ---- stop signals ----------------------------------------------------------------------------------------------

namespace {

int g_stop_pipe[2] = {-1, -1};
std::atomic<bool> g_stop_installed{false};

void on_stop_signal(int sig) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  ssize_t ignored = ::write(g_stop_pipe[1], &byte, 1);  // a full pipe already holds a pending stop
  (void)ignored;
  errno = saved_errno;
}

}  // namespace

void install_stop_signal_handlers(std::function<void(int)> on_stop) {
  if (g_stop_installed.exchange(true)) return;
  if (pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
  (void)fcntl(g_stop_pipe[1], F_SETFL, O_NONBLOCK);
  // The callback runs on this thread, never inside the handler, so it may lock, log and post work freely.
  std::thread([fd = g_stop_pipe[0], fn = std::move(on_stop)] {
    for (;;) {
      unsigned char byte = 0;
      ssize_t n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      fn(static_cast<int>(byte));
    }
  }).detach();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = &on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// ---- what the system is called ---------------------------------------------------------------------------------

std::string system_name() { return "linux"; }

std::string system_arch() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  return u.machine;
}

namespace {

// The value of an os-release assignment: unquoted, or in double or single quotes with backslash escapes.
std::string os_release_value(std::string_view v) {
  while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

std::string pretty_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view key = "PRETTY_NAME=";
      if (line.compare(0, key.size(), key) == 0) {
        std::string value = os_release_value(std::string_view(line).substr(key.size()));
        if (!value.empty()) return value;
      }
    }
    break;  // the first file that exists is the one that counts
  }
  return "Linux";
}

}  // namespace

std::string os_description() {
  std::string out = pretty_name();
  struct utsname u {};
  if (uname(&u) == 0) {
    out += ' ';
    out += u.release;
  }
  return out;
}

}  // namespace platform
