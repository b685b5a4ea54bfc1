// The daily backup as the running program makes it: the gateway sync task calls the trigger on every cycle, with
// no gateway configured, and the program's clock is moved the way the `tick` test hook moves it.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "backup_support.hpp"
#include "portal/state.hpp"
#include "portal/sync.hpp"

namespace {

using namespace backup_support;
using backup::BackupKind;

class DailyFromTheSync : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open(tmp.path());
    ASSERT_TRUE(opened) << opened.error().key;
    app.wifi_db = std::make_unique<wifi::WifiDb>(std::move(*opened), runtime.blocking());
    app.portal = std::make_unique<portal::PortalState>(runtime.io());
    auto state = backup::init(app);
    ASSERT_TRUE(state) << state.error().key;
    app.backup_state = *state;
    // 04:58:30 in Istanbul (UTC+3) on 16 December, moving with the program's clock.
    const std::int64_t start = utc(2026, 12, 16, 1, 58, 30);
    const std::int64_t offset = clocks::offset_secs();
    app.backup_state->clock.wall_secs = [start, offset] { return start + clocks::offset_secs() - offset; };
    app.backup_state->clock.zone = [] { return business_day::find_zone("Europe/Istanbul"); };
  }
  void TearDown() override {
    portal::stop_gateway_tasks(app);
    settle();
  }

  // Moves the program's clock and waits until the sync task has run its cycle and sleeps again.
  void tick(std::int64_t secs) {
    clocks::shift(secs);
    const auto offset = clocks::offset_secs();
    const auto wake = app.portal->sync_wake.raise();
    ASSERT_TRUE(app.portal->wait_idle(offset, wake, 20000));
  }
  // Waits (bounded) until a daily task that the last cycle started has ended.
  void settle() {
    if (!app.backup_state) return;
    for (int i = 0; i < 4000 && app.backup_state->auto_running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(app.backup_state->auto_running.load());
  }
  std::optional<clocks::MonoTime> last_check() {
    std::lock_guard lock(app.backup_state->daily_m);
    return app.backup_state->last_daily_check;
  }
  std::vector<std::string> dailies() {
    std::vector<std::string> out;
    for (const auto& e : backup::list_backups(app.backup_state->backups_dir)) {
      if (e.manifest.kind == BackupKind::daily) out.push_back(e.name);
    }
    return out;
  }
  std::optional<std::string> last_daily() {
    auto read = [](sql::Db& db) { return db::kv_get(db, "backup_last_daily"); };
    auto v = app.wifi_db->with_lock<Result<std::optional<std::string>>>(read);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }

  rt::Runtime runtime{2, 4};
  testing_support::TempDir tmp;
  app::AppContext ctx;
  platform::RecordingHost host;
  AppState app{ctx, Paths{tmp.path(), std::nullopt}, runtime, host};
};

TEST_F(DailyFromTheSync, TheFirstCycleMakesTheDaysBackupAndLaterCyclesOfTheSameDayMakeNoOther) {
  EXPECT_TRUE(dailies().empty());
  portal::spawn_gateway_tasks(app);
  tick(0);
  settle();
  ASSERT_EQ(dailies().size(), 1u);
  EXPECT_EQ(last_daily(), "2026-12-15");
  const auto first_check = last_check();
  ASSERT_TRUE(first_check);

  // Within the minute the gate stays shut; the first cycle a minute on lets the task look again, and it finds the
  // day done.
  tick(30);
  settle();
  EXPECT_EQ(last_check(), first_check);
  tick(31);
  settle();
  EXPECT_NE(last_check(), first_check);
  EXPECT_EQ(dailies().size(), 1u);
  for (int i = 0; i < 3; ++i) {
    tick(1);
    settle();
  }
  EXPECT_EQ(dailies().size(), 1u);

  // 05:00:31: the business day of 16 December begins, and the next cycle whose gate opens makes its backup.
  tick(60);
  settle();
  EXPECT_EQ(last_daily(), "2026-12-16");
  EXPECT_EQ(dailies().size(), 2u);
  tick(60);
  settle();
  EXPECT_EQ(dailies().size(), 2u);
}

}  // namespace
