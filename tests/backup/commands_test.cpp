// The backup commands through the dispatcher: guards, replies and the folder dialog's answers.
#include <gtest/gtest.h>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "backup/commands.hpp"
#include "backup_support.hpp"

namespace {

using namespace backup_support;

// Drives the backup commands by name against a real database in a temporary folder, with a
// recording host that hands out dialog answers queued beforehand and keeps the events. SetUp puts
// the open database into the app state, creates the backup state from it and registers the
// commands, then signs in an administrator; the tests change the session and compare the JSON
// reply or the error key. The session lives outside the fixture, so it is reset before and after
// each test.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access::reset_for_tests();
    ctx_.version = "1.0.0";
    Paths paths;
    paths.data_dir = tmp_.path() / "data";
    app_ = std::make_unique<AppState>(ctx_, paths, runtime_, host_);
    auto conn = db::open(*paths.data_dir);
    ASSERT_TRUE(conn);
    app_->wifi_db = std::make_unique<wifi::WifiDb>(std::move(*conn), runtime_.blocking());
    auto state = backup::init(*app_);
    ASSERT_TRUE(state);
    app_->backup_state = *state;
    // Every backup of a test in the same second, so that names clash on purpose.
    app_->backup_state->clock.wall_secs = [] { return utc(2026, 12, 16, 9, 0); };
    // Archive names carry local time: 09:00 UTC is 12:00 in Istanbul (UTC+3), hence the
    // 20261216-120000 the tests expect.
    app_->backup_state->clock.zone = [] { return business_day::find_zone("Europe/Istanbul"); };
    backup::register_commands(d_);
    sign_in("admin");
  }
  void TearDown() override { access::reset_for_tests(); }

  // Permissions default to the full set, so a test that passes just a role varies nothing else.
  void sign_in(const std::string& role, records::PermissionSet permissions = records::PermissionSet::all()) {
    access::set_session(records::CashierSession{"c1", "Ada", role, "", permissions});
  }
  Reply call(const std::string& name) { return d_.call(*app_, name); }
  // A success becomes text starting with "ok: ", so a call that should have failed shows its reply
  // in the mismatch and r.error() is not read on a success.
  std::string error_of(const Reply& r) { return r ? "ok: " + json::dump(*r) : r.error().key; }
  fs::path backups() const { return app_->backup_state->backups_dir; }

  testing_support::TempDir tmp_;
  app::AppContext ctx_;
  rt::Runtime runtime_{2, 1, 1};
  platform::RecordingHost host_;
  // Declared after the folder, context, runtime and host it is built on, so it is destroyed before
  // them.
  std::unique_ptr<AppState> app_;
  Dispatcher d_;
};

TEST_F(CommandsTest, AFreshOverviewIsEmptyAndTwoBackupsInOneSecondAreNumbered) {
  auto o = call("backup_overview");
  ASSERT_TRUE(o) << o.error().key;
  EXPECT_EQ(json::dump(*o), R"({"backups":[],"second_dir":null,"second_error":null})");

  auto first = call("backup_now");
  auto second = call("backup_now");
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["name"], "lumivane-manual-20261216-120000.qxgm");
  // The clock stands still, so the second archive finds its name taken and gets the suffix -2.
  EXPECT_EQ((*second)["name"], "lumivane-manual-20261216-120000-2.qxgm");
  EXPECT_EQ((*second)["kind"], "manual");
  auto listed = call("backup_overview");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["backups"].size(), 2u);
}

TEST_F(CommandsTest, GuardsTellSettingsFromAdministrator) {
  // The permission set is complete but the role is not admin: the overview and a backup pass,
  // while the second-folder commands are refused because of the role.
  sign_in("custom", records::PermissionSet::all());
  EXPECT_TRUE(call("backup_overview"));
  EXPECT_TRUE(call("backup_now"));
  host_.screen().push_dialog_answer((tmp_ / "usb").string());
  EXPECT_EQ(error_of(call("backup_second_dir_choose")), "access.denied");
  EXPECT_EQ(error_of(call("backup_second_dir_clear")), "access.denied");

  sign_in("custom", records::PermissionSet{}.add(records::Permission::wifi_sell));
  EXPECT_EQ(error_of(call("backup_overview")), "access.denied");
  EXPECT_EQ(error_of(call("backup_now")), "access.denied");

  // Without a session the key is access.signed_out, distinct from the access.denied given to a
  // cashier who lacks the right.
  access::sign_out();
  for (const char* name : {"backup_overview", "backup_now", "backup_second_dir_choose", "backup_second_dir_clear"}) {
    EXPECT_EQ(error_of(call(name)), "access.signed_out") << name;
  }
}

