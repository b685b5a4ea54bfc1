// Owner-only files written without buffering: the live log and the crash reports. Only the owner may read them,
// since a line may still carry something private that masking did not recognise. And the free space of a disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// Writes all of `data` to a descriptor, going on after short writes and EINTR; 0, or the errno that stopped it.
int write_all(int fd, std::string_view data);

// A file opened for appending, created with mode 0600 (an existing file is set to 0600 as well). Each write goes
// straight to the file: nothing is buffered here, so a written line is on disk when write_all returns. Other
// processes may read, write or delete the file meanwhile. Move-only; closes the file when destroyed.
class AppendFile {
 public:
  // None when the file cannot be opened or created.
  static std::optional<AppendFile> open(const std::filesystem::path& path);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Appends all of `data`; false when any part could not be written.
  bool write_all(std::string_view data);
  // The file's length as the file system reports it; none when that cannot be read.
  std::optional<std::uint64_t> size() const;

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The bytes that this process may still write on the file system holding `path` (an existing file or folder): the
// blocks available to unprivileged users times the fragment size. None when the figure cannot be read.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);

// Creates or replaces `path` with `data`, mode 0600. false on any failure. Uses only calls that are safe in a
// signal handler.
bool write_private_file(const std::filesystem::path& path, std::string_view data);

// For a signal handler: opens the file at the NUL-terminated `path` for writing, created or emptied, mode 0600;
// -1 on failure. Only async-signal-safe calls, no allocation.
int open_private_raw(const char* path);
// Closes a descriptor of open_private_raw. Async-signal-safe.
void close_raw(int fd);

}  // namespace platform
