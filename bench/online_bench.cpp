// Prints what the online sales loop costs against the loopback fakes (gateway and cloud), each figure beside the
// raw work it wraps:
//   - one cycle with 1000 orders waiting for payment (20 "status" calls of 50 references, nothing paid), beside
//     the same 21 requests sent one after another by a bare HTTPS client;
//   - one cycle with 100 paid orders (100 settlements: sale, result to the gateway, acknowledgement), and the
//     database time per settlement (db::fulfil_online_order under the connection lock) beside the same statements'
//     bare INSERT/UPDATE work.
// Goals: one cycle under 3 s; the database time per settlement under 50 ms.
// Run by hand from a Release build: build/rel/bench/online_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <httplib.h>
#include <unistd.h>

#include "account/state.hpp"
#include "app/app_state.hpp"
#include "fakes/fake_cloud.hpp"
#include "fakes/fake_gateway.hpp"
#include "portal/online.hpp"
#include "wifi/db.hpp"
#include "wifi/online_store.hpp"
#include "wifi/plans.hpp"
#include "wifi/settings.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The number in hexadecimal, padded with zeros to 32 digits: 5000 gives 28 zeros and "1388". The
// buffer's 33rd byte holds the terminating zero. Equal numbers give equal references, which is how
// seed, bare_requests and the settlement loop name the same orders without passing a list around.
std::string ref_of(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// The fakes, the store and the app wired together for one run. The order of the fields matters
// because they are destroyed from last to first: app goes before the runtime, and the runtime
// before the three kept_ pointers and the fakes.
struct Bench {
  fakes::FakeGateway gateway;
  fakes::FakeCloud cloud;
  std::filesystem::path dir;
  app::AppContext ctx;
  platform::RecordingHost host;
  // Empty until the destructor fills them. The account is set up on the database, so kept_db
  // stands before kept_account and is destroyed after it.
  std::unique_ptr<wifi::WifiDb> kept_db;
  std::unique_ptr<account::AccountState> kept_account;
  std::unique_ptr<portal::PortalState> kept_portal;
  rt::Runtime runtime{4, 4};
  std::unique_ptr<AppState> app;
  std::string plan_id;

  // Builds everything in the order of its dependencies and returns false at the first step that
  // fails. The fakes come first because their addresses, fingerprint and CA certificate go into
  // the clients' configuration; the database must exist before account::init receives it.
  bool start() {
    if (!gateway.start() || !cloud.start()) return false;
    dir = std::filesystem::temp_directory_path() / ("online-bench-" + std::to_string(::getpid()));
    auto opened = db::open(dir);
    if (!opened) return false;
    app = std::make_unique<AppState>(ctx, Paths{dir, std::nullopt}, runtime, host);
    app->wifi_db = std::make_unique<wifi::WifiDb>(std::move(*opened), runtime.blocking());
    app->portal = std::make_unique<portal::PortalState>(runtime.io());
    auto source = []() -> std::optional<std::string> { return "gateway-secret"; };
    app->gateway_state = std::make_unique<gateway::GatewayState>(
        dir, gateway::Gateway::make(runtime, gateway.address(), "admin", gateway.fingerprint(), source));
    account::cloud::ClientConfig config;
    config.base = cloud.url();
    config.ca_pem = cloud.ca_pem();
    account::RenewalTimes quiet;
    // 438,000 hours, about fifty years: the first renewal falls outside any run and adds no
    // request to the timed cycles.
    quiet.first = std::chrono::hours(24 * 365 * 50);
    app->account = account::init(runtime, host, *app->wifi_db, config, quiet);
    // One day ahead. The fake and the stored token get the same expiry, so both sides agree on how
    // long the sign-in lasts.
    const auto expires = fakes::FakeCloud::now_secs() + 86400;
    account::Token t{cloud.issue_token("owner@venue.example", expires), expires};
    if (!runtime.block_on(account::persist_token(*app->account, t, std::nullopt))) return false;
    account::apply_login(*app->account, "owner@venue.example", "");
    app->wifi_db->set_owner(wifi::PortalOwner::app);

    records::Settings s;
    s.online_sale_enabled = true;
    s.online_currency = "EUR";
    records::Plan p;
    p.name = "Hour";
    p.duration_minutes = 60;
    p.max_devices = 1;
    // The same 500 stands in seed's rows, in the orders the gateway lists and in the settlement
    // call, and the currency above is the one in those rows; change them together.
    p.price_minor = 500;
    p.expires_in_hours = 24;
    // Both saves run under one hold of the lock. An error from the settings returns before the
    // plan is saved; otherwise the result is the new plan's id, which seed and the settlements
    // need.
    auto setup = [&](sql::Db& db) -> Result<std::string> {
      if (auto ok = db::save_settings(db, s); !ok) return ok.error();
      return db::save_plan(db, p);
    };
    auto saved = app->wifi_db->with_lock<Result<std::string>>(setup);
    if (!saved) return false;
    plan_id = *saved;
    return true;
  }

  // Moves the three parts out of app, so that they are destroyed only after the runtime has gone
  // and not with app before it. When start failed early there is no app and nothing to move.
  ~Bench() {
    if (app) {
      kept_account = std::move(app->account);
      kept_portal = std::move(app->portal);
      kept_db = std::move(app->wifi_db);
    }
  }

  // `count` rows waiting for payment from `first` on, listed by the gateway as "checkout".
  void seed(int first, int count, const char* charge_state) {
    nlohmann::json orders = nlohmann::json::array();
    // One transaction for the whole batch, so that 1000 rows cost one commit. The first failing
    // row leaves before the commit.
    auto insert = [&](sql::Db& db) -> Status {
      auto tx = sql::Tx::begin(db);
      if (!tx) return tx.error();
      for (int i = first; i < first + count; ++i) {
        auto st = db.prepare(
            "INSERT INTO wifi_online_orders (order_ref, gateway, plan_id, plan_name, amount_minor, currency, "
            "charge_id, status, created_at, updated_at) VALUES (?1, 'fp', ?2, 'Hour', 500, 'EUR', ?3, 'checkout', 1, 1)");
        if (!st) return st.error();
        st->bind(1, ref_of(i)).bind(2, plan_id).bind(3, static_cast<std::int64_t>(i));
        if (auto done = st->run(); !done) return done.error();
      }
      return tx->commit();
    };
    static_cast<void>(app->wifi_db->with_lock<Status>(insert));
    for (int i = first; i < first + count; ++i) {
      // The id is the row's order_ref, and the charge below is filed under it too: the store, the
      // gateway and the cloud are joined by this one string.
      orders.push_back({{"id", ref_of(i)},
                        {"plan", {{"id", plan_id}, {"price_minor", 500}}},
                        {"status", {{"state", "checkout"}}}});
      cloud.set_charge(ref_of(i), charge_state);
    }
    gateway.set_orders(orders);
  }
};

// The same requests as the waiting cycle, sent by a bare client: the order list and 20 status pieces.
double bare_requests(Bench& b, int pieces) {
  // Both clients, the session and the token are made ready before the clock starts. The
  // connections are opened by the requests themselves, so the TLS handshakes are part of the time.
  httplib::SSLClient gw("127.0.0.1", b.gateway.port());
  gw.enable_server_certificate_verification(false);
  const std::string session = b.gateway.issue_session();
  httplib::SSLClient cloud("127.0.0.1", b.cloud.port());
  cloud.enable_server_certificate_verification(false);
  const auto tokens = b.cloud.live_tokens();
  const httplib::Headers cloud_auth{{"Authorization", "Bearer " + (tokens.empty() ? std::string() : tokens[0])}};
  const auto start = Clock::now();
  static_cast<void>(gw.Get("/api/portal/orders", httplib::Headers{{"Authorization", "Bearer " + session}}));
  for (int p = 0; p < pieces; ++p) {
    std::string refs;
    // Piece p covers the numbers p * 50 to p * 50 + 49: the last of 20 pieces asks for 950 to 999,
    // the end of the 1000 orders seeded from 0.
    for (int i = 0; i < 50; ++i) {
      if (i > 0) refs += ',';
      refs += ref_of(p * 50 + i);
    }
    static_cast<void>(cloud.Get(("/v1/lumivane/guest-sales/status?order_refs=" + refs).c_str(), cloud_auth));
  }
  return ms_since(start);
}

}  // namespace

