// The relaunch after an update.
#include "platform/relaunch.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

std::vector<std::string>& remembered() {
  static std::vector<std::string> args;
  return args;
}

// The listening sockets, database and log files of this run are not all opened close-on-exec by the libraries
// that own them; the new run must not inherit them (a kept listening socket would hold its port).
void close_on_exec_above_stderr() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

void remember_arguments(int argc, char** argv) {
  auto& args = remembered();
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
}

std::vector<std::string> relaunch_argv(const std::filesystem::path& program) {
  std::vector<std::string> argv{program.string()};
  for (const auto& a : remembered()) {
    if (a != "--autostart") argv.push_back(a);
  }
  return argv;
}

Status exec_program(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return fail("relaunch: the program needs an absolute path");
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  close_on_exec_above_stderr();
  ::execv(raw[0], raw.data());
  return fail(std::string("relaunch: ") + std::strerror(errno));
}

}  // namespace platform
