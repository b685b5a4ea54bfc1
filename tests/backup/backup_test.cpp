// Making backups through BackupState: failures leave nothing, the start-up cleanup, the second folder and the
// daily backup with its gate, hold-off and business date.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "backup_support.hpp"

namespace {

using namespace backup_support;
using backup::BackupKind;

class MakingTest : public BackupFixture {};

TEST_F(MakingTest, ABackupsFolderThatCannotBeWrittenFailsAndLeavesNoTemporaryFile) {
  // A path below a regular file cannot be a folder, even for root.
  std::ofstream(tmp_ / "plain") << "x";
  auto blocked = std::make_shared<backup::BackupState>(tmp_ / "plain", "1.0.0", *wifi_, runtime_);
  auto r = backup::backup_now_blocking(*blocked, BackupKind::manual);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "backup.failed");
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"data", "plain"}));

  // The folder exists but refuses the archive: the snapshot and the ".part" file are gone afterwards.
  fs::create_directories(backups());
  auto snapshot = backups() / ".snapshot-test.sqlite";
  auto copy = [&snapshot](sql::Db& db) { return backup::vacuum_into(db, snapshot); };
  ASSERT_TRUE(wifi_->with_lock<Status>(copy));
  fs::create_directories(backups() / ("lumivane-manual-20261216-120000.qxgm"));  // the name is taken by a folder
  fs::create_directories(backups() / (".lumivane-manual-20261216-120000-2.qxgm.part") / "x");  // and the .part
  auto made = backup::write_archive(*state_, snapshot, BackupKind::manual);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().key, "backup.failed");
  EXPECT_FALSE(fs::exists(snapshot));
  for (const auto& n : names_in(backups())) EXPECT_EQ(n.find(".snapshot-"), std::string::npos) << n;
}

TEST_F(MakingTest, ABrokenDatabaseLockAnswersItsOwnTextAndWritesNothing) {
  auto boom = [](sql::Db&) -> Status { throw std::runtime_error("fault"); };
  EXPECT_THROW(wifi_->with_lock<Status>(boom), std::runtime_error);
  auto r = make(BackupKind::manual);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "database unavailable");
  EXPECT_TRUE(names_in(backups()).empty());
}

TEST_F(MakingTest, StartUpRemovesLeftSnapshotsUnfinishedArchivesAndTheRestoreWorkFolder) {
  ASSERT_TRUE(make(BackupKind::manual));
  for (const char* n : {".snapshot-1b9d.sqlite", ".snapshot-1b9d.sqlite-journal", ".lumivane-manual-x.qxgm.part",
                        ".lumivane-manual-x.qxgm.part.Ab12Cd", "notes.txt"}) {
    std::ofstream(backups() / n) << "secret";
  }
  fs::create_directories(state_->work_dir / "id");
  app::AppContext ctx;
  ctx.version = "1.0.0";
  platform::RecordingHost host;
  Paths paths;
  paths.data_dir = data_;
  AppState app{ctx, paths, runtime_, host};
  app.wifi_db = std::move(wifi_);
  auto state = backup::init(app);
  ASSERT_TRUE(state);
  EXPECT_FALSE(fs::exists(state_->work_dir));
  auto left = names_in(backups());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], "notes.txt");
  EXPECT_EQ(left[0].rfind("lumivane-manual-", 0), 0u);
  wifi_ = std::move(app.wifi_db);
}

class SecondFolderTest : public BackupFixture {
 protected:
  Result<backup::BackupOverview> choose(const fs::path& p) {
    return backup::set_second_dir(*state_, backup::FolderChoice{p, std::nullopt});
  }
};

