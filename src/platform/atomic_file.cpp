// Whole-file replacement on POSIX descriptors: write, fsync, rename, fsync the folder.
#include "platform/atomic_file.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.hpp"

namespace platform {

namespace {

Error errno_error(int err) { return fail(std::generic_category().message(err)); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}


}  // namespace

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !std::filesystem::is_directory(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ec.message());
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile; only a folder counts.
    if (!(err == EEXIST && std::filesystem::is_directory(dir, ec))) return errno_error(err);
  }
  return {};
}

Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temp, std::string_view data) {
  int fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return errno_error(errno);
  // An earlier temporary file may have been made with a wider mode; the content is private either way.
  int err = ::fchmod(fd, 0600) != 0 ? errno : 0;
  if (err == 0) err = write_all(fd, data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return errno_error(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return errno_error(errno);
  // The rename itself is durable only once the folder's entry is on the disk. A folder that cannot be opened or
  // flushed (some file systems refuse) leaves the new file in place all the same.
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (int dfd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace platform
