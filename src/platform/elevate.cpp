// Programs waited for with a time-out (posix_spawnp, a pipe for standard output, waitpid), the private copy for
// an elevated installer, and the procfs readers.
#include "platform/elevate.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file.hpp"

// Runs programs with a deadline, makes hashed private copies of files, and reads the owners of
// processes and listening sockets from procfs. run_and_wait spawns the child with this process's
// environment, then alternates between checking for its exit and draining its output.
// PrivateCopy::make writes, flushes, re-reads and hashes through one descriptor, and the object's
// destructor removes what it made. The procfs readers split lines into fields and give no value
// when a needed field cannot be parsed, so callers can tell "unknown" from "no listener".
extern char** environ;

namespace platform {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The exit code of a wait status: its code, or 128 + the signal that ended it.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL is signal 9, so a killed program gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits on a detached thread so that the child does not stay behind as a zombie once it ends. Its
// status is dropped.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Result<ProgramExit> run_and_wait(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return fail(errno_text(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out[2] = {-1, -1};
  if (options.capture_stdout && ::pipe2(out, O_CLOEXEC) != 0) return fail(errno_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_stdout) {
    // dup2 gives the child a descriptor 1 without close-on-exec; both original pipe ends carry
    // that flag and vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask survive exec. Without this reset, a child of a process
  // that ignores SIGPIPE or blocks SIGTERM would do the same.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGXFSZ}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // As long as the parent held the write end, reading could not reach end of file.
  close_fd(out[1]);
  if (err != 0) {
    close_fd(out[0]);
    return fail(errno_text(err));
  }

  ProgramExit result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      close_fd(out[0]);
      return fail(errno_text(errno));
    }
    const auto now = std::chrono::steady_clock::now();
    // The exit check above comes first, so a program already found ended counts as exited even
    // past the deadline.
    if (now >= deadline) {
      close_fd(out[0]);
      if (options.kill_on_timeout) {
        ::kill(pid, SIGKILL);
        // Collects the killed child so that no zombie is left; the output read so far stays in the
        // result.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      } else {
        reap_later(pid);
      }
      result.kind = ProgramExit::Kind::timed_out;
      return result;
    }
    // Read what the program writes while waiting for its end, so that a full pipe never blocks it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Waits at most 20 ms, or less near the deadline: with 7 ms left it is 7. The child's exit is
    // thus noticed soon even when it writes nothing.
    const int wait_ms = static_cast<int>(std::min<long long>(left, 20));
    if (out[0] >= 0) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, wait_ms) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n > 0) {
          // Past the limit, bytes are still read but not kept: with max_output 65536 and 65000
          // stored, room is 536, and later chunks add 0.
          const std::size_t room = options.max_output - std::min(options.max_output, result.out.size());
          result.out.append(chunk, std::min(room, static_cast<std::size_t>(n)));
        } else if (n == 0) {
          close_fd(out[0]);  // the program closed its output; only its end is awaited now
        }
      }
    } else {
      ::poll(nullptr, 0, wait_ms);
    }
  }
  // The rest of the output, written just before the end.
  while (out[0] >= 0) {
    char chunk[4096];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = options.max_output - std::min(options.max_output, result.out.size());
    result.out.append(chunk, std::min(room, static_cast<std::size_t>(n)));
  }
  close_fd(out[0]);
  result.kind = ProgramExit::Kind::exited;
  result.code = exit_code_of(status);
  return result;
}

// ---- the private copy ----------------------------------------------------------------------------------------

namespace {

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(k_hex[p[i] >> 4]);
    s.push_back(k_hex[p[i] & 15]);
  }
  return s;
}

}  // namespace

