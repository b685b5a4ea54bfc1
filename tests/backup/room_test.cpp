// Backups and restore checks on a disk without room: a backup never takes the room the desk's sales need, whatever
// it wrote is gone before the sales waiting for the database go on, and a good archive checked on a full disk is
// a failure to write, never a damaged archive. Some tests run on a small tmpfs that they mount (the tests run as
// root, in CI as here); the others give the backup a free-space figure of their own.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "backup/restore.hpp"
#include "backup_support.hpp"
#include "platform/file.hpp"
#include "wifi/tickets.hpp"

namespace {

using namespace backup_support;
using backup::BackupKind;

constexpr std::uint64_t k_mib = std::uint64_t{1} << 20;

// A tmpfs of a given size at a folder of its own, for as long as the object lives.
class SmallDisk {
 public:
  SmallDisk(fs::path at, std::uint64_t bytes) : at_(std::move(at)) {
    fs::create_directories(at_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      ADD_FAILURE() << "cannot mount a tmpfs at " << at_ << ": " << std::strerror(errno)
                    << " (these tests need root with the right to mount, as CI has)";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const fs::path& path() const { return at_; }
  // A new size; the disk keeps what it holds.
  void resize(std::uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    ASSERT_EQ(::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()), 0)
        << std::strerror(errno);
  }
  std::uint64_t free_bytes() const { return platform::free_bytes(at_).value_or(0); }
  std::uint64_t used_bytes() const {
    std::error_code ec;
    const auto space = fs::space(at_, ec);
    return ec ? 0 : space.capacity - space.free;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Everything in a folder that a backup or a check writes on its way: snapshots, compressed streams, unfinished
// archives.
std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& name : names_in(folder)) {
    if (name.rfind(".snapshot-", 0) == 0 || name.find(".part") != std::string::npos ||
        name.find(".deflate") != std::string::npos) {
      out.push_back(name);
    }
  }
  return out;
}

// The figures of the line a backup without room logs: needed, and free.
std::optional<std::pair<std::uint64_t, std::uint64_t>> room_line(const std::string& log) {
  static const std::regex line(
      R"(backup: not enough free disk space: (\d+) bytes needed \(\d+ and \d+ kept free for the database\), (\d+) bytes free)");
  std::smatch m;
  if (!std::regex_search(log, m, line)) return std::nullopt;
  return std::make_pair(std::stoull(m[1].str()), std::stoull(m[2].str()));
}

class RoomFixture : public BackupFixture {
 protected:
  // Vouchers sold with their ledger rows, with random ids as real rows have: some megabytes of store.
  void seed_store(int vouchers) {
    exec("INSERT INTO wifi_plans (id, name, duration_minutes, max_devices, price_minor, created_at, updated_at) "
         "VALUES ('p1', 'Hour', 60, 1, 1500, 1, 1);"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
         std::to_string(vouchers) +
         ") INSERT INTO tickets (id, code, plan_id, status, duration_minutes, price_minor, created_at, sold_at, "
         "payment_method) SELECT lower(hex(randomblob(16))), 'AC' || printf('%07d', i), 'p1', 'used', 60, 1500, "
         "1700000000 + i, 1700000000 + i, 'cash' FROM n;"
         "INSERT INTO wifi_ledger (id, kind, ticket_id, plan_id, payment_method_id, amount_minor, created_at) "
         "SELECT lower(hex(randomblob(16))), 'sale', id, plan_id, payment_method, price_minor, sold_at FROM tickets;"
         "PRAGMA wal_checkpoint(TRUNCATE);");
  }
  std::uint64_t snapshot_size() {
    auto measure = [](sql::Db& db) { return backup::snapshot_bytes(db); };
    return wifi_->with_lock<Result<std::uint64_t>>(measure).value();
  }
  Status sell() {
    auto sale = [this](sql::Db& db) -> Status {
      // What a sale that got the database finds of the backup's files: nothing, unless a backup is under way.
      if (!temporary_files(backups()).empty()) found_backup_files_ = true;
      auto sold = db::sell_new_voucher(db, "p1", "cash", std::nullopt);
      if (!sold) return sold.error();
      return {};
    };
    return wifi_->with_lock<Status>(sale);
  }
  std::int64_t ledger_rows() { return backup::live_counts(*state_).value().ledger_rows; }
  std::atomic<bool> found_backup_files_{false};
};

// --- with a free-space figure of the test's own ------------------------------------------------------------------

class InjectedRoomTest : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    seed_store(2000);
    state_->free_space = [this](const fs::path& folder) -> std::optional<std::uint64_t> {
      asked_ = folder;
      return free_.load();
    };
  }
  std::atomic<std::uint64_t> free_{0};
  fs::path asked_;
};

