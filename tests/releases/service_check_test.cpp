/*
 * Checks how `service_owns_port` decides whether the listeners on a port belong to the service.
 * FakeProc writes a process status file and socket tables into a temporary folder, and a shell
 * command plays the service query that prints the main process id. The remaining tests cover the
 * pieces around it: parsing that id, running a program with a time limit, and the private file
 * copy.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/elevate.hpp"
#include "releases/local_gateway.hpp"
#include "release_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::uint16_t k_port = 8443;  // 0x20FB

const std::string k_heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Lays out one row as the kernel does. The address and port are in hex, state 0A is a listening
// socket and 01 an established connection, and `uid` is the socket's owner.
std::string row(const std::string& local, const std::string& state, unsigned uid) {
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " +
         std::to_string(uid) + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

// A pretend /proc with one process and the two socket tables.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "4242");
    fs::create_directories(root / "net");
    // The Uid line holds the real, effective, saved and file system ids. The real one differs
    // here, so code that took the first number would get 999 instead of 1001.
    write_file(root / "4242" / "status", "Name:\tgateway\nUid:\t999\t1001\t1001\t1001\nGid:\t0\t0\t0\t0\n");
  }
  // Passing no `tcp6` writes no file but does not delete an old one, so callers remove it first.
  // An empty string is different: it gives a table with just the heading.
  void tables(const std::string& tcp, const std::optional<std::string>& tcp6) {
    write_file(root / "net" / "tcp", k_heading + tcp);
    if (tcp6) write_file(root / "net" / "tcp6", k_heading + *tcp6);
  }
  bool check(const std::string& pid_line = "4242") {
    releases::Peers peers;
    // With `sh -c`, the word after the script becomes `$0`. Arguments appended to the query
    // therefore start at `$1` and do not disturb the script.
    peers.service_query = {"/bin/sh", "-c", "echo '" + pid_line + "'", "sh"};
    return releases::service_owns_port(peers, root, k_port);
  }
  TempDir tmp;
  fs::path root = tmp.path() / "proc";
  const std::string v4 = "0100007F:20FB";
  const std::string v6 = "00000000000000000000000001000000:20FB";
};

TEST_F(FakeProc, TheServicesOwnListenersOnBothFamiliesPass) {
  // Two rows of uid 0 must not count: a listener on port 0x0016, which is 22, and a connection on
  // the service's port that is established, not listening.
  tables(row(v4, "0A", 1001) + row("0100007F:0016", "0A", 0) + row(v4, "01", 0), row(v6, "0A", 1001));
  EXPECT_TRUE(check());
  EXPECT_EQ(platform::process_uid(root, 4242), 1001u);
}

TEST_F(FakeProc, AnythingElseFailsClosed) {
  struct Case {
    const char* name;
    std::string tcp;
    std::optional<std::string> tcp6;
    std::string pid;
  };
  // One foreign listener is enough to refuse, even beside the service's own. A query that prints 0
  // or nothing names no process, and 4343 has no folder under the pretend root.
  const std::vector<Case> cases = {
      {"another uid listens too", row(v4, "0A", 1001), row(v6, "0A", 0), "4242"},
      {"only another uid listens", row(v4, "0A", 0), "", "4242"},
      {"nobody listens", row(v4, "01", 1001), "", "4242"},
      {"service stopped", row(v4, "0A", 1001), "", "0"},
      {"service not installed", row(v4, "0A", 1001), "", ""},
      {"process gone", row(v4, "0A", 1001), "", "4343"},
      {"unreadable table row", "garbage\n", "", "4242"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root / "net" / "tcp6");
    tables(c.tcp, c.tcp6);
    EXPECT_FALSE(check(c.pid));
  }
  // A kernel without IPv6 has no tcp6 table; the IPv4 listeners decide.
  fs::remove(root / "net" / "tcp6");
  tables(row(v4, "0A", 1001), std::nullopt);
  EXPECT_TRUE(check());
  // The IPv4 table is not optional: with it gone as well, the answer must be no.
  fs::remove(root / "net" / "tcp");
  EXPECT_FALSE(check());
}

TEST_F(FakeProc, TheServiceQueryIsAskedForTheUnitsMainPidAndAFailedQueryFails) {
  tables(row(v4, "0A", 1001), "");
  releases::Peers peers;
  const fs::path args = tmp.path() / "args";
  // The script saves its arguments before it answers. `show` is part of the configured command, so
  // the rest of the saved line is what the check itself appends.
  peers.service_query = {"/bin/sh", "-c", "echo \"$@\" > '" + args.string() + "'; echo 4242", "sh", "show"};
  EXPECT_TRUE(releases::service_owns_port(peers, root, k_port));
  EXPECT_EQ(testing_support::read_file(args), "show --property=MainPID --value quorbitex-gateway.service\n");
  // Prints the right process id but exits with 1, so the exit status must count as well as the
  // output.
  peers.service_query = {"/bin/sh", "-c", "echo 4242; exit 1", "sh"};
  EXPECT_FALSE(releases::service_owns_port(peers, root, k_port));
  peers.service_query = {"/nonexistent/systemctl"};
  EXPECT_FALSE(releases::service_owns_port(peers, root, k_port));
}

TEST(MainPid, OnlyAPositiveDecimalIsAProcess) {
  EXPECT_EQ(releases::parse_main_pid(" 4242\n"), 4242u);
  // Blanks around the number are dropped, but not blanks inside it. 4294967296 is 2^32, one more
  // than 32 bits can hold.
  for (std::string text : {"0", "", "\n", "-1", "12x", "4294967296", "1 2"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(releases::parse_main_pid(text));
  }
}

TEST(RunAndWait, OutputIsCapturedAndAProgramPastItsTimeIsEnded) {
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(10);
  options.capture_stdout = true;
  auto r = platform::run_and_wait({"/bin/sh", "-c", "printf 'a b'; exit 3"}, options);
  ASSERT_TRUE(r);
  // A nonzero exit is still a result, and so is the timeout below, which is told by its kind. A
  // program that cannot be started gives an error instead.
  EXPECT_EQ(r->code, 3);
  EXPECT_EQ(r->out, "a b");
  options.timeout = std::chrono::milliseconds(100);
  auto slow = platform::run_and_wait({"/bin/sh", "-c", "sleep 5"}, options);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->kind, platform::ProgramExit::Kind::timed_out);
  EXPECT_FALSE(platform::run_and_wait({"/nonexistent/program"}, options));
}

TEST(PrivateCopy, HoldsTheBytesReadOnlyInAnOwnerOnlyFolderUntilDestroyed) {
  TempDir tmp;
  fs::path file;
  {
    auto copy = platform::PrivateCopy::make(tmp.path(), "x.deb", "hello");
    ASSERT_TRUE(copy) << copy.error().key;
    // The path is kept outside the block, so that the removal can be checked after `copy` is
    // destroyed.
    file = copy->file();
    EXPECT_EQ(copy->reread_sha256(), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    EXPECT_EQ(testing_support::read_file(file), "hello");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read);
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.parent_path()));
  // A name that would lead out of the private folder is refused.
  EXPECT_FALSE(platform::PrivateCopy::make(tmp.path(), "../x", "hello"));
}

}  // namespace
