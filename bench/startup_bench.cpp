// Start-up and command round trip of `lumivane --serve` against a bare HTTP server: time from process start to
// the first answered command (the median of five first starts on new folders), resident memory after start-up, and the median round trip of `diag_state`; the same
// start on folders a run before already set up. Then where the time and the memory go: loading the program (a
// run that ends at once on a usage error), start to the serving line and how much of it setting up new folders
// takes, serving line to the first answer; resident memory by mapping.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Figures {
  double load_ms = 0;          // exec to exit of a run that stops at its arguments
  double serving_line_ms = 0;  // start to the serving line
  double first_answer_ms = 0;  // start to the first answered command
  long rss_kib = 0;
  std::vector<std::pair<long, std::string>> rss_by_mapping;  // KiB, largest first
  double median_round_trip_us = 0;
  double restart_serving_line_ms = 0;  // the same on folders a run before set up (median of five)
  double restart_first_answer_ms = 0;
};

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Resident KiB per mapped file (anonymous memory as "[anonymous]", the heap as "[heap]").
std::vector<std::pair<long, std::string>> rss_by_mapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> by_name;
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.find(':') != std::string::npos && line.rfind("Rss:", 0) == 0) {
      by_name[current] += std::stol(line.substr(4));
      continue;
    }
    // A mapping's first line: "start-end perms offset dev inode [path]".
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, path;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields, path);
      path.erase(0, path.find_first_not_of(' '));
      if (path.empty()) path = "[anonymous]";
      if (path.rfind("[stack", 0) == 0) path = "[stack]";
      current = path.substr(path.rfind('/') + 1);
    }
  }
  std::vector<std::pair<long, std::string>> out;
  for (const auto& [name, kib] : by_name) out.emplace_back(kib, name);
  std::sort(out.rbegin(), out.rend());
  return out;
}

double load_time_ms(const std::string& bin, const std::filesystem::path& root) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    testing_support::Program p(bin, {"--no-such-argument"}, testing_support::ServedApp::env_for(root));
    p.wait_exit();
    runs.push_back(ms_since(t0));
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// Start to the serving line and to the first answer: a first start on new folders, or a restart on folders a run
// before already set up.
std::pair<double, double> start_ms(const std::string& bin, const std::vector<std::string>& args,
                                     const std::filesystem::path& root) {
  auto start = Clock::now();
  testing_support::Program p(bin, args, testing_support::ServedApp::env_for(root));
  auto line = p.read_line();
  if (!line) return {0, 0};
  const double serving = ms_since(start);
  auto rest = line->substr(line->find("127.0.0.1:") + 10);
  httplib::Client c("127.0.0.1", std::stoi(rest.substr(0, rest.find('/'))));
  httplib::Headers h{{"Authorization", "Bearer " + rest.substr(rest.find("token=") + 6)}};
  for (;;) {
    auto r = c.Post("/ipc/diag_state", h, "{}", "application/json");
    if (r && r->status == 200) break;
  }
  const double answered = ms_since(start);
  p.signal(SIGTERM);
  p.wait_exit();
  return {serving, answered};
}

Figures measure(const std::string& bin, const std::vector<std::string>& args, const std::filesystem::path& root) {
  Figures f;
  f.load_ms = load_time_ms(bin, root);
  auto start = Clock::now();
  testing_support::Program p(bin, args, testing_support::ServedApp::env_for(root));
  auto line = p.read_line();
  if (!line) return f;
  f.serving_line_ms = ms_since(start);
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
  f.first_answer_ms = ms_since(start);
  f.rss_kib = rss_kib(p.pid());
  f.rss_by_mapping = rss_by_mapping(p.pid());
  std::vector<double> trips;
  for (int i = 0; i < 2000; ++i) {
    auto t0 = Clock::now();
    auto r = c.Post("/ipc/diag_state", h, "{}", "application/json");
    if (!r) break;
    trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(trips.begin(), trips.end());
  if (!trips.empty()) f.median_round_trip_us = trips[trips.size() / 2];
  p.signal(SIGTERM);
  p.wait_exit();
  std::vector<std::pair<double, double>> restarts;
  for (int i = 0; i < 5; ++i) restarts.push_back(start_ms(bin, args, root));
  std::sort(restarts.begin(), restarts.end(), [](auto& a, auto& b) { return a.second < b.second; });
  f.restart_serving_line_ms = restarts[restarts.size() / 2].first;
  f.restart_first_answer_ms = restarts[restarts.size() / 2].second;
  return f;
}

void print_row(const char* name, double app, double bare) {
  std::printf("%-38s %14.1f %14.1f %8.2f\n", name, app, bare, bare > 0 ? app / bare : 0.0);
}

}  // namespace

int main() {
  testing_support::TempDir app_dir("lumivane-bench-");
  testing_support::TempDir bare_dir("lumivane-bench-bare-");
  auto app = measure(LUMIVANE_BIN, {"--serve"}, app_dir.path());
  auto bare = measure(BARE_BIN, {}, bare_dir.path());
  // A single first start swings with the disk's flushes and the machine's other work, so the first start counts as
  // the median of five, each on new folders, the two programs taking turns so that a change of load hits both.
  std::vector<std::pair<double, double>> app_firsts, bare_firsts;
  for (int i = 0; i < 5; ++i) {
    const std::string folder = "first-" + std::to_string(i);
    app_firsts.push_back(start_ms(LUMIVANE_BIN, {"--serve"}, app_dir.path() / folder));
    bare_firsts.push_back(start_ms(BARE_BIN, {}, bare_dir.path() / folder));
  }
  for (auto* pair : {&app_firsts, &bare_firsts}) {
    std::sort(pair->begin(), pair->end(), [](auto& a, auto& b) { return a.second < b.second; });
  }
  app.serving_line_ms = app_firsts[2].first;
  app.first_answer_ms = app_firsts[2].second;
  bare.serving_line_ms = bare_firsts[2].first;
  bare.first_answer_ms = bare_firsts[2].second;
  std::printf("%-38s %14s %14s %8s\n", "figure", "lumivane", "bare server", "ratio");
  print_row("start to first answer (ms)", app.first_answer_ms, bare.first_answer_ms);
  print_row("resident memory after start (KiB)", static_cast<double>(app.rss_kib), static_cast<double>(bare.rss_kib));
  print_row("diag_state round trip, median (us)", app.median_round_trip_us, bare.median_round_trip_us);

  print_row("restart to first answer (ms)", app.restart_first_answer_ms, bare.restart_first_answer_ms);

  std::printf("\nwhere the start-up time goes (ms)\n");
  print_row("  loading the program (usage error run)", app.load_ms, bare.load_ms);
  print_row("  first start to the serving line", app.serving_line_ms, bare.serving_line_ms);
  print_row("    of which setting up new folders", app.serving_line_ms - app.restart_serving_line_ms,
            bare.serving_line_ms - bare.restart_serving_line_ms);
  print_row("  serving line to the first answer", app.first_answer_ms - app.serving_line_ms,
            bare.first_answer_ms - bare.serving_line_ms);

  std::printf("\nlumivane's resident memory by mapping (KiB, largest ten)\n");
  for (std::size_t i = 0; i < app.rss_by_mapping.size() && i < 10; ++i) {
    std::printf("  %-36s %14ld\n", app.rss_by_mapping[i].second.c_str(), app.rss_by_mapping[i].first);
  }
}
