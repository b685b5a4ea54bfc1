// Prints the time of 100 sequential authorised requests through the gateway client to the fake gateway, beside
// 100 runs of the curl program against the same fake. Each client request opens its own connection and makes a
// full TLS handshake through the pin check, as each curl run does; the ratio is the figure to watch.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "fakes/fake_gateway.hpp"
#include "gateway/client.hpp"

extern char** environ;

namespace {

constexpr int k_requests = 100;

// Runs the program with an argument vector (no shell); its exit code, or -1 when it cannot be started.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  fakes::FakeGateway fake;
  if (!fake.start()) {
    std::fprintf(stderr, "the fake gateway cannot listen\n");
    return 1;
  }
  rt::Runtime runtime(1, 1);
  auto gw = gateway::Gateway::make(runtime, fake.address(), "admin", fake.fingerprint(),
                                   [] { return std::optional<std::string>("gateway-secret"); });
  // Sign in before timing, so that both sides make the same authorised GET.
  auto first = runtime.block_on(gateway::request(gw, "GET", "/api/auth/session"));
  if (!first || first->status != 200) {
    std::fprintf(stderr, "the first request failed: %s\n", first ? "unexpected status" : first.error().key.c_str());
    return 1;
  }

  int failures = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < k_requests; ++i) {
    auto r = runtime.block_on(gateway::request(gw, "GET", "/api/auth/session"));
    if (!r || r->status != 200) ++failures;
  }
  const double client_ms = millis_since(start);
  std::printf("gateway client: %d requests in %.1f ms (%.2f ms each, %d failed)\n", k_requests, client_ms,
              client_ms / k_requests, failures);

  const std::vector<std::string> curl = {"curl", "--silent", "--insecure", "--noproxy", "*", "--output", "/dev/null",
                                         "--fail", "--header", "Authorization: Bearer " + *gw->session(),
                                         "https://" + fake.address() + "/api/auth/session"};
  if (run(curl) != 0) {
    std::printf("curl: not available or failing; no comparison\n");
    return 0;
  }
  failures = 0;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < k_requests; ++i) {
    if (run(curl) != 0) ++failures;
  }
  const double curl_ms = millis_since(start);
  std::printf("curl program:   %d requests in %.1f ms (%.2f ms each, %d failed)\n", k_requests, curl_ms,
              curl_ms / k_requests, failures);
  std::printf("ratio client/curl: %.2f\n", client_ms / curl_ms);
  return 0;
}
