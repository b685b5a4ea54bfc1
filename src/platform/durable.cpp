// fsync of files and folders on POSIX descriptors.
#include "platform/durable.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Flushes a finished file or a folder's entries to the disk through a short-lived read-only
// descriptor. sync_file reports failures, while sync_folder is best effort and returns nothing.
// Both open through one helper that retries when a signal interrupts.
int open_read_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Status sync_file(const std::filesystem::path& file) {
  const int fd = open_read_retrying(file.c_str(), O_RDONLY);
  if (fd < 0) return fail(std::generic_category().message(errno));
  int err = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return fail(std::generic_category().message(err));
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  // The parent of a bare file name is an empty path, which stands for the current folder.
  const auto where = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = open_read_retrying(where.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace platform