Result<PrivateCopy> PrivateCopy::make(const std::filesystem::path& parent, const std::string& file_name,
                                      std::string_view bytes) {
  // The name must stay a single component, or the file could land outside the fresh folder.
  if (file_name.empty() || file_name.find('/') != std::string::npos || file_name == "." || file_name == "..") {
    return fail(errno_text(EINVAL));
  }
  std::string folder_template = (parent / ".install-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr) return fail(errno_text(errno));
  PrivateCopy copy;
  // Once folder_ is set, an early return removes the folder and file through the destructor of
  // `copy`.
  copy.folder_ = folder_template;
  copy.file_ = copy.folder_ / file_name;

  const int fd = ::open(copy.file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text(errno));
  auto failed = [fd](int e) -> Error {
    ::close(fd);
    return fail(errno_text(e));
  };
  if (int e = write_all(fd, bytes); e != 0) return failed(e);
  if (::fsync(fd) != 0) return failed(errno);
  // Writing left the offset at the end; without the rewind the loop below would read nothing and
  // hash an empty input.
  if (::lseek(fd, 0, SEEK_SET) != 0) return failed(errno);

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(md);
    return failed(ENOMEM);
  }
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      EVP_MD_CTX_free(md);
      return failed(e);
    }
    if (n == 0) break;
    EVP_DigestUpdate(md, chunk.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  copy.reread_sha256_ = hex(digest, len);
  if (::fchmod(fd, 0400) != 0) return failed(errno);
  // `failed` would close the descriptor a second time, so this error is returned directly.
  if (::close(fd) != 0) return fail(errno_text(errno));
  return copy;
}

PrivateCopy::PrivateCopy(PrivateCopy&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)), reread_sha256_(std::move(other.reread_sha256_)) {
  // A moved-from path has no guaranteed content. Emptying it keeps the old object's destructor
  // from deleting the folder that now belongs to the new one.
  other.folder_.clear();
  other.file_.clear();
}

PrivateCopy::~PrivateCopy() {
  if (folder_.empty()) return;
  // rmdir removes only an empty folder, so the file goes first.
  if (!file_.empty()) ::unlink(file_.c_str());
  ::rmdir(folder_.c_str());
}

// ---- procfs ----------------------------------------------------------------------------------------------------

namespace {

// Accepts a string only when the number uses it whole: "80x", an empty string and a value too
// large for T give none.
template <class T>
std::optional<T> parse_number(std::string_view s, int base = 10) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The views point into `line`, whose text must outlive them. Runs of blanks count as one
// separator.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The listeners' owners in one table; none when the table cannot be read or understood. `missing_ok`: a table
// that does not exist (a kernel without IPv6) has no listeners.
bool read_listeners(const std::filesystem::path& table, std::uint16_t port, bool missing_ok,
                    std::vector<std::uint32_t>& uids) {
  std::ifstream in(table);
  if (!in) {
    std::error_code ec;
    // Nothing can be listening in a table that does not exist; one that exists but cannot be
    // opened is a failure.
    return missing_ok && !std::filesystem::exists(table, ec) && !ec;
  }
  std::string line;
  if (!std::getline(in, line)) return false;  // the heading
  while (std::getline(in, line)) {
    auto f = fields(line);
    if (f.empty()) continue;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    if (f.size() < 8) return false;
    // The port is the hexadecimal part after the last colon: 0100007F:1F90 gives 1F90, which is
    // 8080.
    const auto colon = f[1].rfind(':');
    if (colon == std::string_view::npos) return false;
    auto local_port = parse_number<std::uint32_t>(f[1].substr(colon + 1), 16);
    auto state = parse_number<std::uint32_t>(f[3], 16);
    auto uid = parse_number<std::uint32_t>(f[7]);
    if (!local_port || !state || !uid) return false;
    constexpr std::uint32_t k_listen = 0x0A;
    if (*state == k_listen && *local_port == port) uids.push_back(*uid);
  }
  return !in.bad();
}

}  // namespace

std::optional<std::uint32_t> process_uid(const std::filesystem::path& proc_root, std::uint32_t pid) {
  std::ifstream in(proc_root / std::to_string(pid) / "status");
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    // Uid: real effective saved filesystem
    auto f = fields(std::string_view(line).substr(4));
    if (f.size() < 2) return std::nullopt;
    // Field 1 is the effective uid: "Uid: 1000 0 0 0" gives 0.
    return parse_number<std::uint32_t>(f[1]);
  }
  return std::nullopt;
}

// An empty list means that nothing listens on `port`. A uid appears once per socket, so one user
// listening on both IPv4 and IPv6 is listed twice.
std::optional<std::vector<std::uint32_t>> tcp_listener_uids(const std::filesystem::path& proc_root, std::uint16_t port) {
  std::vector<std::uint32_t> uids;
  if (!read_listeners(proc_root / "net" / "tcp", port, false, uids)) return std::nullopt;
  if (!read_listeners(proc_root / "net" / "tcp6", port, true, uids)) return std::nullopt;
  return uids;
}

}  // namespace platform
