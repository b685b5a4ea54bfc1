// Background mode: start-up flags and the session autostart default, closing to the tray or asking to quit,
// visibility events, the tray menu, and the six commands with their guards.
#include <gtest/gtest.h>

#include "shell_support.hpp"

namespace {

using shell_support::read_file;
using shell_support::ShellTest;
using shell_support::write_file;

using BackgroundStart = ShellTest;

TEST_F(BackgroundStart, AFreshInstallationAddsTheAutostartEntryOnceAndShowsTheWindow) {
  start();
  ASSERT_TRUE(std::filesystem::exists(entry_path()));
  EXPECT_NE(read_file(entry_path()).find("\nExec=/opt/lumivane/lumivane --autostart\n"), std::string::npos);
  EXPECT_EQ(kv("app_autostart_defaulted"), "1");
  EXPECT_TRUE(host->window_state().shown);
  EXPECT_TRUE(app->background->window_visible.load());
  EXPECT_TRUE(app->background->close_to_tray.load());
  EXPECT_FALSE(app->background->background_told.load());

  // The user removes the entry by hand: later starts leave it removed.
  std::filesystem::remove(entry_path());
  start();
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
}

TEST_F(BackgroundStart, TheAutostartDefaultIsLeftOffTheStartsPathAndAppliedOnce) {
  start_only();
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
  EXPECT_EQ(kv("app_autostart_defaulted"), std::nullopt);
  EXPECT_TRUE(host->window_state().shown);  // the window does not wait for it

  runtime.block_on(shell::apply_autostart_default(*app));
  EXPECT_TRUE(std::filesystem::exists(entry_path()));
  EXPECT_EQ(kv("app_autostart_defaulted"), "1");
  // Applied once: an entry the user removes by hand in the same run stays removed.
  std::filesystem::remove(entry_path());
  runtime.block_on(shell::apply_autostart_default(*app));
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
}

TEST_F(BackgroundStart, AChoiceMadeBeforeTheDefaultLandsStands) {
  start_only();
  sign_in_admin();
  auto r = call("app_background_set", Json::parse(R"({"autostart":false,"closeToTray":true})"));
  ASSERT_TRUE(r) << r.error().key;
  runtime.block_on(shell::apply_autostart_default(*app));
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
  EXPECT_EQ(kv("app_autostart_defaulted"), "1");
  EXPECT_EQ(json::dump(call("app_background_get").value()), R"({"autostart":false,"close_to_tray":true})");
}

TEST_F(BackgroundStart, TheDefaultQueuedBehindAChoiceInProgressSeesIt) {
  start_only();
  sign_in_admin();
  // A choice holds the lock across its entry change and its kv write; the default queued behind it sees the
  // stored choice.
  auto choice = runtime.block_on(app->background->choice_lock.lock());
  auto pending = asio::co_spawn(runtime.io(), shell::apply_autostart_default(*app), asio::use_future);
  {
    auto held = std::move(choice);
    set_kv("app_autostart_defaulted", "1");
  }
  pending.get();
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
}

TEST_F(BackgroundStart, AnEntryThatCannotBeWrittenIsTriedAgainAtTheNextStart) {
  write_file(tmp / "config" / "autostart", "a file where the folder should be");
  start();
  EXPECT_EQ(kv("app_autostart_defaulted"), std::nullopt);
  EXPECT_TRUE(host->window_state().shown);  // start-up goes on

  std::filesystem::remove(tmp / "config" / "autostart");
  start();
  EXPECT_TRUE(std::filesystem::exists(entry_path()));
  EXPECT_EQ(kv("app_autostart_defaulted"), "1");
}

TEST_F(BackgroundStart, AutostartStaysHiddenUnlessTheFirstStartAfterAnUpdate) {
  start(/*autostart=*/true);
  EXPECT_FALSE(host->window_state().shown);
  EXPECT_FALSE(app->background->window_visible.load());

  set_kv("app_show_after_update", "1");
  start(true);
  EXPECT_TRUE(host->window_state().shown);
  EXPECT_EQ(kv("app_show_after_update"), "0");

  start(true);
  EXPECT_FALSE(host->window_state().shown);
}

TEST_F(BackgroundStart, OnlyTheExactTextOneCountsAsTrue) {
  for (const std::string stored : {"true", " 1", "1 ", "0", ""}) {
    SCOPED_TRACE("app_close_to_tray=\"" + stored + "\"");
    set_kv("app_close_to_tray", stored);
    start();
    EXPECT_FALSE(app->background->close_to_tray.load());
  }
  set_kv("app_close_to_tray", "1");
  set_kv("app_background_told", "1");
  start();
  EXPECT_TRUE(app->background->close_to_tray.load());
  EXPECT_TRUE(app->background->background_told.load());
}

TEST_F(BackgroundStart, ABrokenDatabaseLockGivesTheDefaultsAndLeavesTheEntryAlone) {
  start(true);
  std::filesystem::remove(entry_path());
  break_db_lock();
  app->background.reset();
  shell::init_shell(*app, entry());
  runtime.block_on(shell::apply_autostart_default(*app));
  EXPECT_TRUE(app->background->close_to_tray.load());
  EXPECT_FALSE(app->background->background_told.load());
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
  EXPECT_FALSE(host->window_state().shown);  // still "--autostart"
}

using Closing = ShellTest;

TEST_F(Closing, TheFirstCloseAsksTheFrontEndAndLeavesTheWindowOpen) {
  start();
  host->clear_events();
  for (int i = 0; i < 2; ++i) {
    auto closed = host->screen().window_manager("close");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(*closed);
  }
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app://first-close=null", "app://first-close=null"}));
  EXPECT_TRUE(host->window_state().shown);
}

TEST_F(Closing, AfterAppHideACloseHidesTheWindowQuietly) {
  start();
  EXPECT_EQ(call("app_hide").value(), Json(nullptr));
  EXPECT_EQ(kv("app_background_told"), "1");
  EXPECT_FALSE(host->window_state().shown);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app://visibility=false"}));

  shell::show_window(*app);
  host->clear_events();
  ASSERT_FALSE(*host->screen().window_manager("close"));
  EXPECT_FALSE(host->window_state().shown);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app://visibility=false"}));

  // A second app_hide hides again; the flag was stored by the first.
  shell::show_window(*app);
  EXPECT_TRUE(call("app_hide"));
  EXPECT_FALSE(host->window_state().shown);
}

TEST_F(Closing, WithCloseToTrayOffACloseShowsTheWindowAndAsksToQuit) {
  set_kv("app_close_to_tray", "0");
  start(true);
  host->clear_events();
  ASSERT_FALSE(*host->screen().window_manager("close"));
  EXPECT_TRUE(host->window_state().shown);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app://visibility=true", "app://quit-requested=null"}));
}

TEST_F(Closing, AppQuitNeedsTheSettingsPermissionAndThenLetsTheCloseThrough) {
  start();
  auto r = call("app_quit");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "access.signed_out");
  sign_in_staff();
  r = call("app_quit");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "access.denied");
  EXPECT_EQ(host->quit_code(), -1);

  sign_in_admin();
  EXPECT_EQ(call("app_quit").value(), Json(nullptr));
  EXPECT_EQ(host->quit_code(), 0);
  EXPECT_TRUE(*host->screen().window_manager("close"));
  EXPECT_FALSE(host->window_state().exists);
}