TEST_F(InjectedRoomTest, EveryKindOfBackupWithoutRoomFailsAtOnceWritesNothingAndLogsWhatItNeededAndFound) {
  // A restore prepared while there is room, for the before-restore backup below.
  free_ = std::uint64_t{1} << 40;
  auto prepared_entry = make(BackupKind::manual);
  ASSERT_TRUE(prepared_entry) << prepared_entry.error().key;
  auto preview = runtime_.block_on(backup::prepare_restore(*state_, backups() / prepared_entry->name));
  ASSERT_TRUE(preview) << preview.error().key;
  fs::remove_all(backups());
  free_ = 5 * k_mib;
  const std::string live_before = read_file(data_ / "wifi.sqlite");

  struct Case {
    std::string what;
    std::function<Status()> attempt;
  };
  const std::vector<Case> cases = {
      {"manual", [this]() -> Status {
         auto r = make(BackupKind::manual);
         return r ? Status{} : Status{r.error()};
       }},
      {"before update", [this]() -> Status {
         auto r = runtime_.block_on(backup::run_backup(*state_, BackupKind::before_update));
         return r ? Status{} : Status{r.error()};
       }},
      {"daily", [this]() -> Status {
         EXPECT_TRUE(backup::maybe_daily(state_));
         for (int i = 0; i < 2000 && state_->auto_running.load(); ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
         std::lock_guard lock(state_->daily_m);
         EXPECT_TRUE(state_->last_daily_failure.has_value());
         if (state_->last_daily_failure) return fail("backup.failed");
         return {};
       }},
      {"before restore", [this, &preview]() -> Status {
         auto taken = backup::take_pending(*state_, preview->id);
         EXPECT_TRUE(taken);
         if (!taken) return {};
         return backup::restore_apply_blocking(*state_, taken->database_file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    const Status r = c.attempt();
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "backup.failed");
    // One line with both figures; the free one is the disk's.
    auto figures = room_line(log);
    ASSERT_TRUE(figures) << log;
    EXPECT_EQ(figures->second, 5 * k_mib);
    EXPECT_GT(figures->first, 5 * k_mib);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n') - (c.what == "daily" ? 1 : 0), 1) << log;
    // The disk asked about is that of the backups folder, which is not even made.
    EXPECT_EQ(asked_, data_);
    EXPECT_FALSE(fs::exists(backups()));
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  EXPECT_EQ(read_file(data_ / "wifi.sqlite"), live_before);
  EXPECT_EQ(ledger_rows(), 2000);
}

TEST_F(InjectedRoomTest, TheRoomAskedForCoversEverythingTheBackupWritesAndExactlyThatMuchIsEnough) {
  free_ = 0;
  testing::internal::CaptureStderr();
  ASSERT_FALSE(make(BackupKind::manual));
  auto figures = room_line(testing::internal::GetCapturedStderr());
  ASSERT_TRUE(figures);
  const std::uint64_t needed = figures->first;

  free_ = needed - 1;
  EXPECT_EQ(make(BackupKind::manual).error().key, "backup.failed");
  free_ = needed;
  auto made = make(BackupKind::manual);
  ASSERT_TRUE(made) << made.error().key;
  // At its peak the backup held the snapshot, the compressed stream (as large as the archive's database entry)
  // and the archive: all of it within what it asked for, and the margin on top.
  EXPECT_GE(needed, made->manifest.database_bytes + 2 * made->bytes + backup::k_room_margin);
  EXPECT_EQ(names_in(backups()), std::vector<std::string>{made->name});
  // Now that the folder exists, its own disk is asked.
  free_ = std::uint64_t{1} << 40;
  advance(1);
  ASSERT_TRUE(make(BackupKind::manual));
  EXPECT_EQ(asked_, backups());
}

TEST_F(InjectedRoomTest, ARestoreCheckWithoutRoomForTheCopyFailsAtOnceAndAGoodArchiveIsNeverCalledDamaged) {
  free_ = std::uint64_t{1} << 40;
  auto entry = make(BackupKind::manual);
  ASSERT_TRUE(entry) << entry.error().key;
  const fs::path archive = backups() / entry->name;
  const fs::path folder = tmp_ / "work";

  free_ = entry->manifest.database_bytes + backup::k_room_margin - 1;
  auto refused = backup::check_restore(archive, folder, state_->free_space);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "backup.failed");
  EXPECT_TRUE(names_in(folder).empty()) << "nothing is extracted";
  EXPECT_EQ(asked_, folder);

  // Through the command's own sequence: the same answer, no work left, no prepared restore.
  auto prepared = runtime_.block_on(backup::prepare_restore(*state_, archive));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().key, "backup.failed");
  EXPECT_TRUE(names_in(state_->work_dir).empty());

  free_ = entry->manifest.database_bytes + backup::k_room_margin;
  fs::remove_all(folder);
  auto accepted = backup::check_restore(archive, folder, state_->free_space);
  ASSERT_TRUE(accepted) << accepted.error().key;
}

TEST_F(InjectedRoomTest, ADailyCopyToASecondFolderWithoutRoomIsNotMadeAndTheOverviewSaysSo) {
  const fs::path second = tmp_ / "second";
  fs::create_directories(second);
  kv("backup_second_dir", second.string());
  // Room in the backups folder, none to spare on the second folder's disk.
  std::atomic<std::uint64_t> second_free{0};
  state_->free_space = [&](const fs::path& folder) -> std::optional<std::uint64_t> {
    return folder == second ? second_free.load() : std::uint64_t{1} << 40;
  };
  auto made = make(BackupKind::daily);
  ASSERT_TRUE(made) << made.error().key;
  EXPECT_TRUE(names_in(second).empty());
  EXPECT_EQ(backup::overview(*state_).second_error, "backup.second_unwritable");

  second_free = made->bytes + backup::k_room_margin + k_mib;
  advance(86400);
  auto next = make(BackupKind::daily);
  ASSERT_TRUE(next) << next.error().key;
  EXPECT_EQ(names_in(second), std::vector<std::string>{next->name});
  EXPECT_EQ(backup::overview(*state_).second_error, std::nullopt);
}

// --- on a small disk ----------------------------------------------------------------------------------------------

class SmallDiskTest : public RoomFixture {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<SmallDisk>(tmp_ / "disk", 256 * k_mib);
    ASSERT_TRUE(disk_->mounted());
    data_root_ = disk_->path();
    RoomFixture::SetUp();
    seed_store(40000);
    snapshot_ = snapshot_size();
    ASSERT_GT(snapshot_, 12 * k_mib);
  }
  void TearDown() override {
    RoomFixture::TearDown();
    state_.reset();
    wifi_.reset();
    disk_.reset();
  }
  // Leaves `bytes` free on the disk.
  void leave_free(std::uint64_t bytes) { ASSERT_NO_FATAL_FAILURE(disk_->resize(disk_->used_bytes() + bytes)); }

  // Sells at three desks at once, each sale right after the last, while `work` runs: a sale is always waiting
  // for the database. Gives the sales' errors.
  std::vector<std::string> sales_during(const std::function<void()>& work, int* made) {
    std::atomic<bool> stop{false};
    std::mutex m;
    std::vector<std::string> errors;
    int sold = 0;
    std::vector<std::thread> desks;
    for (int i = 0; i < 3; ++i) {
      desks.emplace_back([&] {
        while (!stop) {
          auto r = sell();
          std::lock_guard lock(m);
          if (r) {
            ++sold;
          } else {
            errors.push_back(r.error().key);
          }
        }
      });
    }
    work();
    stop = true;
    for (auto& t : desks) t.join();
    *made = sold;
    return errors;
  }

  std::unique_ptr<SmallDisk> disk_;
  std::uint64_t snapshot_ = 0;
};

TEST_F(SmallDiskTest, SalesGoOnWhileBackupsFailForWantOfRoomAndABackupSucceedsOnceRoomIsBack) {
  // Room for the snapshot and a little more: the rest of the backup would fill the disk.
  ASSERT_NO_FATAL_FAILURE(leave_free(snapshot_ + snapshot_ / 4));
  const std::int64_t before = ledger_rows();
  int sold = 0;
  auto errors = sales_during(
      [&] {
        for (int i = 0; i < 5; ++i) {
          // An empty journal, which each sale must make longer.
          exec("PRAGMA wal_checkpoint(TRUNCATE);");
          auto r = make(BackupKind::daily);
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().key, "backup.failed");
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      },
      &sold);
  EXPECT_TRUE(errors.empty()) << errors.size() << " sales failed, the first with: " << errors.front();
  EXPECT_GT(sold, 0);
  EXPECT_EQ(ledger_rows(), before + sold);
  EXPECT_TRUE(temporary_files(backups()).empty());

  ASSERT_NO_FATAL_FAILURE(leave_free(backup::backup_room(snapshot_size()) + backup::k_room_margin + 16 * k_mib));
  auto made = make(BackupKind::daily);
  ASSERT_TRUE(made) << made.error().key;
  EXPECT_EQ(names_in(backups()), std::vector<std::string>{made->name});
  EXPECT_EQ(made->manifest.counts.ledger_rows, before + sold);
}

TEST_F(SmallDiskTest, ASnapshotThatFillsTheDiskAfterAllIsGoneBeforeTheSalesWaitingForTheDatabaseGoOn) {
  // The backup is told there is room, and the disk fills during the copy of the live database: the sales that
  // waited for the copy all find their room again.
  state_->free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return std::uint64_t{1} << 40; };
  ASSERT_NO_FATAL_FAILURE(leave_free(snapshot_ / 2));
  const std::uint64_t free_before = disk_->free_bytes();
  const std::int64_t before = ledger_rows();
  int sold = 0;
  auto errors = sales_during(
      [&] {
        for (int i = 0; i < 3; ++i) {
          auto r = make(BackupKind::manual);
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().key, "backup.failed");
        }
      },
      &sold);
  EXPECT_TRUE(errors.empty()) << errors.size() << " sales failed, the first with: " << errors.front();
  EXPECT_GT(sold, 0);
  EXPECT_EQ(ledger_rows(), before + sold);
  EXPECT_TRUE(temporary_files(backups()).empty());
  EXPECT_FALSE(found_backup_files_) << "a sale found the failed copy still on the disk";
  // Only the sales' own journal took room.
  EXPECT_GT(disk_->free_bytes() + 8 * k_mib, free_before);
}

