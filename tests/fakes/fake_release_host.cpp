// The fake release host: test CA, server certificate, files and faults.
#include "fakes/fake_release_host.hpp"

#include <chrono>
#include <csignal>

#include "fakes/test_ca.hpp"


namespace fakes {

// The certificate is made once here, so ca_pem() can be read before start() and stays the same
// over a stop() and a new start(), though the port may then differ.
FakeReleaseHost::FakeReleaseHost() {
  auto made = make_loopback_certificate("lumivane test CA");
  ca_pem_ = std::move(made.ca_pem);
  cert_ = std::move(made.cert);
  key_ = std::move(made.key);
}

FakeReleaseHost::~FakeReleaseHost() { stop(); }

bool FakeReleaseHost::start() {
  // A second call while the server exists keeps the same server and port.
  if (server_) return true;
  // A client that goes away early makes the next write fail; that must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  // OpenSSL takes its own references to the certificate and key, so cert_ and key_ stay owned here
  // and serve the next start() too.
  server_ = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) {
    SSL_CTX_use_certificate(&ctx, cert_.get());
    SSL_CTX_use_PrivateKey(&ctx, key_.get());
    return true;
  });
  if (!server_->is_valid()) {
    server_.reset();
    return false;
  }
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_timeout(1);
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  // Binding comes before the thread starts, so port_ and origin() are settled before any request
  // is handled; a redirect needs them.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    server_.reset();
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Polls up to 2000 times, 1 ms apart, so about two seconds at least before giving up on the
  // accept loop.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

void FakeReleaseHost::stop() {
  if (!server_) return;
  // Stopping makes listen_after_bind() return, which lets the join finish; the server may be
  // destroyed only after that, since the thread still uses it.
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void FakeReleaseHost::put(const std::string& path, std::string bytes) {
  std::lock_guard lock(m_);
  // Each put makes a new immutable string, so an answer already under way keeps sending the old
  // bytes.
  files_[path] = std::make_shared<const std::string>(std::move(bytes));
}

void FakeReleaseHost::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(m_);
  // Replaces the whole earlier fault of the path; settings are not merged.
  faults_[path] = std::move(fault);
}

void FakeReleaseHost::clear_fault(const std::string& path) {
  std::lock_guard lock(m_);
  faults_.erase(path);
}

void FakeReleaseHost::set_delay(const std::string& path, int ms) {
  std::lock_guard lock(m_);
  if (ms <= 0) {
    delays_.erase(path);
  } else {
    delays_[path] = ms;
  }
}

int FakeReleaseHost::requests(const std::string& path) const {
  std::lock_guard lock(m_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

std::uint64_t FakeReleaseHost::body_bytes_sent(const std::string& path) const {
  std::lock_guard lock(m_);
  auto it = sent_.find(path);
  return it == sent_.end() ? 0 : it->second;
}

void FakeReleaseHost::reset_counters() {
  std::lock_guard lock(m_);
  requests_.clear();
  sent_.clear();
}

// Takes the lock itself, so it must not be called with m_ held.
void FakeReleaseHost::count_sent(const std::string& path, std::uint64_t n) {
  std::lock_guard lock(m_);
  sent_[path] += n;
}

void FakeReleaseHost::handle(const httplib::Request& req, httplib::Response& res) {
  std::shared_ptr<const std::string> file;
  std::optional<Fault> fault;
  int delay = 0;
  {
    // Copies what the answer needs, then frees the lock, so a delay or slow client holds up no
    // other request. The count rises before the delay, so a test can see a request that is still
    // waiting.
    std::lock_guard lock(m_);
    ++requests_[req.path];
    if (auto it = files_.find(req.path); it != files_.end()) file = it->second;
    if (auto it = faults_.find(req.path); it != faults_.end()) fault = it->second;
    if (auto it = delays_.find(req.path); it != delays_.end()) delay = it->second;
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // The order decides when several settings meet: redirect, status, 404 for a missing file,
  // announced length, then chunked. The first two need no file at the path.
  if (fault && fault->redirect_to) {
    std::string to = *fault->redirect_to;
    if (!to.empty() && to.front() == '/') to = origin() + to;
    res.status = 302;
    res.set_header("Location", to);
    return;
  }
  if (fault && fault->status != 0) {
    res.status = fault->status;
    return;
  }
  if (!file) {
    res.status = 404;
    return;
  }
  const std::string path = req.path;
  // Bodies go out in pieces of 16 KiB, each counted once written, so that a client that stops reading is seen.
  auto write_from = [this, file, path](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    const std::size_t end = std::min(file->size(), offset + length);
    while (offset < end) {
      const std::size_t n = std::min<std::size_t>(16384, end - offset);
      if (!sink.write(file->data() + offset, n)) return false;
      count_sent(path, n);
      offset += n;
    }
    return true;
  };
  if (fault && fault->announce) {
    const std::uint64_t announced = *fault->announce;
    // With a 100-byte file announced as 150, the first call sends 100 bytes and the next, at
    // offset 100, returns false. Announced as 60, only the first 60 bytes go out.
    res.set_content_provider(
        static_cast<std::size_t>(announced), "application/octet-stream",
        [write_from, file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // A client that refuses the length closes the connection at once; give it the time to do so before
          // any of the body goes out.
          if (offset == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
          if (offset >= file->size()) return false;  // announced more than there is: the connection breaks off
          return write_from(offset, length, sink);
        });
    return;
  }
  if (fault && fault->chunked) {
    // Each call sends at most 65536 bytes: a 100000-byte file takes calls at offsets 0 and 65536,
    // and the one at 100000 calls done(), which ends the chunked body.
    res.set_chunked_content_provider("application/octet-stream",
                                     [write_from, file](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset >= file->size()) {
                                         sink.done();
                                         return true;
                                       }
                                       return write_from(offset, 65536, sink);
                                     });
    return;
  }
  res.set_content_provider(file->size(), "application/octet-stream",
                           [write_from](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return write_from(offset, length, sink);
                           });
}

}  // namespace fakes
