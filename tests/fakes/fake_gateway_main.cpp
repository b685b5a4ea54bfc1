// The fake gateway as a program, for trying the application by hand and for benchmarks:
//   fake_gateway [--port N] [--username U] [--password P] [--fixture FILE] [--plain 1]
// --plain 1: a plain HTTPS server that knows no gateway path (every path answers 404).
// FILE: a fixture of the administration API (JSON; see fake_admin_api.hpp), loaded before the first request.
// Prints "fake gateway on 127.0.0.1:PORT fingerprint FP" and serves until SIGINT or SIGTERM. Controls are under
// /_control/ (see fake_gateway.hpp).
#include <csignal>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <signal.h>

#include "fakes/fake_gateway.hpp"

int main(int argc, char** argv) {
  // A client that goes away mid-answer is an error for the write, not the end of the fake.
  std::signal(SIGPIPE, SIG_IGN);
  fakes::FakeGateway::Options options;
  int port = 0;
  std::string fixture;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port") {
      port = std::atoi(value.c_str());
    } else if (flag == "--username") {
      options.username = value;
    } else if (flag == "--password") {
      options.password = value;
    } else if (flag == "--plain") {
      options.gateway_api = value != "1";
    } else if (flag == "--fixture") {
      fixture = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before the server's threads start, so that only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  fakes::FakeGateway fake(options);
  if (!fixture.empty()) {
    std::ifstream in(fixture);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!in || parsed.is_discarded() || !parsed.is_object()) {
      std::fprintf(stderr, "cannot read the fixture %s\n", fixture.c_str());
      return 2;
    }
    if (!options.gateway_api) {
      std::fprintf(stderr, "a plain server takes no fixture\n");
      return 2;
    }
    fake.admin().load(parsed);
  }
  if (!fake.start(port)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("fake gateway on %s fingerprint %s\n", fake.address().c_str(), fake.fingerprint().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  fake.stop();
  return 0;
}
