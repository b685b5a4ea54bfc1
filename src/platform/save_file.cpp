// mkstemp beside the target, write, fsync, fchmod, rename, fsync the folder.
#include "platform/save_file.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.hpp"

namespace platform {

namespace {

Error sys_error(int err) { return fail(std::strerror(err)); }

// The process's umask, read without changing it (umask() would change it for every thread for a moment).
unsigned current_umask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      auto first = line.find_first_not_of(" \t", 6);
      unsigned v = 0;
      if (first == std::string::npos) break;
      auto [ptr, ec] = std::from_chars(line.data() + first, line.data() + line.size(), v, 8);
      if (ec != std::errc()) break;
      return v & 0777u;
    }
  }
  return 022;
}
}  // namespace

Status save_file(const std::filesystem::path& target, std::string_view data, std::optional<unsigned> mode) {
  if (target.filename().empty()) return sys_error(EISDIR);
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";

  unsigned bits;
  struct stat st {};
  if (mode) {
    bits = *mode;
  } else if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    bits = st.st_mode & 07777u;
  } else {
    bits = 0666u & ~current_umask();
  }

  // The temporary file beside the target: its name hidden behind a dot, then mkostemp's six placeholders, built by
  // appending into room reserved for all three (a literal put in front of a string moves the string's bytes).
  const std::string name = target.filename().string();
  std::string hidden;
  hidden.reserve(1 + name.size() + 7);
  hidden.append(1, '.').append(name).append(".XXXXXX");
  std::string temp = (folder / hidden).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return sys_error(errno);
  int err = write_all(fd, data);
  if (err == 0 && ::fchmod(fd, static_cast<mode_t>(bits)) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return sys_error(err);
  }
  // The rename lasts through a power cut only once the folder's entry is on the disk; a folder that cannot be
  // flushed leaves the new file in place all the same.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace platform
