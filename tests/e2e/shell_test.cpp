// The shell from outside, over --serve: closing and quitting, start-up with --autostart, the session autostart
// entry, the tray menu, link opening and the diagnostics package, with the test hooks as the window manager and
// the file dialog.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <zip.h>

#include "base/sql.hpp"
#include "support/event_stream.hpp"
#include "support/process.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

#ifdef LUMIVANE_TEST_HOOKS

namespace {

using testing_support::EventStream;
using testing_support::Program;
using testing_support::ServedApp;
using testing_support::TempDir;

using testing_support::read_file;

std::filesystem::path entry_path(const TempDir& tmp) {
  return tmp / "config" / "autostart" / "com.quorbitex.lumivane.desktop";
}

// The session autostart default lands just after start-up: waits (bounded) until its flag is stored.
bool autostart_defaulted(const TempDir& tmp) {
  // Opens the database afresh on each try, so a file that does not open yet, or a row not yet
  // stored, counts as "not yet" and the wait goes on until its bound.
  return testing_support::eventually([&tmp] {
    auto db = sql::Db::open(tmp / "data" / "com.quorbitex.lumivane" / "wifi.sqlite");
    if (!db) return false;
    auto v = sql::query_text(*db, "SELECT value FROM kv WHERE key = 'app_autostart_defaulted'");
    return v && *v == "1";
  });
}

// Returns void because ASSERT_EQ needs it. A failure there leaves this helper but not the calling
// test, which runs on without a signed-in admin.
void sign_in_admin(const ServedApp& app) {
  auto r = app.call("cashier_setup_admin", Json::parse(R"({"name":"Ann","password":"correct horse 1"})"));
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
}

// Returns a snapshot of what the hooks have recorded so far, so call it again after each action
// whose effect is to be checked.
Json recorded(const ServedApp& app) { return app.hook("recorded").body; }

TEST(Window, TheFirstCloseAsksTheFrontEndAndAfterAppHideACloseHidesTheWindow) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  // The stream is opened before the first close, so that the list compared below starts with that
  // close's event.
  EventStream events(app);
  EXPECT_EQ(app.call("app_window_visible").body, Json(true));

  EXPECT_EQ(app.hook("window", Json::parse(R"({"action":"close"})")).status, 200);
  EXPECT_EQ(events.wait_for(1), (std::vector<std::string>{"app://first-close=null"}));
  // The first close hands the decision to the front end; until it answers, here with app_hide, the
  // window stays up.
  EXPECT_EQ(recorded(app)["window"]["shown"], true);

  EXPECT_EQ(app.call("app_hide").status, 200);
  EXPECT_EQ(recorded(app)["window"]["shown"], false);
  // The window is shown again so that the second close has something to hide; otherwise
  // shown=false would prove nothing.
  EXPECT_EQ(app.hook("window", Json::parse(R"({"action":"show"})")).status, 200);
  EXPECT_EQ(app.hook("window", Json::parse(R"({"action":"close"})")).status, 200);
  EXPECT_EQ(recorded(app)["window"]["shown"], false);
  // The full sequence in order: the question, then false from app_hide, true from the show action
  // and false from the second close. A second first-close here would mean the front end had been
  // asked twice.
  EXPECT_EQ(events.settled(), (std::vector<std::string>{"app://first-close=null", "app://visibility=false",
                                                        "app://visibility=true", "app://visibility=false"}));
  EXPECT_EQ(app.hook("window", Json::parse(R"({"action":"fly"})")).status, 400);
}

TEST(Window, WithCloseToTrayOffACloseAsksToQuitAndAppQuitEndsWithCodeZero) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  EventStream events(app);
  // With nobody signed in, quitting is refused with an error key and the program goes on serving,
  // as the sign-in that follows needs.
  auto denied = app.call("app_quit");
  EXPECT_EQ(denied.status, 400);
  EXPECT_EQ(denied.body, Json("access.signed_out"));

  sign_in_admin(app);
  // The arguments are spelled in camel case (closeToTray), while the answer comes back in snake
  // case (close_to_tray).
  auto set = app.call("app_background_set", Json::parse(R"({"autostart":true,"closeToTray":false})"));
  ASSERT_EQ(set.status, 200) << json::dump(set.body);
  EXPECT_EQ(json::dump(set.body), R"({"autostart":true,"close_to_tray":false})");
  EXPECT_EQ(app.hook("window", Json::parse(R"({"action":"close"})")).status, 200);
  // Although this is the window's first close, the setting takes precedence: the event is
  // quit-requested, not first-close. The close itself ends nothing; the program exits after
  // app_quit.
  EXPECT_EQ(events.wait_for(1), (std::vector<std::string>{"app://quit-requested=null"}));

  EXPECT_EQ(app.call("app_quit").status, 200);
  EXPECT_EQ(app.program().wait_exit(std::chrono::seconds(5)), 0);
}

