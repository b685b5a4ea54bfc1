// Owner-only files on POSIX descriptors, and the free space of a file system.
#include "platform/file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

// Adds O_CREAT to the caller's flags, so a missing file is created; the callers choose between
// appending and emptying. Returns -1 when the open fails.
int open_private(const char* path, int flags) {
  int fd;
  do {
    // The mode counts only when the file is created; O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    fd = ::open(path, flags | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  // A file created by someone else, or before this rule, may be readable by others.
  if (fd >= 0) (void)::fchmod(fd, 0600);
  return fd;
}

}  // namespace

// If 10 bytes are given and write takes 4, p moves on by 4 and left becomes 6 for the next round.
// Empty data returns 0 without a write.
int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero return sets no errno, and trying again could loop forever.
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::optional<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  int fd = open_private(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return std::nullopt;
  return AppendFile(fd);
}

// The source is left at -1, so its destructor does not close the descriptor now owned here.
AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  // Without this check, a self-move would close the descriptor and then lose it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The qualified name reaches the free function, which this member's name hides.
bool AppendFile::write_all(std::string_view data) { return fd_ >= 0 && platform::write_all(fd_, data) == 0; }

std::optional<std::uint64_t> AppendFile::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path) {
  struct statvfs st {};
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  // Both factors are widened before multiplying: 1000 blocks of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool write_private_file(const std::filesystem::path& path, std::string_view data) {
  int fd = open_private(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  bool ok = platform::write_all(fd, data) == 0;
  // Closes even after a failed write, and close itself may report a delayed write error.
  if (::close(fd) != 0) ok = false;
  return ok;
}

int open_private_raw(const char* path) { return open_private(path, O_WRONLY | O_TRUNC); }

void close_raw(int fd) {
  if (fd >= 0) (void)::close(fd);
}

}  // namespace platform
