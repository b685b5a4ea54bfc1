// Backups from outside: the real program under --serve on empty XDG folders (time zone Europe/Istanbul), an
// administrator signed in; archives read back with the unzip program and SQLite, the folder dialog answered by
// the `dialog` hook. The daily backup comes from the gateway sync's cycles: the first one makes the day's archive
// at start, and the `tick` hook moves the program's clock and runs a cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <random>
#include <regex>
#include <thread>

#include <zip.h>

#include "backup/archive.hpp"
#include "base/sql.hpp"
#include "fakes/fake_gateway.hpp"
#include "support/process.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ServedApp;
using testing_support::TempDir;
using namespace std::chrono_literals;

constexpr std::int64_t k_istanbul_offset = 3 * 3600;  // no summer time since 2016

// Runs a command line and gives its standard output.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string quoted(const fs::path& p) {
  std::string q = "'";
  q += p.string();
  q += '\'';
  return q;
}

using testing_support::read_file;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

using testing_support::eventually;

class BackupE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.ok()) << app.line();
    auto admin = app.call("cashier_setup_admin", Json{{"name", "Boss"}, {"password", "boss-pass"}});
    ASSERT_EQ(admin.status, 200) << json::dump(admin.body);
    admin_id = admin.body.value("id", "");
    // The sync's first cycle makes the day's backup at start: every test begins once it is there.
    ASSERT_TRUE(eventually([&] { return kv("backup_last_daily").has_value(); }));
    const auto names = names_in(backups());
    ASSERT_EQ(names.size(), 1u);
    startup_daily = names[0];
    ASSERT_TRUE(std::regex_match(startup_daily, std::regex(R"(lumivane-daily-\d{8}-\d{6}\.qxgm)"))) << startup_daily;
  }

  fs::path backups() const { return app.data_dir() / "backups"; }
  fs::path db_file() const { return app.data_dir() / "wifi.sqlite"; }

  ServedApp::Answer ok(const std::string& name, const Json& args = Json::object()) {
    auto r = app.call(name, args);
    EXPECT_EQ(r.status, 200) << name << ": " << json::dump(r.body);
    return r;
  }
  std::string error_of(const std::string& name, const Json& args = Json::object()) {
    auto r = app.call(name, args);
    EXPECT_EQ(r.status, 400) << name << ": " << json::dump(r.body);
    return r.body.is_string() ? r.body.get<std::string>() : json::dump(r.body);
  }

  void exec(const std::string& batch) {
    auto db = sql::Db::open(db_file());
    ASSERT_TRUE(db);
    auto done = db->exec(batch);
    ASSERT_TRUE(done) << done.error().key;
  }
  std::optional<std::string> kv(const std::string& key) {
    auto db = sql::Db::open(db_file());
    if (!db) return std::nullopt;
    auto st = db->prepare("SELECT value FROM kv WHERE key = ?1");
    if (!st) return std::nullopt;
    st->bind(1, key);
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return st->text(0);
  }
  void answer_dialog(const std::optional<fs::path>& path) {
    auto r = app.hook("dialog", Json{{"answer", path ? Json(path->string()) : Json(nullptr)}});
    ASSERT_EQ(r.status, 200);
  }
  void shift(std::int64_t secs) { ASSERT_EQ(app.hook("clock", Json{{"shift_secs", secs}}).status, 200); }
  // Moves the program's clock and runs one sync cycle.
  void tick(std::int64_t secs) {
    auto r = app.hook("tick", Json{{"secs", secs}});
    ASSERT_EQ(r.status, 200) << json::dump(r.body);
  }
  // Moves the clock by `secs`, runs a cycle and waits until `done`. A cycle that comes while the last daily task
  // is still ending finds it running and starts none; a minute later the gate opens again, so the clock moves on
  // by a minute at a time, a few times at most.
  template <class F>
  bool cycle_until(std::int64_t secs, F done) {
    tick(secs);
    for (int i = 0; i < 4; ++i) {
      if (eventually(done, 5s)) return true;
      tick(61);
    }
    return eventually(done);
  }
  bool next_daily(std::int64_t secs) {
    const auto before = kv("backup_last_daily");
    return cycle_until(secs, [&] { return kv("backup_last_daily") != before; });
  }
  std::vector<Json> listed(const std::string& kind) {
    std::vector<Json> out;
    const Json overview = ok("backup_overview").body;
    for (const auto& e : overview["backups"]) {
      if (e["kind"] == kind) out.push_back(e);
    }
    return out;
  }

  TempDir tmp;
  ServedApp app{tmp.path()};
  std::string admin_id;
  std::string startup_daily;
};