TEST(Window, TheFrontEndsWindowOperationsAreAnsweredByTheHeadlessWindow) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  EventStream events(app);
  EXPECT_EQ(app.call("window.minimize").status, 200);
  EXPECT_EQ(app.call("window.is_minimized").body, Json(true));
  EXPECT_EQ(app.call("window.set_theme", Json::parse(R"({"theme":"dark"})")).status, 200);
  EXPECT_EQ(app.call("window.theme").body, Json("dark"));
  EXPECT_EQ(app.call("window.fly").status, 404);
  // Minimising counts as becoming invisible, so it emits visibility=false; the theme change adds
  // no event before it.
  EXPECT_EQ(events.wait_for(1), (std::vector<std::string>{"app://visibility=false"}));
  // The leading "show" comes from the normal start, not from a call in this test. The queries
  // is_minimized and theme leave no entry, nor does the unknown window.fly.
  EXPECT_EQ(json::dump(recorded(app)["window_ops"]), R"(["show","minimize","set_theme"])");
}

// Three stages share one data folder: a plain autostart that stays hidden, an autostart with the
// update flag planted that shows the window, and a last look at the flag.
TEST(Startup, AutostartLeavesTheWindowHiddenUnlessTheFirstStartAfterAnUpdate) {
  TempDir tmp;
  {
    ServedApp app(tmp.path(), {"--autostart"});
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(app.call("app_window_visible").body, Json(false));
    EXPECT_EQ(recorded(app)["window"]["shown"], false);
    app.program().signal(SIGTERM);
    // The exit is waited for because a start on the same folders while the first program still
    // runs would end at once with code 0 instead of serving.
    ASSERT_EQ(app.program().wait_exit(), 0);
  }
  {
    auto db = sql::Db::open(tmp.path() / "data" / "com.quorbitex.lumivane" / "wifi.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO kv(key, value) VALUES ('app_show_after_update', '1')"));
  }
  {
    ServedApp app(tmp.path(), {"--autostart"});
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(app.call("app_window_visible").body, Json(true));
    app.program().signal(SIGTERM);
    ASSERT_EQ(app.program().wait_exit(), 0);
  }
  auto db = sql::Db::open(tmp.path() / "data" / "com.quorbitex.lumivane" / "wifi.sqlite");
  ASSERT_TRUE(db);
  // The flag works once: the start that showed the window set it back to "0", so a later autostart
  // stays hidden again.
  EXPECT_EQ(*sql::query_text(*db, "SELECT value FROM kv WHERE key = 'app_show_after_update'"), "0");
}

TEST(Startup, TheAutostartEntryIsWrittenOnceAndRemovedByTheUsersChoice) {
  TempDir tmp;
  {
    ServedApp app(tmp.path());
    ASSERT_TRUE(app.ok());
    // The default entry is written shortly after start-up, so the test waits for the stored flag
    // before it reads the file and before it turns autostart off.
    ASSERT_TRUE(autostart_defaulted(tmp));
    const std::string entry = read_file(entry_path(tmp));
    // The entry's Exec line holds the resolved path of the program, so the build's path is made
    // canonical before the two are compared.
    const std::string program = std::filesystem::canonical(LUMIVANE_BIN).string();
    EXPECT_NE(entry.find("\nExec=" + program + " --autostart\n"), std::string::npos) << entry;
    sign_in_admin(app);
    auto r = app.call("app_background_set", Json::parse(R"({"autostart":false,"closeToTray":true})"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::dump(r.body), R"({"autostart":false,"close_to_tray":true})");
    EXPECT_FALSE(std::filesystem::exists(entry_path(tmp)));
    app.program().signal(SIGTERM);
    ASSERT_EQ(app.program().wait_exit(), 0);
  }
  // The second start uses the same folders: the default was already applied once, and it must not
  // bring back an entry that the user removed.
  ServedApp again(tmp.path());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(std::filesystem::exists(entry_path(tmp)));
}

TEST(Tray, TheMenuIsBuiltInOrderOnceAndThenOnlyItsTextsChange) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  // The first complete set of texts builds the menu; the second call, with the same fields in
  // Turkish, may change the texts but not build again.
  auto r = app.call("tray_update", Json::parse(
      R"({"texts":{"tooltip":"Wi-Fi Manager","open":"Open","switch_cashier":"Switch cashier","status":"Online","quit":"Quit"}})"));
  EXPECT_EQ(r.status, 200);
  r = app.call("tray_update", Json::parse(
      R"({"texts":{"tooltip":"Wi-Fi Yöneticisi","open":"Aç","switch_cashier":"Kasiyer değiştir","status":"Çevrimiçi","quit":"Çık"}})"));
  EXPECT_EQ(r.status, 200);
  // Without "quit" the whole update is refused. The checks below show that nothing of it was
  // applied: the tooltip is still the Turkish one and text_updates stays at 1.
  r = app.call("tray_update",
               Json::parse(R"({"texts":{"tooltip":"T","open":"O","switch_cashier":"S","status":"S"}})"));
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.get<std::string>().find("missing field `quit`"), std::string::npos);

  const Json tray = recorded(app)["tray"];
  EXPECT_EQ(tray["builds"], 1);
  EXPECT_EQ(tray["text_updates"], 1);
  EXPECT_EQ(tray["tooltip"], "Wi-Fi Yöneticisi");
  // The menu has its own order, whatever the order of the fields sent: status comes first and is
  // disabled, being information and not an action.
  EXPECT_EQ(json::dump(tray["items"]),
            R"([{"id":"status","text":"Çevrimiçi","enabled":false},{"separator":true},)"
            R"({"id":"open","text":"Aç","enabled":true},{"id":"switch_cashier","text":"Kasiyer değiştir","enabled":true},)"
            R"({"separator":true},{"id":"quit","text":"Çık","enabled":true}])");
}

