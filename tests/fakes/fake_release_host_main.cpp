// The fake release host as a program, for the front end's end-to-end run and for trying updates by hand:
//   fake_release_host [--ca-out FILE] [--put PATH FILE]... [--delay PATH MS]...
// Serves each FILE at PATH, with every "@ORIGIN@" in it replaced by the host's own "https://127.0.0.1:PORT";
// requests to a delayed PATH wait MS milliseconds before they are answered.
// Prints "fake release host on https://127.0.0.1:PORT" and serves until SIGINT or SIGTERM; the test authority's
// certificate is written to FILE.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>

#include "fakes/fake_release_host.hpp"

namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string ca_out;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::pair<std::string, int>> delays;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--ca-out" && i + 1 < argc) {
      ca_out = argv[++i];
    } else if (flag == "--put" && i + 2 < argc) {
      std::string path = argv[++i];
      std::string file = argv[++i];
      files.emplace_back(std::move(path), std::move(file));
    } else if (flag == "--delay" && i + 2 < argc) {
      std::string path = argv[++i];
      const int ms = std::atoi(argv[++i]);
      delays.emplace_back(std::move(path), ms);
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

  fakes::FakeReleaseHost host;
  if (!host.start()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  for (const auto& [path, file] : files) {
    std::string bytes;
    if (!read_file(file, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    replace_all(bytes, "@ORIGIN@", host.origin());
    host.put(path, std::move(bytes));
  }
  for (const auto& [path, ms] : delays) host.set_delay(path, ms);
  if (!ca_out.empty()) {
    std::ofstream out(ca_out, std::ios::binary);
    out << host.ca_pem();
  }
  std::printf("fake release host on %s\n", host.origin().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  host.stop();
  return 0;
}
