// Single-instance guard on a lock file (flock) and a Unix socket beside it.
#include "platform/single_instance.hpp"

#include <cstring>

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

void knock(const std::filesystem::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr;
  if (fill_addr(addr, socket_path) && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const char msg[] = "show\n";
    (void)!::write(fd, msg, sizeof msg - 1);
  }
  ::close(fd);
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
      ::listen(lfd, 4) == 0 && ::pipe2(self->wake_, O_CLOEXEC) == 0) {
    ::chmod(sock_path.c_str(), 0600);
    self->listen_fd_ = lfd;
    auto* raw = self.get();
    self->thread_ = std::make_unique<std::thread>([raw] {
      for (;;) {
        pollfd fds[2] = {{raw->listen_fd_, POLLIN, 0}, {raw->wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
          int c = ::accept4(raw->listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) {
            char buf[16];
            (void)!::read(c, buf, sizeof buf);
            ::close(c);
            if (raw->on_show_) raw->on_show_();
          }
        }
      }
    });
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