TEST_F(BackupE2e, ABackupIsOneCheckedArchiveWithoutTheMachinesSecrets) {
  // Before any manual backup, the start-up daily is the only archive.
  const Json fresh = ok("backup_overview").body;
  ASSERT_EQ(fresh["backups"].size(), 1u) << json::dump(fresh);
  EXPECT_EQ(fresh["backups"][0]["name"], startup_daily);
  EXPECT_EQ(fresh["backups"][0]["kind"], "daily");
  EXPECT_EQ(fresh["second_dir"], nullptr);
  EXPECT_EQ(fresh["second_error"], nullptr);
  ASSERT_EQ(app.hook("portal_owner", Json{{"owner", "app"}}).status, 200);
  auto plan = ok("wifi_plan_save", Json{{"plan", Json{{"id", nullptr}, {"name", "Hour"}, {"duration_minutes", 60},
                                                      {"max_devices", 1}, {"price_minor", 500},
                                                      {"expires_in_hours", 24}, {"active", true}}}});
  ok("wifi_voucher_sell_new", Json{{"planId", plan.body.get<std::string>()}, {"paymentMethod", "cash"}});
  const std::string marker = "PASSWORD-MARKER-7f3a";
  std::string big;
  for (int i = 0; i < 300; ++i) big += marker;
  exec("INSERT INTO wifi_ledger (id, kind, amount_minor, created_at) VALUES ('r1', 'refund', 200, 1);"
       "INSERT INTO kv (key, value) VALUES ('gateway_password_enc', '" + big + "'),"
       "('account_session', '" + marker + "'), ('app_update_channel', 'beta'), ('portal_server_seen:ab12', '1'),"
       "('portal_server_seen', 'kept'), ('APP_UPDATE_CHANNEL', 'kept'), ('Backup_Second_Dir', 'kept');");

  auto made = ok("backup_now");
  const std::string name = made.body["name"].get<std::string>();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(lumivane-manual-\d{8}-\d{6}\.qxgm)"))) << name;
  EXPECT_EQ(names_in(backups()), (std::vector<std::string>{startup_daily, name}));
  const fs::path file = backups() / name;

  // unzip lists exactly the two entries, in order, both deflated.
  const std::string verbose = run("unzip -v " + quoted(file));
  std::vector<std::pair<std::string, std::string>> entries;  // method, name
  std::regex line(R"(^\s*\d+\s+(\S+)\s+\d+\s+\S+\s+\S+\s+\S+\s+[0-9a-f]{8}\s+(\S+)\s*$)");
  std::istringstream lines(verbose);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) entries.emplace_back(m[1], m[2]);
  }
  ASSERT_EQ(entries.size(), 2u) << verbose;
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"Defl:N", "manifest.json"}));
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"Defl:N", "wifi.sqlite"}));
  EXPECT_NE(run("unzip -l " + quoted(file)).find("1980"), std::string::npos);
  EXPECT_NE(run("unzip -t " + quoted(file)).find("No errors detected"), std::string::npos);  // sizes and CRCs

  // The manifest's fields in their order, and the database it describes.
  const std::string manifest = run("unzip -p " + quoted(file) + " manifest.json");
  std::size_t at = 0;
  for (const char* field : {"\"format\": 1,", "\"app_version\"", "\"schema_version\": 1,", "\"kind\": \"manual\",",
                            "\"created_at\"", "\"database_bytes\"", "\"database_sha256\"", "\"counts\": {",
                            "\"members\": 0,", "\"vouchers\": 1,", "\"ledger_rows\": 2,", "\"ledger_total_minor\": 300",
                            "\"currency_symbol\"", "\"fraction_digits\": 2\n}"}) {
    const auto next = manifest.find(field, at);
    ASSERT_NE(next, std::string::npos) << field << "\n" << manifest;
    at = next;
  }
  EXPECT_EQ(manifest.front(), '{');
  EXPECT_EQ(manifest.back(), '}');
  auto parsed = json::parse(manifest);
  ASSERT_TRUE(parsed);
  const fs::path extracted = tmp / "extracted.sqlite";
  run("unzip -p " + quoted(file) + " wifi.sqlite > " + quoted(extracted));
  EXPECT_EQ(fs::file_size(extracted), (*parsed)["database_bytes"].get<std::uint64_t>());
  EXPECT_EQ(backup::archive_sha256(extracted).value(), (*parsed)["database_sha256"]);
  EXPECT_EQ(made.body["database_sha256"], (*parsed)["database_sha256"]);

  // The machine's keys are gone, their look-alikes stay, and the secret is nowhere in the bytes.
  EXPECT_EQ(read_file(extracted).find(marker), std::string::npos);
  auto copy = sql::Db::open_read_only(extracted);
  ASSERT_TRUE(copy);
  auto keys = backup::kv_keys(*copy);
  ASSERT_TRUE(keys);
  for (const auto& k : *keys) EXPECT_FALSE(backup::is_machine_local_key(k)) << k;
  for (const char* k : {"portal_server_seen", "APP_UPDATE_CHANNEL", "Backup_Second_Dir"}) {
    EXPECT_NE(std::find(keys->begin(), keys->end(), k), keys->end()) << k;
  }
  EXPECT_EQ(kv("gateway_password_enc"), big);  // the live database keeps it
}

