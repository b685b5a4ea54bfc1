// Fixtures for the shell tests: an application on a real database in a temporary folder, the recording host as
// its screen, the shell's commands in a dispatcher, an autostart entry inside the folder, and sign-in helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "shell/background.hpp"
#include "diag/package.hpp"
#include "app/dispatcher.hpp"
#include "shell/links.hpp"
#include "platform/autostart.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "shell/window_files.hpp"
#include "wifi/db.hpp"

namespace shell_support {

using testing_support::read_file;
using testing_support::write_file;

// Names of the files in a folder, for "nothing left behind" checks.
inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    access::reset_for_tests();
    shell::register_commands(d);
    links::register_commands(d);
    diag::register_package_commands(d);
    window_files::register_commands(d);
    ctx.link_hosts = {"quorbitex.com", "www.quorbitex.com", "wa.me"};
    ctx.support_address = "support@quorbitex.com";
    ctx.guide_site = "https://www.quorbitex.com";
  }
  ~ShellTest() override {
    app.reset();
    access::reset_for_tests();
  }

  std::filesystem::path data_dir() const { return tmp / "data"; }
  std::filesystem::path log_dir() const { return tmp / "logs"; }
  std::filesystem::path entry_path() const { return tmp / "config" / "autostart" / "com.quorbitex.lumivane.desktop"; }
  platform::Autostart entry() const {
    return platform::Autostart(entry_path(), "/opt/lumivane/lumivane", "Quorbitex Wi-Fi Manager");
  }

  // A fresh process's start: a new host and application on the same folders, the shell's start-up step, then the
  // session autostart default that the program applies once it serves.
  void start(bool autostart_flag = false) {
    start_only(autostart_flag);
    runtime.block_on(shell::apply_autostart_default(*app));
  }
  // The same start up to the shell's start-up step only: the autostart default is still due.
  void start_only(bool autostart_flag = false) {
    app.reset();
    host = std::make_unique<platform::RecordingHost>();
    app = std::make_unique<AppState>(ctx, Paths{data_dir(), log_dir()}, runtime, *host);
    app->autostart = autostart_flag;
    auto conn = db::open(data_dir());
    ASSERT_TRUE(conn) << conn.error().key;
    app->wifi_db = std::make_unique<wifi::WifiDb>(std::move(*conn), runtime.blocking());
    shell::init_shell(*app, entry());
  }

  Reply call(const std::string& name, Json args = Json::object()) { return d.call(*app, name, std::move(args)); }

  std::optional<std::string> kv(const std::string& key) {
    auto read = [&key](sql::Db& db) { return db::kv_get(db, key); };
    auto v = app->wifi_db->with_lock<Result<std::optional<std::string>>>(read);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  void set_kv(const std::string& key, const std::string& value) {
    auto conn = db::open(data_dir());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::kv_set(*conn, key, value));
  }

  // Breaks the database lock as a store function that throws would.
  void break_db_lock() {
    try {
      (void)runtime.block_on(
          app->wifi_db->run([](sql::Db&) -> Status { throw std::runtime_error("broken on purpose"); }));
    } catch (...) {
    }
    ASSERT_TRUE(app->wifi_db->broken());
  }

  void sign_in_admin() {
    access::set_session(records::CashierSession{"c1", "Ann", "admin", "", records::PermissionSet::all()});
  }
  void sign_in_staff() {
    records::PermissionSet p;
    p.add(records::Permission::wifi_sell);
    access::set_session(records::CashierSession{"c2", "Bob", "staff", "", p});
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : host->events()) out.push_back(name + "=" + json::dump(payload));
    return out;
  }

  testing_support::TempDir tmp;
  app::AppContext ctx = app::build_app_context();
  rt::Runtime runtime{2, 1};
  Dispatcher d;
  std::unique_ptr<platform::RecordingHost> host;
  std::unique_ptr<AppState> app;
};

}  // namespace shell_support
