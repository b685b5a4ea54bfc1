// Start-up and command round trip of `lumivane --serve` against a bare HTTP server: time from process start to
// the first answered command, resident memory after start-up, and the median round trip of `diag_state`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double first_answer_ms = 0;
  long rss_kib = 0;
  double median_round_trip_us = 0;
};

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

Figures measure(const std::string& bin, const std::vector<std::string>& args, const std::filesystem::path& root) {
  Figures f;
  auto start = Clock::now();
  testing_support::Program p(bin, args, testing_support::ServedApp::env_for(root));
  auto line = p.read_line();
  if (!line) return f;
  auto rest = line->substr(line->find("127.0.0.1:") + 10);
  int port = std::stoi(rest.substr(0, rest.find('/')));
  std::string token = rest.substr(rest.find("token=") + 6);
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  httplib::Headers h{{"Authorization", "Bearer " + token}};
  for (;;) {
    auto r = c.Post("/ipc/diag_state", h, "{}", "application/json");
    if (r && r->status == 200) break;
  }
  f.first_answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  f.rss_kib = rss_kib(p.pid());
  std::vector<double> trips;
  for (int i = 0; i < 2000; ++i) {
    auto t0 = Clock::now();
    auto r = c.Post("/ipc/diag_state", h, "{}", "application/json");
    if (!r) break;
    trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(trips.begin(), trips.end());
  if (!trips.empty()) f.median_round_trip_us = trips[trips.size() / 2];
  return f;
}

}  // namespace

int main() {
  testing_support::TempDir app_dir("lumivane-bench-");
  testing_support::TempDir bare_dir("lumivane-bench-bare-");
  auto app = measure(LUMIVANE_BIN, {"--serve"}, app_dir.path());
  auto bare = measure(BARE_BIN, {}, bare_dir.path());
  std::printf("%-34s %14s %14s %8s\n", "figure", "lumivane", "bare server", "ratio");
  std::printf("%-34s %14.1f %14.1f %8.2f\n", "start to first answer (ms)", app.first_answer_ms, bare.first_answer_ms,
              app.first_answer_ms / bare.first_answer_ms);
  std::printf("%-34s %14ld %14ld %8.2f\n", "resident memory after start (KiB)", app.rss_kib, bare.rss_kib,
              static_cast<double>(app.rss_kib) / static_cast<double>(bare.rss_kib));
  std::printf("%-34s %14.1f %14.1f %8.2f\n", "diag_state round trip, median (us)", app.median_round_trip_us,
              bare.median_round_trip_us, app.median_round_trip_us / bare.median_round_trip_us);
}
