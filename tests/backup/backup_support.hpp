// Backups on a real wifi.sqlite in a temporary data folder: the live WifiDb, a BackupState with a clock the test
// moves, rows for the counts, and reading archives back (entries, the database inside, its bytes).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include "backup/archive.hpp"
#include "backup/backup.hpp"
#include "base/uuid.hpp"
#include "support/temp_dir.hpp"
#include "wifi/business_day.hpp"
#include "wifi/db.hpp"
#include "support/files.hpp"

namespace backup_support {

namespace fs = std::filesystem;

// Unix seconds of a UTC wall-clock time.
inline std::int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count() * 86400LL +
         hh * 3600 + mm * 60 + ss;
}

// One entry of a zip as the reader sees it.
struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint64_t size = 0;
  std::time_t mtime = 0;
};

inline std::vector<ZipEntry> zip_entries(const fs::path& file) {
  std::vector<ZipEntry> out;
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << file;
  if (z == nullptr) return out;
  const auto n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    out.push_back({st.name, st.comp_method, st.size, st.mtime});
  }
  zip_discard(z);
  return out;
}

// The decompressed bytes of one entry.
inline std::string zip_read(const fs::path& file, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << file;
  if (z == nullptr) return {};
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  } else {
    ADD_FAILURE() << "no entry " << name;
  }
  zip_discard(z);
  return out;
}

// Writes a zip with the given entries (Deflate), for damaged and foreign archives.
inline void write_zip_of(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), s, 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

using testing_support::read_file;

// A little-endian field of `width` bytes.
inline std::uint64_t le_field(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return v;
}

// Runs a command line and gives its standard output and whether it exited with 0.
inline std::pair<std::string, bool> run_command(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {out, false};
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return {out, ::pclose(p) == 0};
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class BackupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = (data_root_.empty() ? tmp_.path() : data_root_) / "data";
    auto conn = db::open(data_);
    ASSERT_TRUE(conn) << conn.error().key;
    wifi_ = std::make_unique<wifi::WifiDb>(std::move(*conn), runtime_.blocking());
    state_ = std::make_shared<backup::BackupState>(data_, "1.0.0", *wifi_, runtime_);
    state_->clock.wall_secs = [this] { return wall_.load(); };
    state_->clock.mono = [this] { return mono_base_ + std::chrono::seconds(mono_.load()); };
    state_->clock.zone = [] { return business_day::find_zone("Europe/Istanbul"); };
  }
  void TearDown() override {
    // A daily task started by a test may still run: let it end before the state goes away.
    for (int i = 0; i < 1000 && state_ && state_->auto_running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Moves both clocks forward.
  void advance(std::int64_t secs) {
    wall_ += secs;
    mono_ += secs;
  }

  void exec(const std::string& batch) {
    auto run = [&batch](sql::Db& db) { return db.exec(batch); };
    auto ok = wifi_->with_lock<Status>(run);
    ASSERT_TRUE(ok) << ok.error().key << "\n" << batch;
  }
  void kv(const std::string& key, const std::string& value) {
    auto run = [&](sql::Db& db) -> Status {
      if (auto r = db::kv_set(db, key, value); !r) return r.error();
      return {};
    };
    ASSERT_TRUE(wifi_->with_lock<Status>(run));
  }
  std::optional<std::string> kv_value(const std::string& key) {
    auto run = [&](sql::Db& db) { return db::kv_get(db, key); };
    auto v = wifi_->with_lock<Result<std::optional<std::string>>>(run);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }

  // A plan, a member, a voucher sold for 500 and refunded for 200.
  void seed_sales() {
    exec(
        "INSERT INTO wifi_plans (id, name, created_at, updated_at) VALUES ('p1', 'Hour', 1, 1);"
        "INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m1', 'ada', 'x', 1, 1);"
        "INSERT INTO tickets (id, code, plan_id, status, created_at) VALUES ('t1', 'ABC-123', 'p1', 'active', 1);"
        "INSERT INTO wifi_ledger (id, kind, ticket_id, amount_minor, created_at) VALUES ('l1', 'sale', 't1', 500, 1);"
        "INSERT INTO wifi_ledger (id, kind, ticket_id, amount_minor, created_at) VALUES ('l2', 'refund', 't1', 200, 2);");
  }

  Result<backup::BackupEntry> make(backup::BackupKind kind) { return backup::backup_now_blocking(*state_, kind); }

  fs::path backups() const { return state_->backups_dir; }

  testing_support::TempDir tmp_;
  fs::path data_root_;  // where the data folder goes when not in tmp_; set before SetUp
  fs::path data_;
  rt::Runtime runtime_{2, 1, 1};
  std::unique_ptr<wifi::WifiDb> wifi_;
  std::shared_ptr<backup::BackupState> state_;
  std::atomic<std::int64_t> wall_{utc(2026, 12, 16, 9, 0)};
  std::atomic<std::int64_t> mono_{0};
  clocks::MonoTime mono_base_ = clocks::mono_now();
};

// One raw Deflate stream of the whole text at `level`, as zlib makes it.
inline std::string deflated(const std::string& text, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace backup_support