using Visibility = ShellTest;

TEST_F(Visibility, MinimisingAndRestoringEmitEachChangeOnce) {
  start();
  host->clear_events();
  ASSERT_TRUE(host->screen().window_manager("minimise"));
  ASSERT_TRUE(host->screen().window_manager("minimise"));
  EXPECT_EQ(call("app_window_visible").value(), Json(false));
  ASSERT_TRUE(host->screen().window_manager("show"));
  EXPECT_EQ(call("app_window_visible").value(), Json(true));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app://visibility=false", "app://visibility=true"}));
}

TEST_F(Visibility, WithoutTheWindowItCountsAsVisible) {
  start(true);
  sign_in_admin();
  ASSERT_TRUE(call("app_quit"));
  ASSERT_TRUE(*host->screen().window_manager("close"));
  EXPECT_EQ(call("app_window_visible").value(), Json(true));
}

using Tray = ShellTest;

Json texts(const std::string& suffix) {
  return Json::parse(R"({"tooltip":"Manager)" + suffix + R"(","open":"Open)" + suffix + R"(","switch_cashier":"Switch)" +
                     suffix + R"(","status":"Online)" + suffix + R"(","quit":"Quit)" + suffix + R"("})");
}

TEST_F(Tray, TheFirstUpdateBuildsTheMenuInOrderAndLaterOnesChangeOnlyTexts) {
  start();
  Json args = Json::object();
  args["texts"] = texts("");
  EXPECT_EQ(call("tray_update", args).value(), Json(nullptr));
  args["texts"] = texts(" 2");
  EXPECT_EQ(call("tray_update", args).value(), Json(nullptr));

  const Json tray = host->screen().recorded()["tray"];
  EXPECT_EQ(tray["builds"], 1);
  EXPECT_EQ(tray["text_updates"], 1);
  EXPECT_EQ(tray["tooltip"], "Manager 2");
  EXPECT_EQ(json::dump(tray["items"]),
            R"([{"id":"status","text":"Online 2","enabled":false},{"separator":true},)"
            R"({"id":"open","text":"Open 2","enabled":true},{"id":"switch_cashier","text":"Switch 2","enabled":true},)"
            R"({"separator":true},{"id":"quit","text":"Quit 2","enabled":true}])");
}

