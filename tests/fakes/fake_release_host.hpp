// A fake release host for tests: a real HTTPS server on 127.0.0.1 whose certificate (for the address 127.0.0.1)
// is signed by a test CA made at start, serving files put into it by path, with per-path faults: a status in
// place of the file, a redirect, an announced length other than the body's, a body sent without a length, and
// a count of the body bytes it sent per path.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

namespace fakes {

class FakeReleaseHost {
 public:
  struct Fault {
    int status = 0;                          // answer this status (empty body) in place of the file
    std::optional<std::string> redirect_to;  // answer 302 with this Location (a path is made absolute)
    std::optional<std::uint64_t> announce;   // announce this Content-Length whatever the body is
    bool chunked = false;                    // send the body without a length
  };

  FakeReleaseHost();
  ~FakeReleaseHost();
  FakeReleaseHost(const FakeReleaseHost&) = delete;
  FakeReleaseHost& operator=(const FakeReleaseHost&) = delete;

  bool start();
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:PORT"
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The test CA's certificate, PEM.
  const std::string& ca_pem() const { return ca_pem_; }

  void put(const std::string& path, std::string bytes);
  void set_fault(const std::string& path, Fault fault);
  void clear_fault(const std::string& path);
  // Requests to the path wait this long before they are answered (0 clears).
  void set_delay(const std::string& path, int ms);

  // Requests received for the path, and the body bytes written for it (all requests together).
  int requests(const std::string& path) const;
  std::uint64_t body_bytes_sent(const std::string& path) const;
  void reset_counters();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void count_sent(const std::string& path, std::uint64_t n);

  std::string ca_pem_;
  std::shared_ptr<X509> cert_;
  std::shared_ptr<EVP_PKEY> key_;
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> delays_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::uint64_t> sent_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace fakes
