// Prints what the portal push leaves behind in the desk's memory: 20,000 and 50,000 vouchers sold one after another
// at full speed (one plan, cash) while the sync task pushes the changed voucher list to the fake gateway once a
// second, beside the same sales with no gateway connected. For each run: resident memory before the first sale and
// after the sync has pushed the last list, the live heap (mallinfo2: in use, and what the allocator holds free),
// the largest body the gateway received and the number of pushes.
// Goal: after the push, resident memory exceeds what it had before by at most 1.5 x the largest body + 8 MB.
//
// Every run is a process of its own (this program started again), so that one run's heap says nothing about the
// next; the fake gateway runs in another process, so that the bodies it receives are not counted. The desk's
// process is set up as the program sets itself up: the same runtime threads, the first administrator's password
// hash at start, the sync task with its event stream and the online sales loop.
// Run by hand from a Release build: build/bench/bench/push_memory_bench [sold vouchers...]
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "base/password.hpp"
#include "base/uuid.hpp"
#include "fakes/fake_gateway.hpp"
#include "portal/state.hpp"
#include "portal/sync.hpp"
#include "wifi/db.hpp"
#include "wifi/sales_commands.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// A field of /proc/self/status, in bytes.
double status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::stod(line.substr(n + 1)) * 1024.0;
    }
  }
  return -1;
}

// The anonymous mappings (heaps, arenas, mapped blocks) with over 1 MiB resident: address range and resident bytes.
std::vector<std::pair<std::string, double>> big_anonymous_mappings() {
  std::vector<std::pair<std::string, double>> out;
  std::ifstream in("/proc/self/smaps");
  std::string line;
  std::string range;
  bool anonymous = false;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      range = line.substr(0, line.find(' '));
      // An anonymous mapping has no path after the inode (or names the heap).
      const auto last = line.find_last_of(' ');
      const std::string name = last == std::string::npos ? "" : line.substr(last + 1);
      anonymous = name.empty() || name == "0" || name == "[heap]";
      if (name == "[heap]") range += " [heap]";
    } else if (anonymous && line.rfind("Rss:", 0) == 0) {
      const double rss = std::stod(line.substr(4)) * 1024.0;
      if (rss > 1024.0 * 1024.0) out.emplace_back(range, rss);
    }
  }
  return out;
}

struct Memory {
  double rss = 0;
  double in_use = 0;   // allocated and not freed: heap chunks and mapped blocks
  double kept = 0;     // freed and held by the allocator
  double mapped = 0;   // the part of `in_use` in blocks mapped on their own
  static Memory now() {
    const struct mallinfo2 mi = mallinfo2();
    Memory m;
    m.rss = status_bytes("VmRSS");
    m.in_use = static_cast<double>(mi.uordblks + mi.hblkhd);
    m.kept = static_cast<double>(mi.fordblks);
    m.mapped = static_cast<double>(mi.hblkhd);
    return m;
  }
};

// --- the fake gateway's process ---

