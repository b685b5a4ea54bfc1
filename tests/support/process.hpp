// Starts the real program for end-to-end tests: temporary XDG folders, a pinned TZ, its serving line read from
// standard output, and an HTTP client with the token.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/json.hpp"
#include "support/machine_id.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace testing_support {

class Program {
 public:
  // Starts `bin` with `args`, environment = ours plus `env` (overrides). Standard error goes to `stderr_fd` when
  // one is given (the caller keeps and closes its own copy), else to /dev/null.
  Program(const std::string& bin, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          int stderr_fd = -1) {
    int out[2];
    if (::pipe(out) != 0) return;
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    // In a sanitized build the program's reports go to files of their own (its standard error is not kept), and
    // the test fails with them when the program is done.
    char dir[] = "/tmp/lumivane-sanitizer-XXXXXX";
    if (::mkdtemp(dir) != nullptr) {
      sanitizer_dir_ = dir;
      for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        std::string& options = merged[name];
        options += (options.empty() ? "" : ":") + std::string("log_path=") + sanitizer_dir_ + "/report";
      }
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{bin};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (stderr_fd >= 0) {
      posix_spawn_file_actions_adddup2(&fa, stderr_fd, 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with the default action for SIGPIPE, as a shell gives it, whatever this process set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, bin.c_str(), &fa, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_fd_ = out[0];
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (!sanitizer_dir_.empty()) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(sanitizer_dir_, ec)) {
        std::ifstream in(entry.path());
        std::stringstream report;
        report << in.rdbuf();
        ADD_FAILURE() << "the program's sanitizer report:\n" << report.str();
      }
      std::filesystem::remove_all(sanitizer_dir_, ec);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The first line of standard output, or nothing within the time.
  std::optional<std::string> read_line(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        auto line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      auto n = ::read(out_fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits for the exit; the exit code, or nothing within the time.
  std::optional<int> wait_exit(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        if (WIFEXITED(st)) return WEXITSTATUS(st);
        return 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buf_;
  bool exited_ = false;
  std::string sanitizer_dir_;
};

// The program under --serve on its own temporary folders.
class ServedApp {
 public:
  explicit ServedApp(const std::filesystem::path& root, std::vector<std::string> extra_args = {})
      : root_(root) {
    std::vector<std::string> args{"--serve"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    program_ = std::make_unique<Program>(LUMIVANE_BIN, args, env_for(root));
    auto line = program_->read_line();
    if (!line) return;
    line_ = *line;
    const std::string prefix = "serving http://127.0.0.1:";
    if (line_.rfind(prefix, 0) != 0) return;
    auto rest = line_.substr(prefix.size());
    auto slash = rest.find('/');
    port_ = std::stoi(rest.substr(0, slash));
    auto t = rest.find("token=");
    token_ = rest.substr(t + 6);
  }

  static std::map<std::string, std::string> env_for(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    return {{"LUMIVANE_MACHINE_ID_FILE", write_machine_id_file(root / "machine-id").string()},
            {"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_STATE_HOME", (root / "state").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_RUNTIME_DIR", (root / "run").string()},
            {"TZ", "Europe/Istanbul"},
            // Nothing reaches the real cloud before a test points the program at its fake (an unused port).
            {"LUMIVANE_TEST_CLOUD_BASE", "https://127.0.0.1:9"}};
  }

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& line() const { return line_; }
  Program& program() { return *program_; }
  std::filesystem::path data_dir() const { return root_ / "data" / "com.quorbitex.lumivane"; }
  std::filesystem::path log_dir() const { return root_ / "state" / "com.quorbitex.lumivane" / "logs"; }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(30));
    c.set_tcp_nodelay(true);
    return c;
  }
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + token_}}; }

  struct Answer {
    int status = 0;
    Json body;
  };
  // POST /ipc/<name> with the token; the answer's status and parsed body.
  Answer call(const std::string& name, const Json& args = Json::object()) const {
    auto c = client();
    auto res = c.Post(("/ipc/" + name).c_str(), auth(), json::dump(args), "application/json");
    if (!res) return {};
    auto parsed = json::parse(res->body);
    return {res->status, parsed ? *parsed : Json(res->body)};
  }
  Answer hook(const std::string& name, const Json& body = Json::object()) const {
    auto c = client();
    auto res = c.Post(("/test/" + name).c_str(), auth(), json::dump(body), "application/json");
    if (!res) return {};
    auto parsed = json::parse(res->body);
    return {res->status, parsed ? *parsed : Json(res->body)};
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<Program> program_;
  std::string line_;
  int port_ = 0;
  std::string token_;
};

// How long a start of the program costs on this machine right now: a start the program refuses at once (code 2,
// no knock, no setup). Bounds on how fast a start ends are taken beyond this, so that a loaded machine, or the
// sanitizers, do not make them fail while a start that waits for something still does.
inline std::chrono::steady_clock::duration cost_of_a_start(const std::filesystem::path& root) {
  const auto t0 = std::chrono::steady_clock::now();
  Program refused(LUMIVANE_BIN, {"--serve", "--port", "none"}, ServedApp::env_for(root));
  EXPECT_EQ(refused.wait_exit(std::chrono::seconds(60)), 2);
  return std::chrono::steady_clock::now() - t0;
}

}  // namespace testing_support
