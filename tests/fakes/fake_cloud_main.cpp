// The fake cloud as a program, for trying the application by hand:
//   fake_cloud [--port N] [--ca-out FILE] [--account EMAIL PASSWORD]
// Prints "fake cloud on https://127.0.0.1:PORT" and serves until SIGINT or SIGTERM; the test authority's
// certificate is written to FILE (and served at /_control/ca). Controls are under /_control/ (fake_cloud.hpp).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <signal.h>

#include "fakes/fake_cloud.hpp"

int main(int argc, char** argv) {
  // A client that goes away mid-answer is an error for the write, not the end of the fake.
  std::signal(SIGPIPE, SIG_IGN);
  int port = 0;
  std::string ca_out;
  fakes::FakeCloud fake;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (flag == "--ca-out" && i + 1 < argc) {
      ca_out = argv[++i];
    } else if (flag == "--account" && i + 2 < argc) {
      fakes::FakeCloud::Account a;
      a.email = argv[++i];
      a.password = argv[++i];
      a.name = "Test Venue";
      fake.add_account(std::move(a));
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  if (!fake.start(port)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  if (!ca_out.empty()) {
    std::ofstream out(ca_out, std::ios::binary);
    out << fake.ca_pem();
  }
  std::printf("fake cloud on %s\n", fake.url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  fake.stop();
  return 0;
}
