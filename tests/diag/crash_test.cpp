// Crash reports: names, text, retention, the acknowledged-crash marker with its commands, and the hook on each
// fatal path of a real (forked) process.
#include <gtest/gtest.h>

#include <tuple>

#include <atomic>
#include <csignal>
#include <new>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/app_state.hpp"
#include "base/runtime.hpp"
#include "diag/crash.hpp"
#include "diag/log.hpp"
#include "app/dispatcher.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/files.hpp"

// Set in a child just before it fails: from then on any allocation through operator new ends the child with code
// 86. A fatal-signal handler that allocates does that; inside a crashed malloc it would hang instead.
namespace {
// A forked child sets its own copy, so the parent's stays false and the tests after it can
// allocate.
std::atomic<bool> g_no_allocations{false};
}  // namespace

// Replaces the allocator of the whole test program. With the flag set, the child exits with 86 and
// not by the signal its test expects, so the allocation shows up as a failed EXPECT_EXIT.
void* operator new(std::size_t n) {
  // _Exit runs no destructors and no exit handlers, so nothing more can allocate on the way out.
  if (g_no_allocations.load()) std::_Exit(86);
  // malloc(0) may return null, which would be mistaken here for memory running out, so a request
  // for no bytes asks for one.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Reports exhausted memory by returning null, as callers of the nothrow form expect, but obeys the
// flag like the throwing form.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_no_allocations.load()) std::_Exit(86);
  return std::malloc(n == 0 ? 1 : n);
}
// Goes through the single-object form, so the flag covers arrays as well.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
// Every form that can free what the forms above gave: under the address sanitizer a pairing with its own
// allocator's forms is reported as a mismatch.
void operator delete(void* p) noexcept { std::free(p); }
// The size goes unused because free() finds the block's extent itself.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
// Array memory came from the same malloc, so it is given back in the same way.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing_support::TempDir;

using testing_support::read_file;
using testing_support::write_file;


// A whole second, 1772352309 after the epoch, to which the tests add fractions. The cast from
// calendar date to time point treats it as UTC.
const sys_seconds k_moment = sys_days{year{2026} / March / 1} + hours{8} + minutes{5} + seconds{9};

// Builds the name of the report for one stamp: 5 gives crash-5.txt and -1 gives crash--1.txt, with
// two dashes.
std::string name_of(std::int64_t stamp) { return "crash-" + std::to_string(stamp) + ".txt"; }

// Sees a folder through list_crash_reports, so files whose names do not count as reports are left
// out. The set drops the order, which has a test of its own.
std::set<std::int64_t> stamps_in(const fs::path& folder) {
  std::set<std::int64_t> out;
  for (const auto& r : diag::list_crash_reports(folder)) out.insert(r.stamp);
  return out;
}

// ---- names and text --------------------------------------------------------------------------------------------