TEST_F(BackupE2e, ElevenManualBackupsLeaveTenAndClashesInOneSecondAreNumbered) {
  // Names of the next half minute are taken twice over (by files that are no archives), so whatever second
  // the next backup falls in, its name needs the counter 3.
  fs::create_directories(backups());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const auto zone = business_day::find_zone("Europe/Istanbul");
  for (std::int64_t s = 0; s < 30; ++s) {
    const std::string base = backup::file_name(backup::BackupKind::manual, now + s, zone);
    std::ofstream(backups() / base) << "taken";
    std::ofstream(backups() / (base.substr(0, base.size() - 5) + "-2.qxgm")) << "taken";
  }
  const std::string third = ok("backup_now").body["name"].get<std::string>();
  EXPECT_TRUE(std::regex_match(third, std::regex(R"(lumivane-manual-\d{8}-\d{6}-3\.qxgm)"))) << third;
  for (const auto& n : names_in(backups())) {
    if (n.find("-3.qxgm") == std::string::npos) fs::remove(backups() / n);
  }

  // A daily archive, made by rewriting a manual one's manifest.
  auto manifest = backup::Manifest::from_text(run("unzip -p " + quoted(backups() / third) + " manifest.json"));
  ASSERT_TRUE(manifest);
  manifest->kind = backup::BackupKind::daily;
  manifest->created_at -= 86400;
  const std::string db_bytes = run("unzip -p " + quoted(backups() / third) + " wifi.sqlite");
  {
    int err = 0;
    zip_t* z = zip_open((backups() / "lumivane-daily-19991231-050000.qxgm").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    const std::string text = manifest->to_pretty();
    ASSERT_GE(zip_file_add(z, "manifest.json", zip_source_buffer(z, text.data(), text.size(), 0), 0), 0);
    ASSERT_GE(zip_file_add(z, "wifi.sqlite", zip_source_buffer(z, db_bytes.data(), db_bytes.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  shift(2);  // the ten that follow are all newer than the first
  for (int i = 0; i < 10; ++i) ok("backup_now");
  EXPECT_EQ(listed("manual").size(), 10u);
  EXPECT_FALSE(fs::exists(backups() / third));  // the oldest went
  EXPECT_EQ(listed("daily").size(), 1u);
}

TEST_F(BackupE2e, AnUnwritableBackupsFolderFailsAndLeavesNothingBehind) {
  fs::rename(backups(), tmp / "moved");
  std::ofstream(backups()) << "a file where the folder should be";
  ASSERT_TRUE(fs::is_regular_file(backups()));
  EXPECT_EQ(error_of("backup_now"), "backup.failed");
  for (const auto& n : names_in(app.data_dir())) {
    EXPECT_EQ(n.find(".snapshot-"), std::string::npos) << n;
    EXPECT_EQ(n.find(".part"), std::string::npos) << n;
  }
  fs::remove(backups());
  fs::rename(tmp / "moved", backups());
  const std::string name = ok("backup_now").body["name"].get<std::string>();
  EXPECT_EQ(names_in(backups()), (std::vector<std::string>{startup_daily, name}));
}

TEST_F(BackupE2e, DamagedArchivesAndUpperCaseExtensionsAreNotListed) {
  const std::string name = ok("backup_now").body["name"].get<std::string>();
  fs::copy_file(backups() / name, backups() / "copy.QXGM");
  std::string bytes = read_file(backups() / name);
  std::ofstream(backups() / "damaged.qxgm", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::vector<std::string> listed_names;
  const Json overview = ok("backup_overview").body;
  for (const auto& e : overview["backups"]) listed_names.push_back(e["name"].get<std::string>());
  std::sort(listed_names.begin(), listed_names.end());
  EXPECT_EQ(listed_names, (std::vector<std::string>{startup_daily, name}));
}

TEST_F(BackupE2e, TheSyncMakesADailyBackupPerBusinessDayAndWaitsAfterAFailure) {
  // To 04:50 local time on the day after tomorrow: the business day of tomorrow, which the start-up daily (today
  // or, before 05:00, yesterday) did not cover.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t local = now + k_istanbul_offset;
  const std::int64_t target_local = (local / 86400 + 2) * 86400 + 4 * 3600 + 50 * 60;
  const auto day = [&](std::int64_t d) {
    return date::format("%F", date::sys_days{date::days{(target_local / 86400) + d}});
  };
  ASSERT_NE(kv("backup_last_daily"), day(-1));
  ASSERT_TRUE(next_daily(target_local - local));
  EXPECT_EQ(kv("backup_last_daily"), day(-1));
  EXPECT_EQ(listed("daily").size(), 2u);

  // More cycles of the same business day, a minute apart so that each one's gate opens, make no other archive:
  // each finds the day done. (The backup tests check this against the task's own flag; here a manual backup comes
  // after any daily task that already holds the backups' lock.)
  for (int i = 0; i < 3; ++i) tick(61);
  ok("backup_now");
  EXPECT_EQ(listed("daily").size(), 2u);
  EXPECT_EQ(kv("backup_last_daily"), day(-1));

  // 05:00: the next business day, and its archive.
  const std::int64_t to_five = 10 * 60 - 3 * 61;
  ASSERT_TRUE(next_daily(to_five));
  EXPECT_EQ(kv("backup_last_daily"), day(0));
  EXPECT_EQ(listed("daily").size(), 3u);

  // The next day the backups folder cannot be made: the failure is logged, and nothing is tried for 30 minutes.
  fs::rename(backups(), tmp / "moved");
  std::ofstream(backups()) << "in the way";
  const fs::path log = app.log_dir() / "lumivane.log";
  ASSERT_TRUE(cycle_until(86400, [&] {
    const auto text = read_file(log);
    return text.find("WARN") != std::string::npos && text.find("daily backup failed") != std::string::npos;
  })) << read_file(log);
  EXPECT_EQ(kv("backup_last_daily"), day(0));
  fs::remove(backups());
  fs::rename(tmp / "moved", backups());
  tick(29 * 60);
  EXPECT_EQ(kv("backup_last_daily"), day(0));
  ASSERT_TRUE(next_daily(61));
  EXPECT_EQ(kv("backup_last_daily"), day(1));
  EXPECT_EQ(listed("daily").size(), 4u);
}

TEST_F(BackupE2e, FifteenDailiesLeaveFourteenInBothFoldersAndTheSecondFolderIsTheAdministratorsToChoose) {
  const fs::path usb = tmp / "usb";
  fs::create_directories(usb);
  // Refusals first: the backups folder, a folder in it, and a folder that cannot be written.
  fs::create_directories(backups() / "inner");
  std::ofstream(tmp / "plain") << "x";
  for (const auto& [folder, key] : std::vector<std::pair<fs::path, std::string>>{
           {backups(), "backup.second_same"},
           {backups() / "inner", "backup.second_same"},
           {tmp / "plain" / "below", "backup.second_unwritable"}}) {
    answer_dialog(folder);
    EXPECT_EQ(error_of("backup_second_dir_choose"), key) << folder;
  }
  EXPECT_EQ(names_in(backups()), (std::vector<std::string>{"inner", startup_daily}));
  fs::remove(backups() / "inner");
  answer_dialog(std::nullopt);
  EXPECT_EQ(ok("backup_second_dir_choose").body["second_dir"], nullptr);

  answer_dialog(usb);
  EXPECT_EQ(ok("backup_second_dir_choose").body["second_dir"], usb.string());
  EXPECT_TRUE(names_in(usb).empty());

  // A manual archive in the second folder, never copied there by the program, stays.
  const std::string manual = ok("backup_now").body["name"].get<std::string>();
  fs::copy_file(backups() / manual, usb / manual);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(next_daily(86400)) << i;
  auto dailies_in = [](const fs::path& folder) {
    int n = 0;
    for (const auto& e : backup::list_backups(folder)) n += e.manifest.kind == backup::BackupKind::daily;
    return n;
  };
  EXPECT_EQ(dailies_in(backups()), 14);
  EXPECT_EQ(dailies_in(usb), 14);
  EXPECT_TRUE(fs::exists(usb / manual));
  EXPECT_EQ(ok("backup_overview").body["second_error"], nullptr);

  // The stick is gone and a file stands in its place: the copy fails, the daily is still recorded.
  fs::rename(usb, tmp / "usb-away");
  std::ofstream(usb) << "x";
  ASSERT_TRUE(next_daily(86400));
  EXPECT_EQ(ok("backup_overview").body["second_error"], "backup.second_unwritable");

  // Only an administrator may choose or clear.
  auto role = ok("role_save", Json{{"role", Json{{"name", "Manager"}, {"permissions", Json::array({"settings"})}}}});
  auto cashier = ok("cashier_save", Json{{"cashier", Json{{"name", "Mia"}, {"password", "mia-pass"},
                                                         {"role_id", role.body.get<std::string>()}, {"active", true}}}});
  ok("cashier_logout");
  ok("cashier_login", Json{{"id", cashier.body.get<std::string>()}, {"password", "mia-pass"}});
  ok("backup_overview");
  answer_dialog(tmp / "usb-away");
  EXPECT_EQ(error_of("backup_second_dir_choose"), "access.denied");
  EXPECT_EQ(error_of("backup_second_dir_clear"), "access.denied");

  // The administrator clears it: no second folder and no error any more.
  ok("cashier_logout");
  ok("cashier_login", Json{{"id", admin_id}, {"password", "boss-pass"}});
  auto cleared = ok("backup_second_dir_clear").body;
  EXPECT_EQ(cleared["second_dir"], nullptr);
  EXPECT_EQ(cleared["second_error"], nullptr);
  EXPECT_EQ(kv("backup_second_dir"), "");
}

}  // namespace

namespace {

TEST_F(BackupE2e, ARestoreBringsBackTheArchivesDataKeepsThisMachinesKeysAndSignsOut) {
  // Data A: one member, and a second folder setting of this machine.
  exec("INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m1', 'ada', 'x', 1, 1);"
       "INSERT INTO kv (key, value) VALUES ('settings', '{\"currency_symbol\":\"A\"}');");
  const std::string name = ok("backup_now").body["name"].get<std::string>();
  // Data B: another member, other settings, this machine's keys.
  exec("INSERT INTO members (id, username, password_hash, created_at, updated_at) VALUES ('m2', 'bob', 'x', 1, 1);"
       "UPDATE kv SET value = '{\"currency_symbol\":\"B\"}' WHERE key = 'settings';"
       "INSERT INTO kv (key, value) VALUES ('gateway_password_enc', 'B-secret'), ('app_close_to_tray', 'true');");

  // A check through the open dialog, of a file that is no archive, answers its key; cancelling answers null.
  std::ofstream(tmp / "notes.qxgm") << "hello";
  answer_dialog(tmp / "notes.qxgm");
  EXPECT_EQ(error_of("backup_restore_check", Json{{"name", nullptr}}), "backup.unreadable");
  answer_dialog(std::nullopt);
  EXPECT_EQ(ok("backup_restore_check").body, nullptr);

  auto preview = ok("backup_restore_check", Json{{"name", name}}).body;
  EXPECT_EQ(preview["replaces_data"], true);
  EXPECT_EQ(preview["counts"]["members"], 1);
  EXPECT_EQ(preview["currency_symbol"], "A");
  EXPECT_EQ(names_in(app.data_dir() / "restore-work").size(), 1u);
  EXPECT_EQ(ok("backup_restore_apply", Json{{"id", preview["id"]}}).body, nullptr);

  EXPECT_FALSE(fs::exists(app.data_dir() / "restore-work" / preview["id"].get<std::string>()));
  auto db = sql::Db::open(db_file());
  ASSERT_TRUE(db);
  EXPECT_EQ(sql::query_i64(*db, "SELECT COUNT(*) FROM members").value(), 1);
  EXPECT_EQ(sql::query_text(*db, "SELECT id FROM members").value(), "m1");
  EXPECT_EQ(kv("settings"), "{\"currency_symbol\":\"A\"}");
  EXPECT_EQ(kv("gateway_password_enc"), "B-secret");
  EXPECT_EQ(kv("app_close_to_tray"), "true");
  EXPECT_EQ(sql::query_text(*db, "PRAGMA integrity_check").value(), "ok");
  // Nobody is signed in, and the replaced data is in a before-restore archive.
  EXPECT_EQ(error_of("backup_overview"), "access.signed_out");
  ok("cashier_login", Json{{"id", admin_id}, {"password", "boss-pass"}});
  auto before = listed("before_restore");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["counts"]["members"], 2);
  EXPECT_EQ(before[0]["currency_symbol"], "B");
  EXPECT_EQ(error_of("backup_restore_apply", Json{{"id", preview["id"]}}), "backup.not_found");

  // Saving a copy: the same bytes where the dialog says; the archive itself is left alone.
  answer_dialog(tmp / "copy.qxgm");
  EXPECT_EQ(ok("backup_save_copy", Json{{"name", name}}).body, (tmp / "copy.qxgm").string());
  EXPECT_EQ(read_file(tmp / "copy.qxgm"), read_file(backups() / name));
  const auto bytes = read_file(backups() / name);
  answer_dialog(backups() / name);
  EXPECT_EQ(ok("backup_save_copy", Json{{"name", name}}).body, (backups() / name).string());
  EXPECT_EQ(read_file(backups() / name), bytes);
  EXPECT_EQ(ok("backup_restore_cancel").body, nullptr);
}

TEST_F(BackupE2e, AfterARestoreTheGatewayReceivesTheArchivesVouchers) {
  fakes::FakeGateway gateway;
  ASSERT_TRUE(gateway.start());
  ok("connect", Json{{"address", gateway.address()}, {"fingerprint", gateway.fingerprint()},
                     {"username", "admin"}, {"password", "gateway-secret"}});
  tick(0);
  ASSERT_EQ(ok("wifi_status").body["owner"], "app");
  auto plan = ok("wifi_plan_save", Json{{"plan", Json{{"id", nullptr}, {"name", "Hour"}, {"duration_minutes", 60},
                                                      {"max_devices", 1}, {"price_minor", 500},
                                                      {"expires_in_hours", 24}, {"active", true}}}});
  const Json sale = Json{{"planId", plan.body.get<std::string>()}, {"paymentMethod", "cash"}};
  auto last_push = [&] {
    const auto syncs = gateway.syncs();
    std::vector<std::string> ids;
    if (syncs.empty()) return ids;
    for (const auto& v : syncs.back()["vouchers"]) ids.push_back(v["ticket_id"].get<std::string>());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // A push that holds exactly `ids`, through a few cycles a second apart.
  auto pushed = [&](const std::vector<std::string>& ids) {
    for (int i = 0; i < 5; ++i) {
      if (last_push() == ids) return true;
      tick(1);
    }
    return last_push() == ids;
  };

  // Data A: one voucher; then the archive; then data B: a second one, and the gateway has both.
  const std::string a = ok("wifi_voucher_sell_new", sale).body["id"].get<std::string>();
  ASSERT_TRUE(pushed({a}));
  const std::string name = ok("backup_now").body["name"].get<std::string>();
  const std::string b = ok("wifi_voucher_sell_new", sale).body["id"].get<std::string>();
  auto both = std::vector<std::string>{a, b};
  std::sort(both.begin(), both.end());
  ASSERT_TRUE(pushed(both));

  const std::size_t before = gateway.syncs().size();
  const Json preview = ok("backup_restore_check", Json{{"name", name}}).body;
  EXPECT_EQ(preview["counts"]["vouchers"], 1);
  EXPECT_EQ(ok("backup_restore_apply", Json{{"id", preview["id"]}}).body, nullptr);
  // The restored data is pushed at the next cycle, without anyone signing in: the gateway forgets B's voucher.
  tick(0);
  EXPECT_TRUE(pushed({a})) << json::dump(gateway.syncs().back());
  EXPECT_GT(gateway.syncs().size(), before);
}

}  // namespace

namespace {

// The members and the settings row: enough to tell data A from data B and a mix of both.
std::string data_of(const fs::path& db_file) {
  auto db = sql::Db::open(db_file);
  if (!db) return "unopenable";
  std::string out;
  auto st = db->prepare("SELECT id FROM members ORDER BY id");
  if (!st) return "unreadable";
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    out += st->text(0) + ",";
  }
  auto settings = sql::query_text(*db, "SELECT value FROM kv WHERE key = 'settings'");
  out += settings && *settings ? **settings : "none";
  return out;
}

TEST(RestoreKilled, AnApplyKilledAtAnyMomentLeavesTheOldDataOrTheNewWholeAndNoWork) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data" / "com.quorbitex.lumivane";
  const fs::path db_file = data / "wifi.sqlite";
  std::string admin, name;
  const std::string kA = "m1,{\"currency_symbol\":\"A\"}";
  const std::string kB = "m1,m2,{\"currency_symbol\":\"B\"}";
  auto to_b = [&] {
    auto db = sql::Db::open(db_file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT OR IGNORE INTO members (id, username, password_hash, created_at, updated_at) "
                         "VALUES ('m2', 'bob', 'x', 1, 1);"
                         "UPDATE kv SET value = '{\"currency_symbol\":\"B\"}' WHERE key = 'settings';"));
  };
  {
    ServedApp app(tmp.path());
    ASSERT_TRUE(app.ok());
    auto r = app.call("cashier_setup_admin", Json{{"name", "Boss"}, {"password", "boss-pass"}});
    ASSERT_EQ(r.status, 200);
    admin = r.body["id"].get<std::string>();
    auto db = sql::Db::open(db_file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO members (id, username, password_hash, created_at, updated_at) "
                         "VALUES ('m1', 'ada', 'x', 1, 1);"
                         "INSERT INTO kv (key, value) VALUES ('settings', '{\"currency_symbol\":\"A\"}');"));
    auto made = app.call("backup_now");
    ASSERT_EQ(made.status, 200);
    name = made.body["name"].get<std::string>();
  }
  to_b();
  ASSERT_EQ(data_of(db_file), kB);

  std::mt19937 gen(20261216);
  int restored = 0, kept = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto app = std::make_unique<ServedApp>(tmp.path());
    ASSERT_TRUE(app->ok());
    ASSERT_EQ(app->call("cashier_login", Json{{"id", admin}, {"password", "boss-pass"}}).status, 200);
    auto preview = app->call("backup_restore_check", Json{{"name", name}});
    ASSERT_EQ(preview.status, 200) << json::dump(preview.body);
    const Json id = preview.body["id"];
    const int port = app->port();
    const std::string token = app->token();
    std::thread apply([port, token, id] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(std::chrono::seconds(30));
      static_cast<void>(c.Post("/ipc/backup_restore_apply", {{"Authorization", "Bearer " + token}},
                               json::dump(Json{{"id", id}}), "application/json"));
    });
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(gen)));
    app->program().signal(SIGKILL);
    apply.join();
    app.reset();

    // The next start: the data is A or B whole, the database sound, the work folder gone.
    ServedApp again(tmp.path());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(fs::exists(data / "restore-work"));
    {
      auto db = sql::Db::open(db_file);
      ASSERT_TRUE(db);
      EXPECT_EQ(sql::query_text(*db, "PRAGMA integrity_check").value(), "ok");
    }
    const std::string now = data_of(db_file);
    ASSERT_TRUE(now == kA || now == kB) << now;
    if (now == kA) {
      ++restored;
      to_b();
    } else {
      ++kept;
    }
    for (const auto& n : names_in(data / "backups")) {
      EXPECT_EQ(n.find(".snapshot-"), std::string::npos) << n;
      EXPECT_EQ(n.find(".part"), std::string::npos) << n;
    }
  }
  std::printf("killed applies: %d restored, %d kept the old data\n", restored, kept);
}

}  // namespace
