// The program from outside: --serve on empty temporary XDG folders.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/sql.hpp"
#include "support/wait.hpp"
#include "wifi/db.hpp"
#include "support/process.hpp"
#include "support/files.hpp"

namespace {

using testing_support::Program;
using testing_support::ServedApp;
using testing_support::TempDir;

using testing_support::read_file;

int count_crash_reports(const std::filesystem::path& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    auto name = e.path().filename().string();
    if (name.rfind("crash-", 0) == 0 && name.size() > 10 && name.substr(name.size() - 4) == ".txt") ++n;
  }
  return n;
}

TEST(Serve, PrintsOneServingLineAndAnswersCommandsOnlyWithTheToken) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok()) << app.line();
  EXPECT_TRUE(std::regex_match(app.line(), std::regex(R"(serving http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})")));

  auto state = app.call("diag_state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(json::dump(state.body), R"({"unseen_crash":false,"support_chat_url":null})");

  auto c = app.client();
  auto no_token = c.Post("/ipc/diag_state", "{}", "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
  auto wrong_token = c.Post("/ipc/diag_state", {{"Authorization", "Bearer " + std::string(64, '0')}}, "{}", "application/json");
  ASSERT_TRUE(wrong_token);
  EXPECT_EQ(wrong_token->status, 403);

  for (std::string name : {"Diag_state", "no_such_command"}) {
    auto r = app.call(name);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, Json("Command " + name + " not found"));
  }
}

