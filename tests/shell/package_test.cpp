// The diagnostics package: what the zip holds and in which form, the summary, a save that fails, and the command.
#include <gtest/gtest.h>

#include <regex>

#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <zip.h>

#include "diag/crash.hpp"
#include "platform/process.hpp"
#include "shell_support.hpp"

namespace {

using shell_support::files_in;
using shell_support::read_file;
using shell_support::ShellTest;
using shell_support::write_file;

struct Entry {
  std::string name;
  std::string text;
  std::uint16_t method = 0;
  std::time_t mtime = 0;
};

// Every entry of a zip file, in the archive's order.
std::vector<Entry> read_zip(const std::filesystem::path& file) {
  std::vector<Entry> out;
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << "not a zip: " << file;
  if (za == nullptr) return out;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    Entry e;
    e.name = st.name;
    e.method = st.comp_method;
    e.mtime = st.mtime;
    e.text.resize(st.size);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (f != nullptr) {
      zip_fread(f, e.text.data(), st.size);
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// "line <from>\n...line <to>", with a final line feed only when asked for.
std::string numbered_lines(int from, int to, bool final_feed = true) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + (i < to || final_feed ? "\n" : "");
  return out;
}

class Package : public ::testing::Test {
 protected:
  diag::DiagSummary summary(Json interface = Json::object()) {
    return diag::describe_system("Quorbitex Wi-Fi Manager", "1.0.0", Json(nullptr), std::move(interface),
                                 std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  }
  std::filesystem::path logs() const { return tmp / "logs"; }
  testing_support::TempDir tmp;
};

TEST_F(Package, HoldsTheSummaryTheLogsTheTenNewestCrashesAndTheGatewayTailInThatOrder) {
  write_file(logs() / "lumivane.log", "live line token=abc123\n");
  write_file(logs() / "lumivane.2.log", "older\n");
  write_file(logs() / "lumivane.3.log", std::string("bad \xff\xfe bytes\n"));  // not UTF-8: left out
  write_file(logs() / "notes.txt", "not a log\n");
  for (int i = 1; i <= 12; ++i) write_file(logs() / ("crash-" + std::to_string(i) + ".txt"), "crash " + std::to_string(i));
  Json interface = Json::parse(R"({"lang":"en","nested":{"password":"hunter2"}})");
  const auto target = tmp / "out" / "diag.zip";
  std::filesystem::create_directories(target.parent_path());

  ASSERT_TRUE(diag::build_package(target, summary(interface), logs(), numbered_lines(1, 2500, false)));

  auto entries = read_zip(target);
  std::vector<std::string> expected = {"summary.json", "app-logs/lumivane.log", "app-logs/lumivane.2.log"};
  for (int i = 12; i >= 3; --i) expected.push_back("crashes/crash-" + std::to_string(i) + ".txt");
  expected.push_back("gateway-service.log");
  EXPECT_EQ(names(entries), expected);

  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
    struct tm local {};
    localtime_r(&e.mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 1980);
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
  }
  EXPECT_EQ(entries[1].text, "live line token=***\n");
  EXPECT_EQ(entries[3].text, "crash 12");
  EXPECT_TRUE(entries.back().text == numbered_lines(501, 2500, false))
      << "the gateway entry starts with " << entries.back().text.substr(0, 20);

  const std::string& text = entries[0].text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_NE(text.find("\"password\": \"***\""), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  std::vector<std::string> keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "app_version", "os", "os_family", "arch", "os_version",
                                            "created_at", "counts", "interface"}));
  EXPECT_EQ((*parsed)["os"], "linux");
  EXPECT_EQ((*parsed)["os_family"], "unix");
  EXPECT_EQ((*parsed)["arch"], platform::system_arch());
  EXPECT_EQ((*parsed)["created_at"], "2023-11-14T22:13:20+00:00");
  EXPECT_EQ((*parsed)["interface"]["lang"], "en");
}

TEST_F(Package, TheGatewayEntryIsThereOnlyWhenALogWasGivenAndMayBeEmpty) {
  std::filesystem::create_directories(logs());
  const auto without = tmp / "without.zip";
  const auto empty = tmp / "empty.zip";
  ASSERT_TRUE(diag::build_package(without, summary(), logs(), std::nullopt));
  ASSERT_TRUE(diag::build_package(empty, summary(), logs(), std::string()));
  EXPECT_EQ(names(read_zip(without)), (std::vector<std::string>{"summary.json"}));
  auto entries = read_zip(empty);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"summary.json", "gateway-service.log"}));
  EXPECT_EQ(entries.back().text, "");
}

TEST_F(Package, TheSummaryNamesTheRunningSystemTruthfully) {
  auto s = summary();
  EXPECT_EQ(s.os, "linux");
  EXPECT_EQ(s.arch, platform::system_arch());
  EXPECT_NE(s.arch, "");
  ASSERT_TRUE(s.os_version);
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  const std::string release = u.release;
  ASSERT_GE(s.os_version->size(), release.size());
  EXPECT_EQ(s.os_version->substr(s.os_version->size() - release.size()), release) << *s.os_version;
}