TEST_F(Tray, TextsAreReadFromAnObjectInAnyOrderOrFromAnArrayOfFive) {
  start();
  Json args = Json::object();
  args["texts"] = Json::parse(R"({"quit":"Q","status":"S","extra":1,"open":"O","switch_cashier":"W","tooltip":"T"})");
  ASSERT_TRUE(call("tray_update", args));
  EXPECT_EQ(host->screen().recorded()["tray"]["tooltip"], "T");
  args["texts"] = Json::parse(R"(["T2","O2","W2","S2","Q2"])");
  ASSERT_TRUE(call("tray_update", args));
  const Json tray = host->screen().recorded()["tray"];
  EXPECT_EQ(tray["tooltip"], "T2");
  EXPECT_EQ(tray["items"][0]["text"], "S2");  // the fourth element is the status line
}

TEST_F(Tray, BadTextsAreRefusedAndNothingIsBuilt) {
  start();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"tooltip":"T","open":"O","switch_cashier":"W","status":"S"})", "missing field `quit`"},
      {R"({"tooltip":"T","open":"O","switch_cashier":"W","status":null,"quit":"Q"})", "invalid type: null, expected a string"},
      {R"(["T","O","W","S"])", "invalid length 4, expected struct TrayTexts with 5 elements"},
      {R"("texts")", "expected struct TrayTexts"},
  };
  for (const auto& [text, complaint] : cases) {
    SCOPED_TRACE(text);
    Json args = Json::object();
    args["texts"] = Json::parse(text);
    auto r = call("tray_update", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key.rfind("invalid args `texts` for command `tray_update`: ", 0), 0u) << r.error().key;
    EXPECT_NE(r.error().key.find(complaint), std::string::npos) << r.error().key;
  }
  EXPECT_TRUE(host->screen().recorded()["tray"].is_null());
}

TEST_F(Tray, MenuItemsShowTheWindowSwitchTheCashierOrAskToQuit) {
  start(true);
  host->clear_events();
  app->background->tray_item("switch_cashier");
  EXPECT_TRUE(host->window_state().shown);
  app->background->tray_item("status");
  app->background->tray_item("quit");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app://visibility=true", "app://switch-cashier=null",
                                                     "app://quit-requested=null"}));
}