TEST(CrashReportName, CountsOnlyCrashDashSigned64BitIntegerDotTxt) {
  // One sign and leading zeros are accepted, and the number may span the full signed 64-bit range.
  // One past either limit must be refused, not wrapped: 9223372036854775808 would otherwise turn
  // negative. The marker crash-seen shares the folder with the reports, so its name must not parse
  // as one.
  const struct {
    const char* name;
    std::optional<std::int64_t> stamp;
  } cases[] = {
      {"crash-5.txt", 5},
      {"crash-1772352309.txt", 1772352309},
      {"crash-+5.txt", 5},
      {"crash--3.txt", -3},
      {"crash-007.txt", 7},
      {"crash-9223372036854775807.txt", INT64_MAX},
      {"crash--9223372036854775808.txt", INT64_MIN},
      {"crash-9223372036854775808.txt", std::nullopt},
      {"crash-abc.txt", std::nullopt},
      {"crash-.txt", std::nullopt},
      {"crash-12.log", std::nullopt},
      {"Crash-12.txt", std::nullopt},
      {"crash-12.TXT", std::nullopt},
      {"crash-+.txt", std::nullopt},
      {"crash--.txt", std::nullopt},
      {"crash-+-5.txt", std::nullopt},
      {"crash- 5.txt", std::nullopt},
      {"crash-5 .txt", std::nullopt},
      {"crash-1e3.txt", std::nullopt},
      {"crash-seen", std::nullopt},
      {"crash.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diag::crash_stamp(c.name), c.stamp);
  }
}

TEST(CrashReportTime, IsRfc3339UtcWithTheFewestExactFractionDigits) {
  // The fraction grows in groups of three digits and stops at the first group that is exact: 120
  // ms gives .120, 120500 µs gives .120500 and 1 ns needs all nine. A whole second has no fraction
  // at all.
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {nanoseconds{0}, "2026-03-01T08:05:09+00:00"},
      {milliseconds{120}, "2026-03-01T08:05:09.120+00:00"},
      {microseconds{120500}, "2026-03-01T08:05:09.120500+00:00"},
      {microseconds{1}, "2026-03-01T08:05:09.000001+00:00"},
      {nanoseconds{1}, "2026-03-01T08:05:09.000000001+00:00"},
      {nanoseconds{999999999}, "2026-03-01T08:05:09.999999999+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The cast keeps the nanosecond cases intact just where system_clock ticks in nanoseconds.
    // With a coarser clock they would be cut before they reach the function.
    EXPECT_EQ(diag::rfc3339_utc(time_point_cast<system_clock::duration>(k_moment + c.fraction)), c.text);
  }
}

TEST(CrashReportText, HasTheTimeTheMaskedDescriptionTheStackAndTheLastLines) {
  const auto when = time_point_cast<system_clock::duration>(k_moment + milliseconds{120});
  // The mask replaces the value after password= and leaves the words around it. The time,
  // description, stack and log lines are set apart by blank lines, which other tests here search
  // for.
  EXPECT_EQ(diag::crash_report_text(when, "failure in command x: login with password=hunter2 refused", "frame 0\nframe 1",
                                    std::vector<std::string>{"line one", "line two"}),
            "Lumivane crashed at 2026-03-01T08:05:09.120+00:00\n\n"
            "failure in command x: login with password=*** refused\n\n"
            "frame 0\nframe 1\n\n"
            "Last log lines:\nline one\nline two\n");
  // Lines not available (lock busy or broken, or no log): the heading alone.
  EXPECT_EQ(diag::crash_report_text(system_clock::time_point(k_moment), "d", "s", std::nullopt),
            "Lumivane crashed at 2026-03-01T08:05:09+00:00\n\nd\n\ns\n\nLast log lines:\n");
}

// ---- writing and retention -------------------------------------------------------------------------------------

TEST(CrashReportFile, IsNamedAfterItsSecondOwnerOnlyAndReplacedWithinTheSameSecond) {
  TempDir dir;
  const auto first = time_point_cast<system_clock::duration>(k_moment + milliseconds{100});
  // 900 ms lies in the same second as 100 ms, so both reports get one name. Rounding to the
  // nearest second in place of cutting would give the second report a name of its own.
  const auto second = time_point_cast<system_clock::duration>(k_moment + milliseconds{900});
  const auto stamp = k_moment.time_since_epoch().count();
  auto path = diag::write_crash_report(dir.path(), "first", first, "stack", std::vector<std::string>{"l"});
  EXPECT_EQ(path, dir / name_of(stamp));
  EXPECT_EQ(read_file(path), diag::crash_report_text(first, "first", "stack", std::vector<std::string>{"l"}));
  // Masking with all nine rwx bits makes this an exact match: read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  diag::write_crash_report(dir.path(), "second", second, "stack", std::nullopt);
  // Comparing the whole file also catches remains of the first report, whose text is one byte
  // longer than the second's.
  EXPECT_EQ(read_file(path), diag::crash_report_text(second, "second", "stack", std::nullopt));
  EXPECT_EQ(stamps_in(dir.path()), std::set<std::int64_t>{stamp});
}

TEST(CrashReportFile, ReportTakenNowCarriesAStackAndNoLinesWithoutALog) {
  TempDir dir;
  // This overload takes the time and the stack itself, so the test can't know the file name
  // beforehand and looks the report up in the folder.
  diag::write_crash_report(dir.path(), "failure in test: token=abc");
  auto reports = diag::list_crash_reports(dir.path());
  ASSERT_EQ(reports.size(), 1u);
  const std::string text = read_file(reports[0].path);
  // rfind with position 0 looks at the start of the text alone, which makes it a prefix test.
  EXPECT_EQ(text.rfind("Lumivane crashed at ", 0), 0u);
  EXPECT_EQ(text.find("abc"), std::string::npos);
  const std::string description = "\n\nfailure in test: token=***\n\n";
  const std::string heading = "\n\nLast log lines:\n";
  const auto after_description = text.find(description);
  ASSERT_NE(after_description, std::string::npos) << text;
  // No logger in this process: the heading ends the report, and the stack (at least one frame) sits before it.
  ASSERT_GE(text.size(), heading.size());
  EXPECT_EQ(text.substr(text.size() - heading.size()), heading);
  // Compares where the heading begins with where the description's blank line ends. With an empty
  // stack the two would be equal, so strictly greater means at least one character of stack lies
  // between them.
  EXPECT_GT(text.size() - heading.size(), after_description + description.size());
}

TEST(CrashReportRetention, KeepsTheTwentyLargestStampsAndTouchesNothingElse) {
  TempDir dir;
  for (int i = 1; i <= 25; ++i) write_file(dir / name_of(i), "old");
  // Names that resemble a report or sit beside one but do not parse as a stamp. Retention must
  // neither count nor delete them, or it would remove the log or the marker.
  const std::vector<std::string> others = {"crash-abc.txt", "crash-.txt", "crash-12.log", "Crash-12.txt",
                                           "crash-seen", "lumivane.log"};
  for (const auto& o : others) write_file(dir / o, "keep");

  diag::write_crash_report(dir.path(), "new", system_clock::time_point(seconds{1000}), "stack", std::nullopt);

  // The 25 old files and the new one make 26, so the six smallest stamps go. That leaves 1000 and
  // the nineteen from 7 to 25.
  std::set<std::int64_t> expected{1000};
  for (int i = 7; i <= 25; ++i) expected.insert(i);
  EXPECT_EQ(stamps_in(dir.path()), expected);
  for (int i = 1; i <= 6; ++i) EXPECT_FALSE(fs::exists(dir / name_of(i))) << i;
  for (const auto& o : others) EXPECT_EQ(read_file(dir / o), "keep") << o;
}

TEST(CrashReportList, IsNewestFirstAndEmptyForAMissingFolder) {
  TempDir dir;
  for (const char* n : {"crash-12.txt", "crash-5.txt", "crash--1.txt", "crash-100.txt", "crash-abc.txt"}) write_file(dir / n, "");
  auto reports = diag::list_crash_reports(dir.path());
  std::vector<std::int64_t> order;
  for (const auto& r : reports) order.push_back(r.stamp);
  // Stamps are ordered as numbers. Sorted as text, crash-5 would come before crash-12 and
  // crash-100.
  EXPECT_EQ(order, (std::vector<std::int64_t>{100, 12, 5, -1}));
  EXPECT_EQ(reports.front().path, dir / "crash-100.txt");
  EXPECT_TRUE(diag::list_crash_reports(dir / "missing").empty());
}

// ---- the marker and its commands ---------------------------------------------------------------------------------

class CrashCommandsTest : public ::testing::Test {
 protected:
  // The commands are registered in a dispatcher that belongs to one test, so no test sees
  // another's.
  CrashCommandsTest() { diag::register_commands(d); }

  // Builds a new AppState for each call so that the log folder can differ from call to call. What
  // an acknowledgement leaves behind is therefore looked for in the folder's files, while the
  // context, runtime and host are the fixture's own.
  Reply call(const std::optional<fs::path>& log_dir, const std::string& name) {
    AppState app(ctx, Paths{std::nullopt, log_dir}, runtime, host);
    return d.call(app, name);
  }
  // Turns a failure into text as well, so a refused command shows up in the comparison instead of
  // a missing value being read.
  std::string state(const std::optional<fs::path>& log_dir) {
    auto r = call(log_dir, "diag_state");
    return r ? json::dump(*r) : "error " + r.error().key;
  }

  TempDir dir;
  // Changed by a test before a call, as the support link test does, and picked up when call()
  // builds the next AppState.
  app::AppContext ctx;
  rt::Runtime runtime{1, 1};
  platform::RecordingHost host;
  Dispatcher d;
};

TEST_F(CrashCommandsTest, ANewerReportIsUnseenUntilAcknowledged) {
  write_file(dir / "crash-5.txt", "");
  write_file(dir / "crash-12.txt", "");
  // The marker holds the stamp acknowledged last. The newest report, 12, is greater than 5 and so
  // counts as unseen.
  write_file(dir / "crash-seen", "5");
  EXPECT_EQ(state(dir.path()), R"({"unseen_crash":true,"support_chat_url":null})");
  auto seen = call(dir.path(), "diag_crash_seen");
  ASSERT_TRUE(seen) << seen.error().key;
  EXPECT_TRUE(seen->is_null());
  // Acknowledging overwrites the marker with the newest stamp, which covers the older reports too.
  EXPECT_EQ(read_file(dir / "crash-seen"), "12");
  EXPECT_EQ(state(dir.path()), R"({"unseen_crash":false,"support_chat_url":null})");
  // A later crash makes it unseen again.
  write_file(dir / "crash-13.txt", "");
  EXPECT_EQ(state(dir.path()), R"({"unseen_crash":true,"support_chat_url":null})");
}

TEST_F(CrashCommandsTest, WithoutAnyReportNothingIsUnseenAndTheMarkerHoldsZero) {
  EXPECT_EQ(state(dir.path()), R"({"unseen_crash":false,"support_chat_url":null})");
  // With no report to name, the command still succeeds and writes a marker.
  ASSERT_TRUE(call(dir.path(), "diag_crash_seen"));
  EXPECT_EQ(read_file(dir / "crash-seen"), "0");
}

TEST_F(CrashCommandsTest, TheMarkerIsReadTrimmedAndAnythingUnreadableCountsAsZero) {
  write_file(dir / "crash-12.txt", "");
  // The newest report is 12, so a marker of 12 or more means seen and 11 means unseen. Space
  // around the number and one plus sign are accepted, but text after the digits spoils the whole
  // marker: "12abc" counts as 0, not 12. So does a number too large for 64 bits.
  const struct {
    const char* marker;
    bool unseen;
  } cases[] = {
      {"  12\n", false}, {"\t+12\r\n", false}, {"13", false}, {"11", true},    {"", true},
      {"abc", true},     {"12abc", true},      {"1 2", true}, {"-5", true},    {"99999999999999999999", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    write_file(dir / "crash-seen", c.marker);
    EXPECT_EQ(diag::crash_unseen(dir.path()), c.unseen);
  }
  // A marker that is absent reads like one that holds 0.
  fs::remove(dir / "crash-seen");
  EXPECT_TRUE(diag::crash_unseen(dir.path()));
}

TEST_F(CrashCommandsTest, NoUsableLogFolderAnswersFalseAndDiagFailed) {
  // The state query answers plainly when there is no folder, since no report can be waiting there.
  // Acknowledging has to write a file, so it fails instead of claiming success.
  EXPECT_EQ(state(std::nullopt), R"({"unseen_crash":false,"support_chat_url":null})");
  auto no_folder = call(std::nullopt, "diag_crash_seen");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().key, "diag.failed");

  // A folder that is configured but does not exist gives the same two answers as none at all.
  const fs::path missing = dir / "missing";
  EXPECT_EQ(state(missing), R"({"unseen_crash":false,"support_chat_url":null})");
  auto not_written = call(missing, "diag_crash_seen");
  ASSERT_FALSE(not_written);
  EXPECT_EQ(not_written.error().key, "diag.failed");
}

// The support chat is offered only when the build sets both its short-link host and the telephone number; the
// front end learns the link from diag_state, which it asks before anyone signs in.
TEST_F(CrashCommandsTest, TheSupportChatLinkIsAnsweredOnlyWhenTheBuildSetsBothHostAndNumber) {
  // The wanted text is raw JSON with its quotes, so a missing link has to be a real null and not
  // the string "null".
  for (const auto& [host_name, phone, want] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"wa.me", "905551234567", R"("https://wa.me/905551234567")"},
           {"", "905551234567", "null"},
           {"wa.me", "", "null"},
           {"", "", "null"},
       }) {
    SCOPED_TRACE(host_name + " " + phone);
    ctx.support_chat_url = app::support_chat_url(host_name, phone);
    auto r = call(dir.path(), "diag_state");
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(json::dump((*r)["support_chat_url"]), want);
  }
}

