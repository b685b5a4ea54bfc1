// The event stream's record reader, and the member-login answers against the fake gateway.
//   1. 10 MB of records fed in pieces of 1-4 KiB, and one 64 KiB record fed one byte at a time: MB/s of each
//      (goals: at least 50 MB/s; the one-byte case no slower than 10x the large-piece case).
//   2. 8 member logins at once, then 100 one after another: the p95 answer time beside one bare Argon2 verify
//      (goal: within 2x).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "base/uuid.hpp"
#include "fakes/fake_gateway.hpp"
#include "portal/member_login.hpp"
#include "portal/stream.hpp"
#include "wifi/db.hpp"
#include "wifi/member_sales.hpp"
#include "wifi/members.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void reader_figures() {
  std::string stream;
  // The blank line at the end closes the record. One record is 20 + 14 + 180 + 4 = 218 bytes, so
  // the loop below stops at 45,872 of them, 10,000,096 bytes in all.
  const std::string record = "event: portal_order\ndata: {\"ref\":\"" + std::string(180, 'r') + "\"}\n\n";
  while (stream.size() < 10'000'000) stream += record;
  // The fixed seed gives the same pieces on each run of a build, so two runs can be compared.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> piece(1024, 4096);
  portal_events::RecordReader reader;
  std::size_t records = 0;
  auto t0 = Clock::now();
  for (std::size_t at = 0; at < stream.size();) {
    // The last piece is cut to what is left, so `at` lands exactly on the end of the stream and
    // the loop stops.
    const std::size_t n = std::min(piece(rng), stream.size() - at);
    // Pieces end wherever they fall, mostly inside a record, so the count comes out right only if
    // the reader keeps an unfinished record from one call to the next.
    records += reader.feed(std::string_view(stream).substr(at, n)).records.size();
    at += n;
  }
  const double pieces_mbs = static_cast<double>(stream.size()) / 1e6 / secs_since(t0);

  // 6 bytes of field name, 65,528 of filler and 2 newlines make exactly 65,536 bytes, with the
  // record complete only at the very last byte.
  const std::string big = "data: " + std::string(65536 - 8, 'x') + "\n\n";
  portal_events::RecordReader one;
  std::size_t big_records = 0;
  t0 = Clock::now();
  // The view points at the loop's own `c`, which changes on the next turn, so the reader has to
  // copy the byte within the call. A cost that grew with the bytes already held would show here as
  // a high ratio.
  for (char c : big) big_records += one.feed(std::string_view(&c, 1)).records.size();
  const double byte_mbs = static_cast<double>(big.size()) / 1e6 / secs_since(t0);
  std::printf("reader: %zu records, 10 MB in 1-4 KiB pieces: %.1f MB/s (goal >= 50)\n", records, pieces_mbs);
  std::printf("reader: one %zu-byte record one byte at a time: %.1f MB/s (%zu record); large/one-byte ratio %.1fx "
              "(goal <= 10x)\n",
              big.size(), byte_mbs, big_records, pieces_mbs / byte_mbs);
}

void login_figures() {
  const auto dir = std::filesystem::temp_directory_path() / ("sse_bench-" + uuid::v4());
  std::filesystem::create_directories(dir);
  {
    // What uses the folder lives in this inner block, so the database is closed before the folder
    // is removed. The runtime comes first because the objects after it use its pools and are
    // destroyed before it.
    rt::Runtime runtime{4, 4};
    auto conn = db::open(dir);
    if (!conn) {
      std::printf("login: cannot open the store: %s\n", conn.error().key.c_str());
      return;
    }
    records::Member m;
    m.username = "ayse";
    m.password = "pass-ayse-1";
    m.active = true;
    auto id = members::save(*conn, m);
    if (!id) return;
    // A plan and a voucher for the member.
    const std::string plan = uuid::v4();
    auto st = conn->prepare(
        "INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, active, deleted, created_at, "
        "updated_at) VALUES (?1, 'Day', 1440, 2, 500, 1, 0, 1, 1)");
    if (st) {
      st->bind(1, plan);
      (void)st->run();
    }
    (void)db::sell_to_member(*conn, plan, *id, "cash", std::nullopt);
    // The connection moves into `wdb` here, so set-up that uses `conn` directly has to come before
    // this line.
    wifi::WifiDb wdb(std::move(*conn), runtime.blocking());

    fakes::FakeGateway fake;
    if (!fake.start()) return;
    // Each login needs a request id of its own: 0 to 7 serve the burst and 8 to 107 the sequential
    // run. Changing either count means changing this one.
    for (int i = 0; i < 108; ++i) {
      const std::string rid = "req-" + std::to_string(i);
      // The gateway hands back the password saved above, so the logins are timed with matching
      // credentials.
      fake.route("GET", "/api/portal/member-requests/" + rid, [](const httplib::Request&, httplib::Response& res) {
        fakes::FakeGateway::reply_json(res, 200, R"({"username":"ayse","password":"pass-ayse-1","mac":""})");
      });
      fake.route("POST", "/api/portal/member-requests/" + rid + "/result",
                 [](const httplib::Request&, httplib::Response& res) { fakes::FakeGateway::reply_json(res, 200, "{}"); });
    }
    auto source = []() { return std::optional<std::string>("gateway-secret"); };
    auto gw = gateway::Gateway::make(runtime, fake.address(), "admin", fake.fingerprint(), source);

    // One bare verify, the best of five.
    auto record = runtime.block_on(wdb.run([](sql::Db& c) { return members::find_login(c, "ayse"); }));
    // Larger than any real time, so the first run replaces it. The minimum is kept because other
    // load on the machine can only make a run slower.
    double verify = 1e9;
    for (int i = 0; i < 5; ++i) {
      auto t0 = Clock::now();
      (void)members::verify_password(*record, "pass-ayse-1");
      verify = std::min(verify, secs_since(t0));
    }

    // The permit is taken before the clock starts, so the figure covers the login task alone.
    auto one = [&](int i) {
      auto permit = portal_events::member_login_slots().try_acquire();
      auto t0 = Clock::now();
      runtime.block_on(portal_events::member_login_task("req-" + std::to_string(i), std::move(*permit), gw, wdb));
      return secs_since(t0);
    };
    std::vector<std::thread> eight;
    std::vector<double> burst(8);
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed.
    // `i` is captured by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i) eight.emplace_back([&, i] { burst[static_cast<std::size_t>(i)] = one(i); });
    for (auto& t : eight) t.join();
    std::vector<double> times;
    for (int i = 8; i < 108; ++i) times.push_back(one(i));
    std::sort(times.begin(), times.end());
    std::sort(burst.begin(), burst.end());
    // With 100 sorted times, index 94 is the 95th smallest and leaves five slower ones above it;
    // index 49 is likewise the 50th.
    const double p95 = times[94];
    std::printf("login: one Argon2 verify %.1f ms; 8 at once: slowest %.1f ms; 100 sequential: p50 %.1f ms, p95 %.1f "
                "ms = %.2fx the verify (goal <= 2x)\n",
                verify * 1e3, burst.back() * 1e3, times[49] * 1e3, p95 * 1e3, p95 / verify);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main() {
  reader_figures();
  login_figures();
  return 0;
}