TEST_F(SmallDiskTest, AGoodArchiveCheckedOnAFullDiskIsAFailureToWriteNeverDamaged) {
  auto entry = make(BackupKind::manual);
  ASSERT_TRUE(entry) << entry.error().key;
  // The archive lies on another disk; the work folder on this one, which has less room than the copy needs.
  const fs::path archive = tmp_ / entry->name;
  fs::copy_file(backups() / entry->name, archive);
  fs::remove(backups() / entry->name);
  ASSERT_NO_FATAL_FAILURE(leave_free(entry->manifest.database_bytes / 2));
  const std::string live_before = read_file(data_ / "wifi.sqlite");

  // Asked first: the answer comes before anything is written.
  auto refused = runtime_.block_on(backup::prepare_restore(*state_, archive));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "backup.failed");
  EXPECT_TRUE(names_in(state_->work_dir).empty());

  // A disk that fills while the copy is written: the same answer, and no work left behind.
  state_->free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return std::uint64_t{1} << 40; };
  auto filled = runtime_.block_on(backup::prepare_restore(*state_, archive));
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().key, "backup.failed");
  EXPECT_TRUE(names_in(state_->work_dir).empty());
  EXPECT_EQ(read_file(data_ / "wifi.sqlite"), live_before);

  // With room, the same archive checks.
  state_->free_space = platform::free_bytes;
  ASSERT_NO_FATAL_FAILURE(leave_free(entry->manifest.database_bytes + backup::k_room_margin + 8 * k_mib));
  auto accepted = runtime_.block_on(backup::prepare_restore(*state_, archive));
  ASSERT_TRUE(accepted) << accepted.error().key;
  backup::cancel_restore(*state_);
}

}  // namespace
