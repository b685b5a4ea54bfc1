// Prints what a cashier sign-in costs: the time for a known id (wrong and right password) and for an id that no
// cashier has, which should differ by little since both run one Argon2 verification; and how long a database
// command waits while eight sign-ins verify at once. Run by hand: build/bench/signin_bench.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "access/access.hpp"
#include "base/uuid.hpp"
#include "access/cashiers.hpp"
#include "app/app_state.hpp"
#include "access/roles.hpp"
#include "wifi/db.hpp"
#include "access/login_limit.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void forget_failures() { login_limit::cashier_lockout().reset_for_tests(); }

}  // namespace

int main() {
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec) / ("lumivane-signin-bench-" + uuid::v4());
  auto conn = db::open(folder);
  if (!conn) {
    std::fprintf(stderr, "cannot open a database: %s\n", conn.error().key.c_str());
    return 1;
  }
  app::AppContext ctx;
  rt::Runtime runtime;  // the application's own pool sizes
  platform::RecordingHost host;
  AppState app(ctx, Paths{}, runtime, host);
  app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*conn), runtime.blocking());
  Dispatcher d;
  access::register_commands(d);
  cashiers::register_commands(d);
  roles::register_commands(d);

  auto admin = d.call(app, "cashier_setup_admin", Json{{"name", "Bench"}, {"password", "bench-pass"}});
  if (!admin) {
    std::fprintf(stderr, "set-up failed: %s\n", admin.error().key.c_str());
    return 1;
  }
  const std::string id = (*admin)["id"].get<std::string>();

  auto time_login = [&](const std::string& who, const std::string& pw) {
    forget_failures();
    const auto start = Clock::now();
    auto r = d.call(app, "cashier_login", Json{{"id", who}, {"password", pw}});
    const double ms = ms_since(start);
    (void)r;
    return ms;
  };

  constexpr int k_runs = 15;
  std::vector<double> known_wrong, known_right, unknown;
  time_login(id, "warm-up");  // the dummy hash is computed on first need; keep that out of the figures
  time_login(uuid::v4(), "warm-up");
  for (int i = 0; i < k_runs; ++i) {
    known_wrong.push_back(time_login(id, "wrong-pass"));
    unknown.push_back(time_login(uuid::v4(), "wrong-pass"));
    known_right.push_back(time_login(id, "bench-pass"));
  }
  const double kw = median(known_wrong), un = median(unknown), kr = median(known_right);
  std::printf("sign-in, median of %d runs:\n", k_runs);
  std::printf("  known id, wrong password:   %8.2f ms\n", kw);
  std::printf("  known id, right password:   %8.2f ms\n", kr);
  std::printf("  unknown id:                 %8.2f ms\n", un);
  std::printf("  unknown vs known (wrong):   %+7.1f %%\n", kw > 0 ? (un - kw) / kw * 100.0 : 0.0);

  // A database command alone, then while eight sign-ins for ids nobody has (each one Argon2 verification) run.
  std::vector<double> alone;
  for (int i = 0; i < k_runs; ++i) {
    const auto start = Clock::now();
    (void)d.call(app, "cashiers_required");
    alone.push_back(ms_since(start));
  }
  std::vector<double> waited;
  std::vector<double> batch;
  for (int round = 0; round < 5; ++round) {
    forget_failures();
    std::vector<std::future<void>> done;
    const auto start = Clock::now();
    for (int i = 0; i < 8; ++i) {
      auto p = std::make_shared<std::promise<void>>();
      done.push_back(p->get_future());
      d.invoke(app, "cashier_login", Json{{"id", uuid::v4()}, {"password", "guess"}}, [p](Reply) { p->set_value(); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the verifications start
    const auto asked = Clock::now();
    (void)d.call(app, "cashiers_required");
    waited.push_back(ms_since(asked));
    for (auto& f : done) f.wait();
    batch.push_back(ms_since(start));
  }
  std::printf("database command (cashiers_required), median:\n");
  std::printf("  alone:                             %8.2f ms\n", median(alone));
  std::printf("  while eight sign-ins verify:       %8.2f ms\n", median(waited));
  std::printf("  eight sign-ins at once, all done:  %8.2f ms\n", median(batch));

  app.wifi_db.reset();
  std::filesystem::remove_all(folder, ec);
  return 0;
}