TEST(Links, OnlyTheBuildsHostsAndSupportAddressReachTheHandlerInNormalisedForm) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  for (const char* url : {"HTTPS://WWW.Quorbitex.COM:443/help center", "mailto:support@quorbitex.com"}) {
    auto r = app.call("open_link", Json{{"url", url}});
    EXPECT_EQ(r.status, 200) << url << " " << json::dump(r.body);
  }
  // In turn: the wrong scheme, the right host used as a mere prefix of another, user information
  // before the host, a mail address with a query added, and text that is no address.
  for (const char* url : {"http://www.quorbitex.com/", "https://www.quorbitex.com.evil.example/",
                          "https://user@www.quorbitex.com/", "mailto:support@quorbitex.com?subject=x", "not a url"}) {
    auto r = app.call("open_link", Json{{"url", url}});
    EXPECT_EQ(r.status, 400) << url;
    EXPECT_EQ(r.body, Json("link.not_allowed")) << url;
  }
  EXPECT_EQ(app.call("gateway_open_guide", Json::parse(R"({"language":"tr-TR"})")).status, 200);
  // Three links reach the handler: the two allowed above and the guide, where tr-TR is reduced to
  // the path part "tr". The refused ones leave no trace.
  EXPECT_EQ(json::dump(recorded(app)["links"]),
            R"(["https://www.quorbitex.com/help%20center","mailto:support@quorbitex.com",)"
            R"("https://www.quorbitex.com/tr/docs/gateway"])");
}

struct ZipEntry {
  std::string name;
  std::string text;
};