TEST(Serve, RefusesAHostHeaderThatIsNotTheLoopbackAddress) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  auto c = app.client();
  httplib::Headers h = app.auth();
  h.emplace("Host", "attacker.example:" + std::to_string(app.port()));
  auto r = c.Post("/ipc/diag_state", h, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST(Serve, ServesThePageWithItsContentSecurityPolicyAndSetsTheTokenCookie) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  auto c = app.client();
  auto page = c.Get(("/?token=" + app.token()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<div id=\"app\"></div>"), std::string::npos);
  auto csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data:"), std::string::npos);
  auto cookie = page->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // The cookie alone then opens the bridge.
  auto r = c.Post("/ipc/diag_state", {{"Cookie", "lumivane_token=" + app.token()}}, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(c.Get("/")->status, 403);
}

TEST(Startup, WritesTheStartLineAndCreatesAPrivateUpToDateDatabase) {
  TempDir tmp;
  {
    ServedApp app(tmp.path());
    ASSERT_TRUE(app.ok());
    auto log = read_file(app.log_dir() / "lumivane.log");
    auto first = log.substr(0, log.find('\n'));
    EXPECT_TRUE(std::regex_match(
        first, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO Quorbitex Wi-Fi Manager 1\.0\.0 started on linux \S+)")))
        << first;
    struct stat st {};
    ASSERT_EQ(::stat(app.data_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((app.data_dir() / "wifi.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  auto db = sql::Db::open(tmp.path() / "data" / "com.quorbitex.lumivane" / "wifi.sqlite");
  ASSERT_TRUE(db);
  EXPECT_EQ(*sql::query_i64(*db, "PRAGMA user_version"), 1);
  EXPECT_EQ(*sql::query_text(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(*sql::query_text(*db, "SELECT group_concat(id, ',') FROM (SELECT id FROM payment_methods ORDER BY sort_order)"),
            "cash,card,online");
  EXPECT_EQ(*sql::query_text(*db, "SELECT group_concat(id, ',') FROM (SELECT id FROM cashier_roles ORDER BY id)"),
            "admin,staff,technical");
}

TEST(Startup, ADatabaseFileThatIsNotADatabaseEndsWithCode101AndACrashReport) {
  TempDir tmp;
  auto data = tmp.path() / "data" / "com.quorbitex.lumivane";
  std::filesystem::create_directories(data);
  std::ofstream(data / "wifi.sqlite") << std::string(4096, 'x');
  Program p(LUMIVANE_BIN, {"--serve"}, ServedApp::env_for(tmp.path()));
  EXPECT_EQ(p.wait_exit(), 101);
  auto logs = tmp.path() / "state" / "com.quorbitex.lumivane" / "logs";
  ASSERT_EQ(count_crash_reports(logs), 1);
  for (const auto& e : std::filesystem::directory_iterator(logs)) {
    if (e.path().filename().string().rfind("crash-", 0) == 0) {
      EXPECT_NE(read_file(e.path()).find("Failed to setup app: file is not a database"), std::string::npos);
    }
  }
}

TEST(Startup, GoesOnWithoutALogWhenTheLogFolderCannotBeMade) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.path());
  std::ofstream(tmp.path() / "state") << "a file where the folder should be";
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(app.call("diag_state").status, 200);
}

TEST(Startup, ASecondStartEndsWithCodeZeroAndTheFirstKeepsServing) {
  TempDir tmp;
  ServedApp first(tmp.path());
  ASSERT_TRUE(first.ok());
  // A knock is answered at once: the second start costs what any start costs here, and a second more at most.
  const auto start_cost = testing_support::cost_of_a_start(tmp.path());
  auto started = std::chrono::steady_clock::now();
  Program second(LUMIVANE_BIN, {"--serve", "--autostart"}, ServedApp::env_for(tmp.path()));
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(30)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, start_cost + std::chrono::seconds(1));
  EXPECT_EQ(first.call("diag_state").status, 200);
}

TEST(Startup, EndsWithCodeZeroOnSigterm) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  app.program().signal(SIGTERM);
  EXPECT_EQ(app.program().wait_exit(std::chrono::seconds(5)), 0);
}

// Standard error whose reader has gone (`lumivane --bogus 2>&1 | true`, a closed terminal) is no reason to die:
// SIGPIPE is ignored from the program's first line on, and the usage error still ends with its own code.
TEST(Startup, AWriteToStandardErrorWithoutAReaderDoesNotEndTheProgram) {
  TempDir tmp;
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  ::close(err[0]);
  Program p(LUMIVANE_BIN, {"--bogus"}, ServedApp::env_for(tmp.path()), err[1]);
  ::close(err[1]);
  EXPECT_EQ(p.wait_exit(), 2);
}

// A stop that comes while setup migrates the database waits for setup to finish, then ends the program with code
// 0 and a line in the log; the database is left migrated in full, not half-way. The test holds the database's
// write lock while it sends the stop, so the migration cannot have finished before the signal arrives.
TEST(Startup, AStopDuringSetupEndsWithCodeZeroOnceTheMigrationIsDone) {
  TempDir tmp;
  const auto data = tmp.path() / "data" / "com.quorbitex.lumivane";
  auto db = db::open(data);
  ASSERT_TRUE(db) << db.error().key;
  // Members from before the folded user names: each of them is folded again at the next start.
  ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                       "INSERT INTO members (id, username, password_hash, created_at, updated_at) "
                       "SELECT 'm' || i, 'Guest ' || i, 'x', 1, 1 FROM n; UPDATE members SET username_fold = NULL"));
  auto hold = sql::Tx::begin(*db);
  ASSERT_TRUE(hold);
  ASSERT_TRUE(db->exec("INSERT INTO kv (key, value) VALUES ('held', 'by the test')"));

  const auto log = tmp.path() / "state" / "com.quorbitex.lumivane" / "logs" / "lumivane.log";
  Program p(LUMIVANE_BIN, {"--serve"}, ServedApp::env_for(tmp.path()));
  // The start line is written before the database is opened: setup is under way, and cannot end while the test
  // holds the write lock.
  bool started = false;
  for (int i = 0; i < 2000 && !started; ++i) {
    started = read_file(log).find(" started on linux") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started);
  p.signal(SIGTERM);
  ASSERT_TRUE(hold->commit());

  EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 0);
  EXPECT_NE(read_file(log).find(" INFO stopped by a signal during start-up; set-up had finished\n"), std::string::npos)
      << read_file(log);
  EXPECT_EQ(*sql::query_i64(*db, "SELECT COUNT(*) FROM members WHERE username_fold IS NULL"), 0);
  EXPECT_EQ(*sql::query_i64(*db, "PRAGMA user_version"), 1);
}

#ifdef LUMIVANE_TEST_HOOKS
TEST(CrashReports, AFatalErrorOnAWorkerIsReportedAndTheProgramKeepsServing) {
  TempDir tmp;
  auto logs = tmp.path() / "state" / "com.quorbitex.lumivane" / "logs";
  std::filesystem::create_directories(logs);
  // 25 old reports; after the crash only the 20 newest remain, the new one among them.
  for (int i = 1; i <= 25; ++i) std::ofstream(logs / ("crash-" + std::to_string(i) + ".txt")) << "old";
  std::ofstream(logs / "crash-seen") << "25";
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(app.call("diag_state").body, Json::parse(R"({"unseen_crash":false,"support_chat_url":null})"));

  EXPECT_EQ(app.hook("fatal").status, 200);
  // The crashed worker's handler writes the report (a stack trace under the sanitizers), then prunes the old ones:
  // both are waited for, however long the machine takes.
  testing_support::eventually([&] {
    return app.call("diag_state").body == Json::parse(R"({"unseen_crash":true,"support_chat_url":null})") && count_crash_reports(logs) == 20;
  });
  EXPECT_EQ(app.call("diag_state").body, Json::parse(R"({"unseen_crash":true,"support_chat_url":null})"));
  EXPECT_EQ(count_crash_reports(logs), 20);
  EXPECT_FALSE(std::filesystem::exists(logs / "crash-5.txt"));
  EXPECT_TRUE(std::filesystem::exists(logs / "crash-25.txt"));

  EXPECT_EQ(app.call("diag_crash_seen").body, Json(nullptr));
  EXPECT_EQ(app.call("diag_state").body, Json::parse(R"({"unseen_crash":false,"support_chat_url":null})"));
  EXPECT_EQ(app.hook("no_such_hook").status, 404);
}
#endif

}  // namespace