using BackgroundCommands = ShellTest;

TEST_F(BackgroundCommands, GetNeedsASignedInCashierAndReportsTheEntryAndTheFlag) {
  start();
  auto r = call("app_background_get");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "access.signed_out");
  sign_in_staff();
  EXPECT_EQ(json::dump(call("app_background_get").value()), R"({"autostart":true,"close_to_tray":true})");
  std::filesystem::remove(entry_path());
  EXPECT_EQ(json::dump(call("app_background_get").value()), R"({"autostart":false,"close_to_tray":true})");
}

TEST_F(BackgroundCommands, SetRemovesTheEntryAndStoresBothFlags) {
  set_kv("app_autostart_defaulted", "1");  // as if the user had switched it on earlier
  start();
  ASSERT_TRUE(entry().enable());
  sign_in_admin();
  auto r = call("app_background_set", Json::parse(R"({"autostart":false,"closeToTray":false})"));
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(json::dump(*r), R"({"autostart":false,"close_to_tray":false})");
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
  EXPECT_EQ(kv("app_close_to_tray"), "0");
  EXPECT_EQ(kv("app_autostart_defaulted"), "1");
  EXPECT_FALSE(app->background->close_to_tray.load());

  r = call("app_background_set", Json::parse(R"({"autostart":true,"closeToTray":true})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(json::dump(*r), R"({"autostart":true,"close_to_tray":true})");
  EXPECT_TRUE(std::filesystem::exists(entry_path()));
}

TEST_F(BackgroundCommands, SetWithTheSameAutostartLeavesTheEntryUntouched) {
  start();
  write_file(entry_path(), "[Desktop Entry]\nType=Application\nExec=/somewhere/else --autostart\n");
  sign_in_admin();
  auto r = call("app_background_set", Json::parse(R"({"autostart":true,"closeToTray":false})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(json::dump(*r), R"({"autostart":true,"close_to_tray":false})");
  EXPECT_EQ(read_file(entry_path()), "[Desktop Entry]\nType=Application\nExec=/somewhere/else --autostart\n");
}

TEST_F(BackgroundCommands, SetIsRefusedWithoutTheSettingsPermissionAndChangesNothing) {
  start();
  sign_in_staff();
  auto r = call("app_background_set", Json::parse(R"({"autostart":false,"closeToTray":false})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "access.denied");
  EXPECT_TRUE(std::filesystem::exists(entry_path()));
  EXPECT_EQ(kv("app_close_to_tray"), std::nullopt);
  EXPECT_TRUE(app->background->close_to_tray.load());

  r = call("app_background_set", Json::parse(R"({"autostart":false})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "invalid args `closeToTray` for command `app_background_set`: command app_background_set "
                           "missing required key closeToTray");
}

TEST_F(BackgroundCommands, AnEntryThatCannotBeChangedAnswersAutostartFailedAndKeepsTheFlags) {
  start();
  std::filesystem::remove(entry_path());
  std::filesystem::remove(entry_path().parent_path());
  write_file(entry_path().parent_path(), "a file where the folder should be");
  sign_in_admin();
  auto r = call("app_background_set", Json::parse(R"({"autostart":true,"closeToTray":false})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "autostart_failed");
  EXPECT_TRUE(app->background->close_to_tray.load());
  EXPECT_EQ(kv("app_close_to_tray"), std::nullopt);
}

TEST_F(BackgroundCommands, ABrokenDatabaseAnswersItsErrorButTheLiveFlagHasChanged) {
  start();
  sign_in_admin();
  break_db_lock();
  auto r = call("app_background_set", Json::parse(R"({"autostart":true,"closeToTray":false})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "database unavailable");
  EXPECT_FALSE(app->background->close_to_tray.load());
}

}  // namespace