// Reads the entries in archive order, which the test compares as well. An archive that cannot be
// opened gives an empty list, so the comparison of names fails.
std::vector<ZipEntry> read_zip(const std::filesystem::path& file) {
  std::vector<ZipEntry> out;
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // The size from zip_stat is the unpacked size, so the buffer is made that long before
    // zip_fread fills it.
    ZipEntry e{st.name, std::string(st.size, '\0')};
    if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
      zip_fread(f, e.text.data(), st.size);
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

TEST(DiagnosticsPackage, SavesTheZipWhereTheDialogAnswersWithEverythingMasked) {
  TempDir tmp;
  const auto logs = tmp / "state" / "com.quorbitex.lumivane" / "logs";
  std::filesystem::create_directories(logs);
  for (int i = 1; i <= 12; ++i) std::ofstream(logs / ("crash-" + std::to_string(i) + ".txt")) << "password=hunter" << i;
  std::ofstream(logs / "crash-seen") << "12";
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  sign_in_admin(app);

  // A null answer stands for a cancelled dialog: the command still succeeds, with null in place of
  // a path.
  EXPECT_EQ(app.hook("dialog", Json::parse(R"({"answer":null})")).status, 200);
  auto r = app.call("diag_save_package", Json::parse(R"({"interface":{}})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json(nullptr));

  const auto target = tmp / "support" / "diag.zip";
  std::filesystem::create_directories(target.parent_path());
  EXPECT_EQ(app.hook("dialog", Json{{"answer", target.string()}}).status, 200);
  // Secrets are planted in the interface state and in the gateway log, besides those in the crash
  // reports and the password used to sign in.
  r = app.call("diag_save_package",
               Json::parse(R"({"interface":{"screen":"settings","token":"abc"},"gatewayLog":"boot\nsecret: s3cr3t\n"})"));
  ASSERT_EQ(r.status, 200) << json::dump(r.body);
  EXPECT_EQ(r.body, Json(target.string()));

  auto entries = read_zip(target);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  std::vector<std::string> expected = {"summary.json", "app-logs/lumivane.log"};
  // Of the twelve reports the package takes the ten newest, newest first: crash-12 down to
  // crash-3. The order is by number; by text, crash-9 would come before crash-12.
  for (int i = 12; i >= 3; --i) expected.push_back("crashes/crash-" + std::to_string(i) + ".txt");
  expected.push_back("gateway-service.log");
  EXPECT_EQ(names, expected);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    // The closing quote in abc" ties the search to the end of a JSON string value, so those three
    // letters elsewhere in the text do not count.
    for (const char* secret : {"hunter", "abc\"", "s3cr3t", "correct horse"}) EXPECT_EQ(e.text.find(secret), std::string::npos);
  }
  auto summary = json::parse(entries[0].text);
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["os"], "linux");
  EXPECT_EQ((*summary)["interface"]["screen"], "settings");
  EXPECT_EQ((*summary)["counts"]["ledger_rows"], 0);

  const Json dialogs = recorded(app)["dialogs"];
  ASSERT_EQ(dialogs.size(), 2u);
  // Index 1 is the second dialog, as the cancelled one was recorded too. The suggested name
  // carries eight digits, a hyphen and four digits.
  EXPECT_TRUE(std::regex_match(dialogs[1]["suggested_name"].get<std::string>(),
                               std::regex(R"(lumivane-diagnostics-\d{8}-\d{4}\.zip)")));
}

// A disk that fills up half-way through the save: the program runs under a file-size limit that the archive
// exceeds, so its write fails after the first bytes.
TEST(DiagnosticsPackage, AWriteThatFailsLeavesTheOldFileAndNoPartialFile) {
  TempDir tmp;
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  // By default SIGXFSZ kills a process that writes past its file-size limit. Ignored, it lets the
  // write fail with an error instead, which is the case wanted here; an ignored signal stays
  // ignored across exec.
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // The soft limit alone is lowered, to 1048576 bytes. The hard limit stays as it was, so the test
  // process may raise its own limit again.
  small.rlim_cur = 1024 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ServedApp app(tmp.path());  // inherits the limit and the ignored signal
  // Restored as soon as the program has started, so that the limit holds for the program and not
  // for the test's own files.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_TRUE(app.ok());
  sign_in_admin(app);

  const auto target = tmp / "support" / "diag.zip";
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target) << "last week's package";
  // 2000 lines of random text: it does not pack below the limit.
  std::mt19937 gen(7);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string gateway_log;
  for (int line = 0; line < 2000; ++line) {
    // One of 64 characters carries 6 bits, so 2000 lines of 1000 characters hold about 1500000
    // bytes of information, well above the limit of 1048576 however well they are packed.
    for (int i = 0; i < 1000; ++i) gateway_log += alphabet[gen() % 64];
    gateway_log += '\n';
  }
  EXPECT_EQ(app.hook("dialog", Json{{"answer", target.string()}}).status, 200);
  auto r = app.call("diag_save_package", Json{{"interface", nullptr}, {"gatewayLog", gateway_log}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, Json("diag.failed"));
  // The failed save must leave the earlier package as it was, so the target may not be truncated
  // before the new archive is complete.
  EXPECT_EQ(read_file(target), "last week's package");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) left.push_back(e.path().filename().string());
  // The folder is listed as a whole, so a leftover temporary file would be noticed under any name.
  EXPECT_EQ(left, (std::vector<std::string>{"diag.zip"}));
}

TEST(Hooks, EmitSendsAnEventToTheFrontEnd) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  EventStream events(app);
  EXPECT_EQ(app.hook("emit", Json::parse(R"({"event":"app://switch-cashier","payload":null})")).status, 200);
  EXPECT_EQ(app.hook("emit", Json::parse(R"({"event":"sync-status","payload":{"online":true}})")).status, 200);
  // The stream renders an event as its name, an equals sign and the payload as JSON, so a null
  // payload appears as "=null". Both arrive in the order they were emitted.
  EXPECT_EQ(events.wait_for(2),
            (std::vector<std::string>{"app://switch-cashier=null", R"(sync-status={"online":true})"}));
}

}  // namespace

#endif  // LUMIVANE_TEST_HOOKS