// ---- the hook in a real process ------------------------------------------------------------------------------------
// Each case forks: the child starts the log, fails, and the parent reads what it left behind.

class CrashHookDeathTest : public ::testing::Test {
 protected:
  // Left uncreated by the fixture, so that a child's start_log has to make it.
  fs::path logs() const { return dir / "logs"; }
  std::vector<diag::CrashReport> reports() const { return diag::list_crash_reports(logs()); }

  // Made before the fork, so parent and child use the same path. The child ends by a signal or
  // _Exit, which skips the destructor of its copy, and its files are still there when the parent
  // looks.
  TempDir dir;
};

// Used as a thread's top function, it leaves nothing above it to catch the exception, so
// std::terminate runs on that thread. The password lets the test check the masking.
void throw_with_a_secret() { throw std::runtime_error("invariant broken, password=hunter2"); }

TEST_F(CrashHookDeathTest, AnUncaughtExceptionOnAnyThreadWritesOneReportWithTheLastLinesThenAborts) {
  // The last argument is matched against the child's standard error, so this also requires log
  // lines to be copied there.
  EXPECT_EXIT(
      {
        diag::start_log(logs(), "Quorbitex Wi-Fi Manager", "1.0.0");
        diag::info("before the crash");
        std::thread(throw_with_a_secret).join();
      },
      ::testing::KilledBySignal(SIGABRT), "started on linux");

  auto found = reports();
  // One report: the abort that follows the terminate hook does not write a second one over it.
  ASSERT_EQ(found.size(), 1u);
  const std::string text = read_file(found[0].path);
  EXPECT_NE(text.find("uncaught exception"), std::string::npos) << text;
  EXPECT_NE(text.find("password=***"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("fatal signal"), std::string::npos) << text;
  const auto tail = text.find("\n\nLast log lines:\n");
  ASSERT_NE(tail, std::string::npos);
  // Cut at the heading, so the matches below must come from the copied log lines and not from the
  // description or the stack.
  const std::string lines = text.substr(tail);
  EXPECT_NE(lines.find(" INFO Quorbitex Wi-Fi Manager 1.0.0 started on linux " + platform::system_arch() + "\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(" INFO before the crash\n"), std::string::npos) << lines;
}

TEST_F(CrashHookDeathTest, AFatalSignalWritesAReportAndGoesOnToTheHandlerInstalledBefore) {
  // The handler goes in before start_log, because the hook can pass the signal on just to what it
  // found at installation. Exit code 42 proves that the handler ran, and the report read
  // afterwards proves that the hook ran as well.
  EXPECT_EXIT(
      {
        std::signal(SIGSEGV, [](int) { std::_Exit(42); });
        diag::start_log(logs(), "Quorbitex Wi-Fi Manager", "1.0.0");
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(42), "fatal signal SIGSEGV");
  auto found = reports();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(read_file(found[0].path).find("fatal signal SIGSEGV"), std::string::npos);
}

TEST_F(CrashHookDeathTest, AMemoryFaultIsReportedAndStillEndsTheProcessBySignal) {
  // Address 8 lies in the first page, which is normally unmapped, and being non-zero it shows that
  // the report gives the real fault address. Volatile keeps the compiler from dropping the store.
  // No handler was set before, so the default action must still end the process.
  EXPECT_EXIT(
      {
        diag::start_log(logs(), "Quorbitex Wi-Fi Manager", "1.0.0");
        volatile int* bad = reinterpret_cast<volatile int*>(std::uintptr_t{8});
        *bad = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  auto found = reports();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(read_file(found[0].path).find("fatal signal SIGSEGV (segmentation fault) at address 0x8"), std::string::npos);
}

TEST_F(CrashHookDeathTest, TheFatalSignalReportIsWrittenWithoutAllocatingAndKeepsItsFirstLineAndTheLastLines) {
  // The flag is raised last, since starting the log and writing a line may allocate freely. From
  // there to the end of the process, one operator new anywhere in the signal path gives exit code
  // 86 in place of SIGSEGV.
  EXPECT_EXIT(
      {
        diag::start_log(logs(), "Quorbitex Wi-Fi Manager", "1.0.0");
        diag::info("before the crash");
        g_no_allocations = true;
        volatile int* bad = reinterpret_cast<volatile int*>(std::uintptr_t{8});
        *bad = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal SIGSEGV");
  auto found = reports();
  ASSERT_EQ(found.size(), 1u);
  const std::string text = read_file(found[0].path);
  EXPECT_EQ(text.rfind("Lumivane crashed at ", 0), 0u) << text;
  // The first newline ends the opening line, so equal positions mean that the description follows
  // it directly.
  EXPECT_EQ(text.find("\n\nfatal signal SIGSEGV (segmentation fault) at address 0x8\n\n"), text.find('\n')) << text;
  // The stack: one frame a line, with the failing test among them.
  EXPECT_NE(text.find("diag_tests"), std::string::npos) << text;
  const auto heading = text.find("\n\nLast log lines:\n");
  ASSERT_NE(heading, std::string::npos) << text;
  // Searching from the heading onward makes sure the line is among the copied log lines.
  EXPECT_NE(text.find(" INFO Quorbitex Wi-Fi Manager 1.0.0 started on linux", heading), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO before the crash\n", heading), std::string::npos) << text;
}

TEST_F(CrashHookDeathTest, ReportsWrittenFromASignalHandlerAreTrimmedToTheNewestTwentyAtTheNextStart) {
  // The parent lays out the folder beforehand, as if earlier runs had left 25 reports in it.
  fs::create_directories(logs());
  for (std::int64_t stamp = 1; stamp <= 25; ++stamp) write_file(logs() / name_of(stamp), "old");
  EXPECT_EXIT(
      {
        diag::start_log(logs(), "Quorbitex Wi-Fi Manager", "1.0.0");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  auto kept = stamps_in(logs());
  EXPECT_EQ(kept.size(), 20u);
  // Of the stamps 1 to 25 the five oldest are removed. The set is ordered, so its first element is
  // the smallest one kept.
  EXPECT_EQ(*kept.begin(), 6);
}

TEST_F(CrashHookDeathTest, AFailureCaughtAtACommandBoundaryIsLoggedAndReportedAndTheProcessGoesOn) {
  // make_exception_ptr stands in for an exception already caught at the boundary. The line logged
  // afterwards and the exit code 0 show that report_failure returned to its caller.
  EXPECT_EXIT(
      {
        diag::start_log(logs(), "Quorbitex Wi-Fi Manager", "1.0.0");
        rt::Runtime::report_failure("command wifi_status",
                                    std::make_exception_ptr(std::runtime_error("token=abc123 went wrong")));
        diag::info("still running");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "ERROR failure in command wifi_status");
  const std::string log = read_file(logs() / "lumivane.log");
  EXPECT_NE(log.find(" ERROR failure in command wifi_status: "), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO still running\n"), std::string::npos) << log;
  // The log file has to be masked as well as the report, so the token is searched for in the whole
  // log.
  EXPECT_EQ(log.find("abc123"), std::string::npos) << log;
  auto found = reports();
  ASSERT_EQ(found.size(), 1u);
  const std::string text = read_file(found[0].path);
  EXPECT_NE(text.find("failure in command wifi_status: "), std::string::npos) << text;
  EXPECT_NE(text.find("token=*** went wrong"), std::string::npos) << text;
  // Logged before the report was written, so the report's last lines show it.
  const auto heading = text.find("\n\nLast log lines:\n");
  ASSERT_NE(heading, std::string::npos);
  // The description higher up holds similar words, so the search starts at the heading to find the
  // logged line itself.
  EXPECT_NE(text.find(" ERROR failure in command wifi_status: ", heading), std::string::npos)
      << text;
}

TEST_F(CrashHookDeathTest, StartLogSetsUpOnceAndOnlyWithAFolderItCanCreate) {
  // A plain file, so no folder can be created beneath it.
  write_file(dir / "a-file", "");
  // Different exit codes tell which check failed in the child. Neither failed start may use up the
  // single setup, or the later one with logs() would be ignored and end with code 2.
  EXPECT_EXIT(
      {
        diag::start_log(std::nullopt, "P", "1");
        diag::start_log(dir / "a-file" / "logs", "P", "1");  // cannot be created
        if (diag::log_folder()) std::_Exit(1);
        diag::report_crash("no hook yet");  // nothing to write to
        diag::start_log(logs(), "Quorbitex Wi-Fi Manager", "1.0.0");
        diag::start_log(dir / "other", "Other", "9");  // changes nothing
        if (diag::log_folder() != logs()) std::_Exit(2);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(dir / "other"));
  // The crash reported before the log had a folder must not turn up here later.
  EXPECT_TRUE(reports().empty());
  // The folder is closed to group and others, as the reports in it are.
  EXPECT_EQ(fs::status(logs()).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string log = read_file(logs() / "lumivane.log");
  // Exactly one line: the start line of the first successful start.
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
  EXPECT_NE(log.find(" INFO Quorbitex Wi-Fi Manager 1.0.0 started on linux " + platform::system_arch() + "\n"),
            std::string::npos)
      << log;
}

}  // namespace
