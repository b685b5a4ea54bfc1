// Process-level facilities: a thread with a large stack, stack traces, fatal signals, and what the running
// system is called.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Runs fn on a new thread whose stack is `stack_bytes` (at least the system's minimum) and waits for it. false
// when the thread could not start. An exception escaping fn is rethrown here, in the caller.
bool run_on_thread_with_stack(const char* name, std::size_t stack_bytes, const std::function<void()>& fn);

// The calling thread's stack as text, one frame a line.
std::string stack_trace();

// Runs inside the fatal-signal handler with a short description in a fixed buffer: it may use async-signal-safe
// calls only (no allocation, no lock, no stdio), since the failure may have happened inside malloc.
using FatalHook = void (*)(const char* description);

// Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack, calls `on_fatal` with a short
// description, writes it to standard error, then hands the signal to the handler installed before. Installs
// once. The alternate stack (for a stack overflow) is set up for the calling thread, so call it from the main
// thread.
void install_fatal_signal_handlers(FatalHook on_fatal);

// Writes the calling thread's stack to `fd`, one frame a line (backtrace_symbols_fd: no allocation). Safe in a
// signal handler once install_fatal_signal_handlers has loaded the unwinder.
void write_stack_trace(int fd);

// Ignores SIGPIPE for the whole process: a write to a pipe or socket whose reader has gone fails with EPIPE
// instead of ending the program. Children started by open_link get the default action back.
void ignore_broken_pipes();

// SIGTERM, SIGINT and SIGHUP: `on_stop` runs on a thread of its own (not in the signal handler), once per
// signal received. Installs once; later calls change nothing.
void install_stop_signal_handlers(std::function<void(int)> on_stop);

// "linux"
std::string system_name();
// The machine's architecture as uname reports it, e.g. "x86_64".
std::string system_arch();
// /etc/os-release PRETTY_NAME with the kernel release, e.g. "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64".
std::string os_description();

}  // namespace platform