TEST_F(SecondFolderTest, ChoosingRefusesTheBackupsFolderAndUnwritableFoldersAndChangesNothing) {
  fs::create_directories(backups() / "inner");
  std::ofstream(tmp_ / "plain") << "x";
  struct Case {
    fs::path folder;
    std::string key;
  };
  const std::vector<Case> cases = {
      {backups(), "backup.second_same"},
      {backups() / "inner", "backup.second_same"},
      {backups() / "not-yet", "backup.second_same"},
      {data_ / "." / "backups", "backup.second_same"},
      {tmp_ / "plain" / "below", "backup.second_unwritable"},
      {tmp_ / "missing", "backup.second_unwritable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    auto r = choose(c.folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, c.key);
  }
  EXPECT_EQ(kv_value("backup_second_dir"), std::nullopt);
  EXPECT_EQ(names_in(backups()), std::vector<std::string>{"inner"});
}

TEST_F(SecondFolderTest, ChoosingStoresTheFolderAndClearingLeavesTheEmptyText) {
  const fs::path usb = tmp_ / "usb";
  fs::create_directories(usb);
  auto chosen = choose(usb);
  ASSERT_TRUE(chosen) << chosen.error().key;
  EXPECT_EQ(chosen->second_dir, usb.string());
  EXPECT_TRUE(names_in(usb).empty());  // the write test's file is gone
  EXPECT_EQ(kv_value("backup_second_dir"), usb.string());

  // A cancelled dialog and a URL that is no local file change nothing.
  auto cancelled = backup::set_second_dir(*state_, backup::FolderChoice{});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->second_dir, usb.string());
  auto remote = backup::set_second_dir(*state_, backup::FolderChoice{std::nullopt, "file://nas/share"});
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->second_dir, usb.string());

  // A file URL of this machine is a path.
  const fs::path other = tmp_ / "other dir";
  fs::create_directories(other);
  auto by_url = backup::set_second_dir(*state_, backup::FolderChoice{std::nullopt, "file://" + (tmp_ / "other%20dir").string()});
  ASSERT_TRUE(by_url);
  EXPECT_EQ(by_url->second_dir, other.string());

  auto cleared = backup::clear_second_dir(*state_);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(json::dump(cleared->to_json()), R"({"backups":[],"second_dir":null,"second_error":null})");
  EXPECT_EQ(kv_value("backup_second_dir"), "");
}

TEST(FileUrl, OnlyLocalFileUrlsBecomePaths) {
  EXPECT_EQ(backup::path_of_file_url("file:///media/usb/backups"), fs::path("/media/usb/backups"));
  EXPECT_EQ(backup::path_of_file_url("file://localhost/media/usb"), fs::path("/media/usb"));
  EXPECT_EQ(backup::path_of_file_url("file:///media/USB%20Stick"), fs::path("/media/USB Stick"));
  for (const char* bad : {"file://nas/share", "smb://nas/share", "file:///a%2Fb", "file:///a%00b", "not a url"}) {
    EXPECT_EQ(backup::path_of_file_url(bad), std::nullopt) << bad;
  }
}

TEST_F(SecondFolderTest, DailiesAreCopiedAndPrunedThereManualOnesNeverAndAFailedCopyShowsUntilTheNextSuccess) {
  const fs::path usb = tmp_ / "usb";
  fs::create_directories(usb);
  ASSERT_TRUE(choose(usb));
  // A manual archive and a foreign file in the second folder are never touched.
  auto manual = make(BackupKind::manual);
  ASSERT_TRUE(manual);
  fs::copy_file(backups() / manual->name, usb / manual->name);
  std::ofstream(usb / "holiday.jpg") << "x";

  for (int day = 0; day < 15; ++day) {
    ASSERT_TRUE(make(BackupKind::daily));
    advance(86400);
  }
  auto count_daily = [](const fs::path& folder) {
    int n = 0;
    for (const auto& e : backup::list_backups(folder)) n += e.manifest.kind == BackupKind::daily;
    return n;
  };
  EXPECT_EQ(count_daily(backups()), 14);
  EXPECT_EQ(count_daily(usb), 14);
  EXPECT_TRUE(fs::exists(usb / manual->name));
  EXPECT_TRUE(fs::exists(usb / "holiday.jpg"));
  EXPECT_EQ(backup::overview(*state_).second_error, std::nullopt);

  // The stick is replaced by a file: the copy fails, the daily itself succeeds.
  fs::remove_all(usb);
  std::ofstream(usb) << "not a folder";
  auto daily = make(BackupKind::daily);
  ASSERT_TRUE(daily);
  EXPECT_EQ(backup::overview(*state_).second_error, "backup.second_unwritable");
  EXPECT_EQ(json::dump(backup::overview(*state_).to_json()).find(R"("second_error":"backup.second_unwritable")") !=
                std::string::npos,
            true);
  // A manual backup leaves the error alone; the next good daily copy clears it.
  ASSERT_TRUE(make(BackupKind::manual));
  EXPECT_EQ(backup::overview(*state_).second_error, "backup.second_unwritable");
  fs::remove(usb);
  advance(86400);
  ASSERT_TRUE(make(BackupKind::daily));
  EXPECT_EQ(backup::overview(*state_).second_error, std::nullopt);
  for (const auto& n : names_in(usb)) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
}

