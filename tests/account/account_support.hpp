// Fixtures for the account tests: a runtime, a real database in a temporary folder, the fake cloud on 127.0.0.1
// (trusted through its test authority), and the account state built by account::init against it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account/state.hpp"
#include "base/clock.hpp"
#include "fakes/fake_cloud.hpp"
#include "gateway/secrets.hpp"
#include "platform/machine_id.hpp"
#include "platform/host.hpp"
#include "support/machine_id.hpp"
#include "support/temp_dir.hpp"
#include "wifi/db.hpp"

namespace account_support {

inline constexpr const char* k_email = "owner@venue.example";
inline constexpr const char* k_password = " pass word ";

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    fake.add_account({k_email, k_password, "Venue Owner", std::nullopt, false, false, false});
    auto conn = db::open(tmp.path());
    ASSERT_TRUE(conn) << conn.error().key;
    db = std::make_unique<wifi::WifiDb>(std::move(*conn), runtime.blocking());
    auto second = sql::Db::open(tmp / "wifi.sqlite");
    ASSERT_TRUE(second);
    peek = std::move(*second);
  }

  account::cloud::ClientConfig config() const {
    account::cloud::ClientConfig c;
    c.base = fake.url();
    c.ca_pem = fake.ca_pem();
    return c;
  }
  account::cloud::CloudClient client() { return account::cloud::CloudClient(runtime, config()); }

  // The state as start-up builds it from what the database holds now. The renewal task waits far beyond any test
  // unless `times` says otherwise.
  account::AccountState& start(account::RenewalTimes times = quiet()) {
    state = account::init(runtime, host, *db, config(), times);
    return *state;
  }
  static account::RenewalTimes quiet() {
    account::RenewalTimes t;
    t.first = std::chrono::hours(24 * 365 * 50);
    return t;
  }

  template <class T>
  T run(rt::Task<T> task) {
    return runtime.block_on(std::move(task));
  }

  std::optional<std::string> kv(const std::string& key) {
    auto v = db::kv_get(peek, key);
    return v ? *v : std::nullopt;
  }
  void set_kv(const std::string& key, const std::string& value) { ASSERT_TRUE(db::kv_set(peek, key, value)); }
  // Makes the WifiDb mutex unusable, as a failed holder would.
  void poison_db() {
    try {
      auto boom = [](sql::Db&) -> Status { throw std::runtime_error("boom"); };
      static_cast<void>(db->with_lock<Status>(boom));
    } catch (...) {
    }
  }

  // Waits (bounded) until pred() holds.
  template <class P>
  static bool eventually(P pred, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

  // Declared in this order so that the runtime (and every task on it) ends before the state and the database.
  testing_support::TempDir tmp;
  fakes::FakeCloud fake;
  platform::RecordingHost host;
  std::unique_ptr<wifi::WifiDb> db;
  std::unique_ptr<account::AccountState> state;
  sql::Db peek;
  rt::Runtime runtime{2, 4};
};

}  // namespace account_support
