// Single-instance guard on a lock file (flock) and a Unix socket beside it.
#include "platform/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {
bool fill_addr(sockaddr_un& addr, const std::filesystem::path& p) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  auto s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Tells the first instance to show itself. Never waits long: a listener whose queue is full (a stuck or flooded
// first instance) costs at most the knock time, and the second start ends all the same.
void knock(const std::filesystem::path& socket_path) {
  constexpr auto k_knock_time = std::chrono::milliseconds(1500);
  const auto deadline = std::chrono::steady_clock::now() + k_knock_time;
  sockaddr_un addr;
  if (!fill_addr(addr, socket_path)) return;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const char msg[] = "show\n";
      (void)!::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
      ::close(fd);
      return;
    }
    const int err = errno;
    ::close(fd);
    // EAGAIN: the listener's queue is full for now; anything else (nobody listening) will not change.
    if (err != EAGAIN || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The listener: knocks are read side by side, each within its own time, so idle connections to the socket
// cannot hold back a real knock. A knock is anything sent, or a close, before that time.
void listen_for_knocks(int listen_fd, int wake_fd, const std::function<void()>& on_show) {
  using KnockClock = std::chrono::steady_clock;
  constexpr auto k_read_time = std::chrono::seconds(1);
  constexpr std::size_t k_max_pending = 16;
  struct Knock {
    int fd;
    KnockClock::time_point until;
  };
  std::deque<Knock> pending;
  auto drop = [&pending](std::size_t i) {
    ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds{{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (const auto& k : pending) fds.push_back({k.fd, POLLIN, 0});
    int timeout = -1;
    if (!pending.empty()) {
      auto next = pending.front().until;
      for (const auto& k : pending) next = std::min(next, k.until);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - KnockClock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left) + 1);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) continue;
    if (fds[1].revents) break;
    // Answer or drop the connections already open, before the list changes.
    bool show = false;
    for (std::size_t i = pending.size(); i-- > 0;) {
      const short ev = fds[i + 2].revents;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        char buf[16];
        ssize_t n = ::recv(pending[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n >= 0) show = true;
        drop(i);
      } else if (KnockClock::now() >= pending[i].until) {
        drop(i);
      }
    }
    if (fds[0].revents & POLLIN) {
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        if (pending.size() >= k_max_pending) drop(0);  // the oldest has waited longest for nothing
        pending.push_back({c, KnockClock::now() + k_read_time});
      }
    }
    if (show && on_show) on_show();
  }
  for (const auto& k : pending) ::close(k.fd);
}
}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& dir, std::function<void()> on_show) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto lock_path = dir / "com.quorbitex.lumivane.lock";
  auto sock_path = dir / "com.quorbitex.lumivane.sock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Without a lock file we cannot tell; run as the only instance rather than refuse to start.
    second_ = false;
    return std::unique_ptr<SingleInstance>(new SingleInstance());
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    second_ = true;
    knock(sock_path);
    return nullptr;
  }
  second_ = false;
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lock_fd_ = fd;
  self->socket_path_ = sock_path;
  self->on_show_ = std::move(on_show);
  ::unlink(sock_path.c_str());
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  if (lfd >= 0 && fill_addr(addr, sock_path) && ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(lfd, 16) == 0 && ::pipe2(self->wake_, O_CLOEXEC) == 0) {
    ::chmod(sock_path.c_str(), 0600);
    self->listen_fd_ = lfd;
    auto* raw = self.get();
    self->thread_ = std::make_unique<std::thread>([raw] { listen_for_knocks(raw->listen_fd_, raw->wake_[0], raw->on_show_); });
  } else if (lfd >= 0) {
    ::close(lfd);
  }
  return self;
}

SingleInstance::~SingleInstance() {
  if (thread_) {
    (void)!::write(wake_[1], "x", 1);
    thread_->join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  for (int f : wake_) {
    if (f >= 0) ::close(f);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace platform