// The fake keeps no body: only how many pushes came, the largest body and the vouchers in the latest one.
int run_fake() {
  std::signal(SIGPIPE, SIG_IGN);
  fakes::FakeGateway fake;
  std::mutex m;
  std::size_t pushes = 0;
  std::size_t largest = 0;
  std::size_t last_vouchers = 0;
  fake.route("PUT", "/api/portal/sync", [&](const httplib::Request& req, httplib::Response& res) {
    std::size_t vouchers = 0;
    for (std::size_t at = req.body.find("\"ticket_id\":"); at != std::string::npos;
         at = req.body.find("\"ticket_id\":", at + 1)) {
      ++vouchers;
    }
    {
      std::lock_guard lock(m);
      ++pushes;
      largest = std::max(largest, req.body.size());
      last_vouchers = vouchers;
    }
    res.status = 200;
    res.set_content(R"({"ok":true})", "application/json");
  });
  fake.route(
      "GET", "/_bench/state",
      [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(m);
        res.status = 200;
        res.set_content("{\"pushes\":" + std::to_string(pushes) + ",\"largest\":" + std::to_string(largest) +
                            ",\"last_vouchers\":" + std::to_string(last_vouchers) + "}",
                        "application/json");
      },
      false);
  if (!fake.start()) {
    std::fprintf(stderr, "the fake gateway cannot listen\n");
    return 1;
  }
  std::printf("%s %s\n", fake.address().c_str(), fake.fingerprint().c_str());
  std::fflush(stdout);
  // The request log would keep every body: it is emptied as the run goes. The run ends when stdin closes.
  std::atomic<bool> done{false};
  std::thread watch([&done] {
    char c = 0;
    while (::read(0, &c, 1) > 0) {
    }
    done = true;
  });
  while (!done) {
    fake.clear_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  watch.join();
  fake.stop();
  return 0;
}

// --- the desk's process ---

struct FakeState {
  long pushes = -1;
  long largest = -1;
  long last_vouchers = -1;
};

FakeState fake_state(const std::string& address) {
  const auto colon = address.rfind(':');
  httplib::SSLClient client(address.substr(0, colon), std::stoi(address.substr(colon + 1)));
  client.enable_server_certificate_verification(false);
  FakeState s;
  auto res = client.Get("/_bench/state");
  if (!res || res->status != 200) return s;
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  if (!j.is_object()) return s;
  s.pushes = j.value("pushes", -1L);
  s.largest = j.value("largest", -1L);
  s.last_vouchers = j.value("last_vouchers", -1L);
  return s;
}

template <class Pred>
bool wait_for(Pred pred, int within_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(within_ms);
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int run_desk(long sold, const std::string& address, const std::string& fingerprint) {
  const bool with_gateway = !address.empty();
  const fs::path dir = fs::temp_directory_path() / ("push-memory-bench-" + uuid::v4());
  int code = 0;
  {
    rt::Runtime runtime;  // the program's thread counts
    app::AppContext ctx;
    platform::RecordingHost host;
    AppState app{ctx, Paths{dir, std::nullopt}, runtime, host};
    Dispatcher d;
    auto opened = db::open(dir);
    if (!opened) {
      std::fprintf(stderr, "open: %s\n", opened.error().key.c_str());
      return 1;
    }
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*opened), runtime.blocking());
    app.portal = std::make_unique<portal::PortalState>(runtime.io());
    std::shared_ptr<gateway::Gateway> gw;
    if (with_gateway) {
      auto source = []() -> std::optional<std::string> { return "gateway-secret"; };
      gw = gateway::Gateway::make(runtime, address, "admin", fingerprint, source);
    }
    app.gateway_state = std::make_unique<gateway::GatewayState>(dir, gw);
    sales::register_commands(d);
    access::set_session(records::CashierSession{"c1", "Ada", "admin", "", records::PermissionSet::all()});
    auto plan = [](sql::Db& db) {
      return db.exec(
          "INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, expires_in_hours, active, "
          "created_at, updated_at) VALUES ('plan-hour', 'Hour', 60, 2, 500, 24, 1, 1, 1)");
    };
    if (auto ok = runtime.block_on(app.wifi_db->run(plan)); !ok) {
      std::fprintf(stderr, "plan: %s\n", ok.error().key.c_str());
      return 1;
    }
    // The first administrator's password, hashed at start as the desk does.
    auto first_admin = [] { return password::hash("first administrator's password"); };
    if (!runtime.block_on(rt::run_on(runtime.hashing(), first_admin))) {
      std::fprintf(stderr, "hash failed\n");
      return 1;
    }
    // The sync task claims the portal (the fake's portal server is offline) and pushes the empty list.
    auto push_done = [&app] {
      if (app.wifi_db->portal_dirty()) return false;
      // A push holds portal_lock until the gateway's answer is read.
      auto held = app.runtime.block_on(app.portal->portal_lock.lock());
      return !app.wifi_db->portal_dirty();
    };
    if (with_gateway) {
      portal::spawn_gateway_tasks(app);
      if (!wait_for([&app] { return app.wifi_db->owner() == wifi::PortalOwner::app; }, 20000) ||
          !wait_for(push_done, 20000)) {
        std::fprintf(stderr, "the sync task did not claim the portal\n");
        portal::stop_gateway_tasks(app);
        return 1;
      }
    } else {
      app.wifi_db->set_owner(wifi::PortalOwner::app);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Memory before = Memory::now();

    const Json args{{"planId", "plan-hour"}, {"paymentMethod", "cash"}};
    const auto start = Clock::now();
    for (long i = 0; i < sold; ++i) {
      auto r = d.call(app, "wifi_voucher_sell_new", args);
      if (!r) {
        std::fprintf(stderr, "sale %ld: %s\n", i, r.error().key.c_str());
        code = 1;
        break;
      }
    }
    const double sales_ms = ms_since(start);
    if (with_gateway && !wait_for(push_done, 60000)) {
      std::fprintf(stderr, "the last push did not end\n");
      code = 1;
    }
    const double settled_ms = ms_since(start);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Memory after = Memory::now();

    FakeState fake;
    std::optional<std::string> last_error;
    if (with_gateway) {
      last_error = app.portal->sync_status().last_error;
      portal::stop_gateway_tasks(app);
      fake = fake_state(address);
    }
    const double growth = after.rss - before.rss;
    std::printf("%6ld sold, %-10s: resident %7.1f -> %7.1f MiB (+%6.1f); live heap %6.1f -> %6.1f MiB, held free "
                "%6.1f -> %6.1f MiB, mapped blocks %5.1f -> %5.1f MiB; sales %.1f s (%.1f s with the last push)\n",
                sold, with_gateway ? "gateway" : "no gateway", mib(before.rss), mib(after.rss), mib(growth),
                mib(before.in_use), mib(after.in_use), mib(before.kept), mib(after.kept), mib(before.mapped),
                mib(after.mapped), sales_ms / 1000, settled_ms / 1000);
    if (with_gateway) {
      const double bound = 1.5 * static_cast<double>(fake.largest) + 8.0 * 1024 * 1024;
      std::printf("%6s  %d pushes, largest body %.2f MiB, %ld vouchers in the last; growth %.1f MiB, bound %.1f MiB "
                  "(1.5 x body + 8 MB): %s%s%s\n",
                  "", static_cast<int>(fake.pushes), mib(static_cast<double>(fake.largest)), fake.last_vouchers,
                  mib(growth), mib(bound), growth <= bound ? "within" : "OVER",
                  last_error ? "; last push failed: " : "", last_error ? last_error->c_str() : "");
      if (fake.last_vouchers != sold) std::fprintf(stderr, "the last push did not carry every voucher\n");
    }
    // Where the growth sits: the anonymous mappings with more than 1 MiB resident, and what trimming the heap
    // gives back (the heap is then no longer as the run left it, so this comes last).
    std::printf("%6s  anonymous mappings over 1 MiB resident:", "");
    for (const auto& [range, rss] : big_anonymous_mappings()) std::printf(" %s %.1f MiB;", range.c_str(), mib(rss));
    malloc_trim(0);
    std::printf(" after malloc_trim(0): resident %.1f MiB\n", mib(status_bytes("VmRSS")));
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}

// --- the parent: one fake gateway, then one desk process per run ---

struct Child {
  pid_t pid = -1;
  int to_child = -1;    // the child's stdin
  int from_child = -1;  // the child's stdout
};

Child spawn_self(const std::vector<std::string>& args, bool piped) {
  Child c;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) {
    if (::pipe(in) != 0 || ::pipe(out) != 0) return c;
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  }
  std::vector<char*> argv;
  static std::string self = fs::read_symlink("/proc/self/exe").string();
  argv.push_back(self.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&c.pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (piped) {
    ::close(in[0]);
    ::close(out[1]);
    c.to_child = in[1];
    c.from_child = out[0];
  }
  return c;
}

int wait_child(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--fake") == 0) return run_fake();
  if (argc >= 3 && std::strcmp(argv[1], "--desk") == 0) {
    return run_desk(std::atol(argv[2]), argc >= 5 ? argv[3] : "", argc >= 5 ? argv[4] : "");
  }
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1L, std::atol(argv[i])));
  if (sizes.empty()) sizes = {20000, 50000};
  std::signal(SIGPIPE, SIG_IGN);
  int failures = 0;
  for (long sold : sizes) {
    Child fake = spawn_self({"--fake"}, true);
    if (fake.pid < 0) return 1;
    std::string line;
    char ch = 0;
    while (::read(fake.from_child, &ch, 1) == 1 && ch != '\n') line += ch;
    const auto space = line.find(' ');
    if (space == std::string::npos) {
      std::fprintf(stderr, "the fake gateway did not start\n");
      return 1;
    }
    const std::string address = line.substr(0, space);
    const std::string fingerprint = line.substr(space + 1);
    Child with = spawn_self({"--desk", std::to_string(sold), address, fingerprint}, false);
    if (with.pid < 0 || wait_child(with.pid) != 0) ++failures;
    ::close(fake.to_child);  // ends the fake
    wait_child(fake.pid);
    ::close(fake.from_child);
    Child without = spawn_self({"--desk", std::to_string(sold)}, false);
    if (without.pid < 0 || wait_child(without.pid) != 0) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