TEST_F(SecondFolderTest, ASecondFolderThatIsTheBackupsFolderIsSkippedAsSuccess) {
  kv("backup_second_dir", backups().string());
  ASSERT_TRUE(make(BackupKind::daily));
  EXPECT_EQ(backup::list_backups(backups()).size(), 1u);
  EXPECT_EQ(backup::overview(*state_).second_error, std::nullopt);
}

class DailyTest : public BackupFixture {
 protected:
  // Waits (bounded) until the trigger's task has ended.
  void settle() {
    for (int i = 0; i < 2000 && state_->auto_running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(state_->auto_running.load());
  }
  int dailies() {
    int n = 0;
    for (const auto& e : backup::list_backups(backups())) n += e.manifest.kind == BackupKind::daily;
    return n;
  }
};

TEST_F(DailyTest, TheBusinessDateTurnsAtTheStartHourAndANewDayMakesOneBackup) {
  // 04:59 local time (Istanbul, UTC+3) on 16 December: still the business day of 15 December.
  wall_ = utc(2026, 12, 16, 1, 59);
  EXPECT_EQ(backup::daily_due(*state_), "2026-12-15");
  kv("backup_last_daily", "2026-12-15");
  EXPECT_EQ(backup::daily_due(*state_), std::nullopt);
  backup::maybe_daily(state_);
  settle();
  EXPECT_EQ(dailies(), 0);

  advance(60);  // 05:00
  EXPECT_EQ(backup::daily_due(*state_), "2026-12-16");
  backup::maybe_daily(state_);
  settle();
  EXPECT_EQ(dailies(), 1);
  EXPECT_EQ(kv_value("backup_last_daily"), "2026-12-16");

  // The day is done: later cycles make nothing more.
  advance(3600);
  backup::maybe_daily(state_);
  settle();
  EXPECT_EQ(dailies(), 1);

  // A later start hour moves today's business date back: another backup the same calendar day.
  kv("settings", R"({"business_day_start_hour":8})");
  EXPECT_EQ(backup::daily_due(*state_), "2026-12-15");
}

TEST_F(DailyTest, TheGateOpensOnceAMinute) {
  backup::maybe_daily(state_);
  settle();
  EXPECT_EQ(dailies(), 1);
  // Another day begins, but within the minute the gate stays shut.
  kv("backup_last_daily", "2000-01-01");
  advance(30);
  backup::maybe_daily(state_);
  settle();
  EXPECT_EQ(dailies(), 1);
  advance(30);
  backup::maybe_daily(state_);
  settle();
  EXPECT_EQ(dailies(), 2);
}

TEST_F(DailyTest, AFailedDailyWaitsThirtyMinutesThenTriesAgain) {
  // The backups folder cannot be made: a regular file stands in its place.
  std::ofstream(backups()) << "in the way";
  backup::maybe_daily(state_);
  settle();
  EXPECT_EQ(kv_value("backup_last_daily"), std::nullopt);
  {
    std::lock_guard lock(state_->daily_m);
    EXPECT_TRUE(state_->last_daily_failure.has_value());
  }
  fs::remove(backups());
  for (int minute = 1; minute < 30; ++minute) {
    advance(60);
    backup::maybe_daily(state_);
    settle();
    ASSERT_EQ(dailies(), 0) << "minute " << minute;
  }
  advance(60);
  backup::maybe_daily(state_);
  settle();
  EXPECT_EQ(dailies(), 1);
  EXPECT_EQ(kv_value("backup_last_daily"), "2026-12-16");
  std::lock_guard lock(state_->daily_m);
  EXPECT_FALSE(state_->last_daily_failure.has_value());
}

TEST_F(DailyTest, ATaskStillRunningKeepsTheTriggerFromStartingASecond) {
  // A manual backup holds the lock: the daily task waits for it.
  auto held = runtime_.block_on(state_->backup_lock.lock());
  backup::maybe_daily(state_);
  EXPECT_TRUE(state_->auto_running.load());
  advance(120);
  backup::maybe_daily(state_);  // gate open, but a task runs
  { auto release = std::move(held); }
  settle();
  EXPECT_EQ(dailies(), 1);
}

TEST_F(DailyTest, AFailedCopyToTheSecondFolderStillRecordsTheDay) {
  std::ofstream(tmp_ / "plain") << "x";
  kv("backup_second_dir", (tmp_ / "plain" / "below").string());
  backup::maybe_daily(state_);
  settle();
  EXPECT_EQ(dailies(), 1);
  EXPECT_EQ(kv_value("backup_last_daily"), "2026-12-16");
  EXPECT_EQ(backup::overview(*state_).second_error, "backup.second_unwritable");
}

}  // namespace