// Each measurement has its own range of order numbers (0 to 999, 5000 to 5099, 9000 to 9099), so
// no reference is used twice.
int main() {
  Bench b;
  if (!b.start()) {
    std::fprintf(stderr, "cannot start the fakes or the store\n");
    return 1;
  }
  online::SalesLoop loop;
  b.runtime.block_on(loop.cycle(*b.app));  // the configuration fetched, the first settled poll made

  b.seed(0, 1000, "pending");
  // Drops the calls of the first cycle, so that the count below belongs to the waiting cycle
  // alone.
  b.cloud.clear_log();
  auto start = Clock::now();
  b.runtime.block_on(loop.cycle(*b.app));
  const double waiting = ms_since(start);
  // Counted before bare_requests, which sends its 20 status requests to the same path of the same
  // fake.
  const auto status_calls = b.cloud.log_of("/v1/lumivane/guest-sales/status").size();
  const double bare = bare_requests(b, 20);
  std::printf("1000 orders waiting: one cycle %.0f ms (%zu status calls; goal under 3000 ms); bare requests %.0f ms\n",
              waiting, status_calls, bare);

  // 100 paid orders; the waiting ones leave the list.
  auto drop = [](sql::Db& db) { return db.exec("DELETE FROM wifi_online_orders"); };
  static_cast<void>(b.app->wifi_db->with_lock<Status>(drop));
  b.seed(5000, 100, "succeeded");
  start = Clock::now();
  b.runtime.block_on(loop.cycle(*b.app));
  const double paid = ms_since(start);
  std::printf("100 paid orders: one cycle %.0f ms (%zu results, %zu acks; goal under 3000 ms)\n", paid,
              b.gateway.results().size(), b.cloud.acks().size());

  // The database time of one settlement, under the connection lock, beside its bare statements.
  b.seed(9000, 100, "pending");
  double total = 0;
  double worst = 0;
  for (int i = 9000; i < 9100; ++i) {
    const std::string ref = ref_of(i);
    auto sell = [&](sql::Db& db) -> Result<records::Ticket> {
      return db::fulfil_online_order(db, ref, b.plan_id, 500);
    };
    // The time covers handing the work to the database and waiting for its answer, not the
    // statements alone. The bare work below goes through the same call, so the two figures
    // compare.
    const auto t0 = Clock::now();
    auto sold = b.runtime.block_on(b.app->wifi_db->run(sell));
    const double ms = ms_since(t0);
    if (!sold) std::fprintf(stderr, "sale failed: %s\n", sold.error().key.c_str());
    total += ms;
    worst = std::max(worst, ms);
  }
  double bare_total = 0;
  for (int i = 0; i < 100; ++i) {
    auto raw = [&](sql::Db& db) -> Status {
      auto tx = sql::Tx::begin(db);
      if (!tx) return tx.error();
      const std::string id = "bare" + std::to_string(i);
      auto st = db.prepare(
          "INSERT INTO tickets (id, code, plan_id, status, created_at, sold_at, payment_method, price_minor) "
          "VALUES (?1, ?1, ?2, 'active', 1, 1, 'online', 500)");
      if (!st) return st.error();
      st->bind(1, id).bind(2, b.plan_id);
      if (auto done = st->run(); !done) return done.error();
      // Matches no row, since every seeded reference is 32 hexadecimal digits: the figure holds
      // the statement and its search, but no changed order.
      auto up = db.prepare("UPDATE wifi_online_orders SET ticket_id = ?1 WHERE order_ref = 'none'");
      if (!up) return up.error();
      up->bind(1, id);
      if (auto done = up->run(); !done) return done.error();
      return tx->commit();
    };
    const auto t0 = Clock::now();
    static_cast<void>(b.runtime.block_on(b.app->wifi_db->run(raw)));
    bare_total += ms_since(t0);
  }
  std::printf("database time per settlement: %.2f ms average, %.2f ms worst (goal under 50 ms); bare insert and "
              "update %.2f ms\n",
              total / 100, worst, bare_total / 100);
  // The database is still open here, as b lives until main returns; Linux lets open files be
  // unlinked and frees their space once they are closed.
  std::error_code ec;
  std::filesystem::remove_all(b.dir, ec);
  return 0;
}