TEST_F(Package, AnExistingFileIsReplacedWhole) {
  const auto target = tmp / "diag.zip";
  write_file(target, std::string(100000, 'x'));
  ASSERT_TRUE(diag::build_package(target, summary(), logs(), std::nullopt));
  EXPECT_EQ(names(read_zip(target)), (std::vector<std::string>{"summary.json"}));
}

// A disk that fills up half-way: the file-size limit makes the write fail after its first bytes.
TEST_F(Package, AWriteThatFailsHalfWayLeavesTheOldFileAndNoPartialFile) {
  write_file(logs() / "lumivane.log", numbered_lines(1, 60000));  // far beyond the limit once packed
  const auto target = tmp / "out" / "diag.zip";
  write_file(target, "the user's old file");

  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = diag::build_package(target, summary(), logs(), numbered_lines(1, 100));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "diag.failed");
  EXPECT_EQ(read_file(target), "the user's old file");
  EXPECT_EQ(files_in(target.parent_path()), (std::vector<std::string>{"diag.zip"}));
}

TEST_F(Package, ASaveIntoAMissingFolderFailsAndLeavesNothing) {
  auto r = diag::build_package(tmp / "missing" / "diag.zip", summary(), logs(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "diag.failed");
  EXPECT_FALSE(std::filesystem::exists(tmp / "missing"));
}

TEST(PackageName, IsTheLocalMinuteStamped) {
  auto name = diag::default_package_name(std::chrono::system_clock::now());
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(lumivane-diagnostics-\d{8}-\d{4}\.zip)"))) << name;
}

using SavePackage = ShellTest;

TEST_F(SavePackage, SavesWhereTheUserChoseAndAnswersThePath) {
  start();
  sign_in_staff();
  write_file(log_dir() / "lumivane.log", "hello\n");
  const auto target = tmp / "chosen.zip";
  host->screen().push_dialog_answer(target.string());
  auto r = call("diag_save_package", Json::parse(R"({"interface":{"screen":"members"},"gatewayLog":"gw"})"));
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(*r, Json(target.string()));

  auto entries = read_zip(target);
  EXPECT_EQ(names(entries),
            (std::vector<std::string>{"summary.json", "app-logs/lumivane.log", "gateway-service.log"}));
  auto parsed = json::parse(entries[0].text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json::dump((*parsed)["counts"]), R"({"members":0,"vouchers":0,"ledger_rows":0,"ledger_total_minor":0})");
  EXPECT_EQ((*parsed)["interface"]["screen"], "members");

  const Json dialog = host->screen().recorded()["dialogs"][0];
  EXPECT_EQ(dialog["kind"], "save");
  EXPECT_TRUE(std::regex_match(dialog["suggested_name"].get<std::string>(),
                               std::regex(R"(lumivane-diagnostics-\d{8}-\d{4}\.zip)")));
  EXPECT_EQ(json::dump(dialog["filters"]), R"([{"name":"Zip","extensions":["zip"]}])");
}

TEST_F(SavePackage, ACancelledDialogOrALocationThatIsNotAFileAnswersNull) {
  start();
  sign_in_staff();
  host->screen().push_dialog_answer(std::nullopt);
  host->screen().push_dialog_answer("sftp://server/diag.zip");
  for (int i = 0; i < 2; ++i) {
    auto r = call("diag_save_package", Json::parse(R"({"interface":null})"));
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(*r, Json(nullptr));
  }
}

TEST_F(SavePackage, ABrokenDatabaseLockStillGivesAPackageWithoutCounts) {
  start();
  sign_in_staff();
  break_db_lock();
  const auto target = tmp / "chosen.zip";
  host->screen().push_dialog_answer(target.string());
  ASSERT_TRUE(call("diag_save_package", Json::parse(R"({"interface":{}})")));
  auto parsed = json::parse(read_zip(target)[0].text);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)["counts"].is_null());
}

TEST_F(SavePackage, NeedsASignedInCashierAndTheInterfaceArgumentBeforeAnyDialog) {
  start();
  auto r = call("diag_save_package", Json::parse(R"({"interface":{}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "access.signed_out");
  sign_in_staff();
  r = call("diag_save_package", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key,
            "invalid args `interface` for command `diag_save_package`: command diag_save_package missing required key "
            "interface");
  EXPECT_TRUE(host->screen().recorded()["dialogs"].empty());
}

TEST_F(SavePackage, AFailedSaveAnswersDiagFailed) {
  start();
  sign_in_staff();
  std::filesystem::create_directories(tmp / "a-folder");
  host->screen().push_dialog_answer((tmp / "a-folder").string());
  auto r = call("diag_save_package", Json::parse(R"({"interface":{}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "diag.failed");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a-folder"));
  EXPECT_TRUE(files_in(tmp / "a-folder").empty());
  for (const auto& name : files_in(tmp.path())) EXPECT_EQ(name.find(".a-folder."), std::string::npos) << name;
}

}  // namespace