TEST_F(CommandsTest, TheFolderDialogsAnswerChooseClearOrChangeNothing) {
  const fs::path usb = tmp_ / "usb";
  fs::create_directories(usb);
  host_.screen().push_dialog_answer(usb.string());
  auto chosen = call("backup_second_dir_choose");
  ASSERT_TRUE(chosen) << chosen.error().key;
  EXPECT_EQ((*chosen)["second_dir"], usb.string());

  host_.screen().push_dialog_answer(std::nullopt);  // cancelled
  auto same = call("backup_second_dir_choose");
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["second_dir"], usb.string());

  host_.screen().push_dialog_answer(backups().string());
  EXPECT_EQ(error_of(call("backup_second_dir_choose")), "backup.second_same");

  auto cleared = call("backup_second_dir_clear");
  ASSERT_TRUE(cleared);
  // Clearing stores an empty text, which the reply reports as null.
  EXPECT_EQ((*cleared)["second_dir"], nullptr);
}

}  // namespace

namespace {

TEST_F(CommandsTest, RestoreCommandsAreTheAdministratorsAndFindOnlyListedArchives) {
  auto made = call("backup_now");
  ASSERT_TRUE(made);
  const std::string name = (*made)["name"].get<std::string>();
  auto with = [&](const std::string& cmd, const Json& args) { return d_.call(*app_, cmd, args); };

  sign_in("custom", records::PermissionSet::all());
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"backup_restore_check", Json{{"name", name}}},
           {"backup_restore_apply", Json{{"id", "x"}}},
           {"backup_restore_cancel", Json::object()},
           {"backup_save_copy", Json{{"name", name}}}}) {
    EXPECT_EQ(error_of(with(cmd, args)), "access.denied") << cmd;
  }

  sign_in("admin");
  // The first two variants would reach the real archive if joined to the backups folder, so
  // backup.not_found shows that a name must equal a listed one and is not resolved as a path.
  for (const std::string& bad : std::vector<std::string>{"../backups/" + name, "./" + name, name + "x", "/" + name}) {
    EXPECT_EQ(error_of(with("backup_restore_check", Json{{"name", bad}})), "backup.not_found") << bad;
    EXPECT_EQ(error_of(with("backup_save_copy", Json{{"name", bad}})), "backup.not_found") << bad;
  }

  // Check by name, then a cancelled dialog keeps it, then apply: null, the event, the cashier signed out.
  auto preview = with("backup_restore_check", Json{{"name", name}});
  ASSERT_TRUE(preview) << preview.error().key;
  host_.screen().push_dialog_answer(std::nullopt);
  // With no name in the arguments the check takes its archive from the dialog, so the queued
  // cancellation makes the reply null.
  auto none = with("backup_restore_check", Json::object());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  // Drops what earlier commands may have raised, so that the single event counted below belongs to
  // the apply.
  host_.clear_events();
  auto applied = with("backup_restore_apply", Json{{"id", (*preview)["id"]}});
  ASSERT_TRUE(applied) << applied.error().key;
  EXPECT_EQ(*applied, nullptr);
  EXPECT_EQ(host_.events().size(), 1u);
  EXPECT_EQ(host_.events()[0].first, "wifi://changed");
  EXPECT_TRUE(app_->wifi_db->portal_dirty());
  EXPECT_EQ(error_of(with("backup_overview", Json::object())), "access.signed_out");
  sign_in("admin");
  // A successful apply uses up the id from the check, so a second try finds nothing even for an
  // administrator.
  EXPECT_EQ(error_of(with("backup_restore_apply", Json{{"id", (*preview)["id"]}})), "backup.not_found");
  // Cancelling with no restore pending is no error; it answers null as well.
  EXPECT_EQ(with("backup_restore_cancel", Json::object()).value(), nullptr);

  // Saving a copy where the dialog says.
  const fs::path target = tmp_ / "copy.qxgm";
  host_.screen().push_dialog_answer(target.string());
  auto saved = with("backup_save_copy", Json{{"name", name}});
  ASSERT_TRUE(saved) << saved.error().key;
  EXPECT_EQ(*saved, target.string());
  EXPECT_EQ(read_file(target), read_file(backups() / name));
}

}  // namespace
