// The shell's platform pieces: saving a file whole, the session autostart entry, starting xdg-open, and the
// printers the print dialog opens on and the problems a handed-over print reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/autostart.hpp"
#include "platform/open_link.hpp"
#include "platform/printer_memory.hpp"
#include "platform/save_file.hpp"
#include "shell_support.hpp"

namespace {

using shell_support::files_in;
using shell_support::read_file;
using shell_support::write_file;
using testing_support::TempDir;

// Covers three ways a saved file gets its mode and content: a new file, a replacement that
// inherits the old file's mode, and a new file whose mode the caller names.
TEST(SaveFile, WritesTheBytesAndKeepsTheModeOfAFileItReplaces) {
  TempDir tmp;
  const auto target = tmp / "report.csv";
  ASSERT_TRUE(platform::save_file(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // The explicit length is needed because the text holds a NUL: 3 bytes for a, CR and LF, 2 for
  // the UTF-8 letter, 1 for the NUL and 1 for b make 7. Built from the literal alone, the string
  // would stop at the NUL with 5 bytes.
  ASSERT_TRUE(platform::save_file(target, std::string("a\r\n\xc3\xa7\0b", 7)));
  EXPECT_EQ(read_file(target), std::string("a\r\n\xc3\xa7\0b", 7));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // No mode was passed to either save, so 0640 can only come from the file being replaced. The
  // mask drops the file-type bits that stat puts in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(platform::save_file(tmp / "private.zip", "x", 0600u));
  ASSERT_EQ(::stat((tmp / "private.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // files_in returns the names sorted, so the comparison is exact and a leftover temporary file
  // would show up as an extra name.
  EXPECT_EQ(files_in(tmp.path()), (std::vector<std::string>{"private.zip", "report.csv"}));
}

TEST(SaveFile, AFailureAtAnyStepLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TempDir tmp;
  const auto target = tmp / "report.csv";
  write_file(target, "old content");

  // The disk fills up half-way.
  struct sigaction ignore {}, old_action {};
  // A write past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with EFBIG instead and save_file can report it.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Just the soft limit drops; the hard limit keeps its old value, so the soft one can be raised
  // again without privileges. At 4096 bytes the 100000-byte save can begin but not finish.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = platform::save_file(target, std::string(100000, 'n'));
  // The limit and the signal action go back before the checks on r, because a failed ASSERT leaves
  // the function at once and the later tests of this process would inherit both.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_FALSE(r);
  // The error key is the system's own text for the errno, here EFBIG, so these comparisons expect
  // the untranslated wording.
  EXPECT_EQ(r.error().key, "File too large");
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(files_in(tmp.path()), (std::vector<std::string>{"report.csv"}));

  // The target is a folder: the rename fails at the very end.
  std::filesystem::create_directories(tmp / "folder");
  // A plain file cannot be renamed onto a directory. By then the new content has been written
  // under another name, so this case checks the clean-up after the last step, where the case above
  // checks it after a partial write.
  r = platform::save_file(tmp / "folder", "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "folder"));
  EXPECT_EQ(files_in(tmp.path()), (std::vector<std::string>{"folder", "report.csv"}));

  // The parent folder does not exist and save_file does not create it; the caller has to.
  r = platform::save_file(tmp / "missing" / "x.txt", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "No such file or directory");
}

TEST(Autostart, TheEntryStartsThisProgramWithTheAutostartArgument) {
  TempDir tmp;
  platform::Autostart a(tmp / "autostart" / "com.quorbitex.lumivane.desktop", "/opt/lumivane/lumivane",
                        "Quorbitex Wi-Fi Manager");
  // The star unwraps a Result: an entry that does not exist is a successful answer of false, not
  // an error. The autostart folder is not there yet either, so enable() has to create it.
  EXPECT_FALSE(*a.enabled());
  ASSERT_TRUE(a.enable());
  EXPECT_TRUE(*a.enabled());
  // The whole file is compared, so the order of the keys and the final newline count as well as
  // the values.
  EXPECT_EQ(read_file(a.entry()),
            "[Desktop Entry]\nType=Application\nName=Quorbitex Wi-Fi Manager\nExec=/opt/lumivane/lumivane --autostart\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(a.disable());
  EXPECT_FALSE(std::filesystem::exists(a.entry()));
  EXPECT_TRUE(a.disable());  // already gone
}

TEST(Autostart, AnEntryTheUserSwitchedOffCountsAsOff) {
  TempDir tmp;
  platform::Autostart a(tmp / "e.desktop", "/usr/bin/lumivane", "Q");
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    SCOPED_TRACE(line);
    // The entry is written by hand and its Exec line stays the same in both rounds, so the added
    // last line alone has to turn enabled() to false. Each round replaces the file of the one
    // before.
    write_file(a.entry(), std::string("[Desktop Entry]\nExec=/usr/bin/lumivane --autostart\n") + line + "\n");
    EXPECT_FALSE(*a.enabled());
  }
}

TEST(Autostart, ExecQuotesPathsThatNeedIt) {
  // Two layers of escaping meet here. Inside quotes a backslash, dollar, backtick or double quote
  // gets a backslash, and the desktop file's string format then doubles each backslash. One
  // backslash in the path thus becomes two, then four in the file, written as eight in this C++
  // literal. A percent sign is doubled because it starts a field code, and needs no quotes by
  // itself.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/lumivane/lumivane", "/opt/lumivane/lumivane --autostart"},
      {"/home/a b/lumivane", "\"/home/a b/lumivane\" --autostart"},
      {"/home/50%/lumivane", "/home/50%%/lumivane --autostart"},
      {"/home/$x`y\"z/l", "\"/home/\\\\$x\\\\`y\\\\\"z/l\" --autostart"},
      {"/home/back\\slash/l", "\"/home/back\\\\\\\\slash/l\" --autostart"},
  };
  for (const auto& [path, exec] : cases) {
    SCOPED_TRACE(path);
    auto r = platform::desktop_exec(path, "--autostart");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, exec);
  }
  // A desktop entry is read line by line, so a path with a newline is refused rather than escaped.
  EXPECT_FALSE(platform::desktop_exec("/home/new\nline/l", "--autostart"));
}

// A stand-in xdg-open on PATH that writes each argument it got on a line of its own.
class FakeOpener : public ::testing::Test {
 protected:
  FakeOpener() {
    std::filesystem::create_directories(tmp / "bin");
    // The script collects its arguments in a temporary file and renames it when complete, so
    // received(), which waits for the final name to exist, cannot read a half-written list. The
    // files land beside the script because $0 is its path.
    write_file(tmp / "bin" / "xdg-open",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n");
    ::chmod((tmp / "bin" / "xdg-open").c_str(), 0755);
    // The value is copied into old_path_ before setenv runs, as setenv may invalidate the pointer
    // getenv gave. An unset PATH is held as an empty string.
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", ((tmp / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  // PATH belongs to the whole process, so it is put back for the tests that follow.
  ~FakeOpener() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Polls up to 500 times at 10 ms, about 5 seconds, so a test need not rely on the opener having
  // finished when the call that started it returns.
  std::string received() {
    const auto file = tmp / "bin" / "xdg-open.args";
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(file);
  }

  TempDir tmp;
  std::string old_path_;
};

// A shell would run the $(...) part and split the command at & and ;. The single unchanged line
// shows that the link was passed directly as one argument, with its percent escapes left alone.
TEST_F(FakeOpener, TheLinkReachesXdgOpenAsOneArgumentWithoutAShell) {
  ASSERT_TRUE(platform::open_in_browser("https://quorbitex.com/a%20b?x=$(touch%20pwned)&y=;"));
  EXPECT_EQ(received(), "https://quorbitex.com/a%20b?x=$(touch%20pwned)&y=;\n");
}

// The space in the folder's name would give two lines if the path were split. The test creates
// neither the folder nor the file.
TEST_F(FakeOpener, RevealingAFileOpensItsFolder) {
  ASSERT_TRUE(platform::reveal_in_file_manager("/var/tmp/some dir/installer.run"));
  EXPECT_EQ(received(), "/var/tmp/some dir\n");
}

TEST_F(FakeOpener, AMissingHandlerIsTheSystemsError) {
  ::setenv("PATH", (tmp / "nothing-here").c_str(), 1);
  // PATH now names a folder that does not exist, so the program look-up fails with ENOENT. That
  // failure has to reach the caller as the result, not get lost in a started process.
  auto r = platform::open_in_browser("https://quorbitex.com/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "No such file or directory");
}

// ---- printers ----------------------------------------------------------------------------------------------------

TEST(PrinterMemory, KeepsOnePrinterPerKindAcrossReadsAndSurvivesADamagedFile) {
  TempDir tmp;
  const platform::PrinterMemory memory(tmp / "config" / "com.quorbitex.lumivane");
  // Neither the folder nor the file exists yet, and that reads as nothing remembered.
  EXPECT_EQ(memory.printer_for("slip"), std::nullopt);
  ASSERT_TRUE(memory.remember("slip", "Receipt"));
  ASSERT_TRUE(memory.remember("a4", "Office"));
  ASSERT_TRUE(memory.remember("slip", "Bar receipt"));
  // A second reader (the next start of the program) finds both.
  const platform::PrinterMemory again(tmp / "config" / "com.quorbitex.lumivane");
  // The slip printer was remembered twice and the later name wins, while the a4 entry saved in
  // between stays.
  EXPECT_EQ(again.printer_for("slip"), "Bar receipt");
  EXPECT_EQ(again.printer_for("a4"), "Office");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "config" / "com.quorbitex.lumivane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file that does not parse also reads as nothing remembered, and the next remember() replaces
  // it, so damage does not block saving.
  write_file(*memory.file(), "{not json");
  EXPECT_EQ(memory.printer_for("a4"), std::nullopt);
  ASSERT_TRUE(memory.remember("a4", "Office"));
  EXPECT_EQ(memory.printer_for("a4"), "Office");

  // Without a folder there is nowhere to write, so remember() reports a failure.
  EXPECT_FALSE(platform::PrinterMemory(std::nullopt).remember("a4", "Office"));
}

TEST(PrinterMemory, AnA4PaperIsTheA4KindAndEveryOtherPaperASlip) {
  EXPECT_EQ(platform::print_kind(platform::Paper{210, 297, 10}), "a4");
  EXPECT_EQ(platform::print_kind(platform::Paper{58, 86, 2}), "slip");
  // This roll is as long as an A4 sheet but 80 mm wide, so the height alone must not make it a4.
  EXPECT_EQ(platform::print_kind(platform::Paper{80, 297, 3}), "slip");
  EXPECT_EQ(platform::print_kind(std::nullopt), std::nullopt);
}

TEST(PrinterChoice, TheRememberedPrinterWhileThereElseTheDefaultElseTheOnlyOne) {
  using platform::PrinterInfo;
  auto printer = [](const char* name, bool is_virtual) {
    PrinterInfo p;
    p.name = name;
    p.is_virtual = is_virtual;
    return p;
  };
  const PrinterInfo file = printer("Print to File", true);
  const PrinterInfo office = printer("Office", false);
  const PrinterInfo receipt = printer("Receipt", false);
  // A copy of office that differs in the default flag alone, so each case picks whether the system
  // has a default by which of the two it lists.
  PrinterInfo office_default = office;
  office_default.is_default = true;
  struct Case {
    const char* name;
    std::vector<PrinterInfo> printers;
    std::optional<std::string> remembered;
    // No value means that nothing is preselected and the dialog is left to its own choice.
    std::optional<std::string> chosen;
  };
  // Virtual printers are left out of both the remembered choice and the count of real ones. With
  // file and office, a remembered "Print to File" is passed over and Office is the single real
  // printer, so it is chosen; adding receipt makes two real printers and no choice.
  const std::vector<Case> cases = {
      {"remembered and there", {file, office_default, receipt}, "Receipt", "Receipt"},
      // a file is no printer to open on: the dialog asks its name anew each time
      {"remembered file printer", {file, office, receipt}, "Print to File", std::nullopt},
      {"remembered file printer, one real printer", {file, office}, "Print to File", "Office"},
      // none: the dialog opens on the system default by itself
      {"remembered gone, a default", {file, office_default}, "Receipt", std::nullopt},
      {"nothing remembered, a default", {file, office_default, receipt}, std::nullopt, std::nullopt},
      {"remembered gone, no default, one real printer", {file, office}, "Receipt", "Office"},
      {"nothing remembered, no default, one real printer", {office, file}, std::nullopt, "Office"},
      {"no default, two printers", {file, office, receipt}, "Gone", std::nullopt},
      {"only the file printer", {file}, std::nullopt, std::nullopt},
      {"no printers at all", {}, "Receipt", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::printer_to_preselect(c.printers, c.remembered), c.chosen) << c.name;
  }
}

TEST(PrintProblem, APausedOrRefusingPrinterOrAStoppedAbortedOrCancelledJobIsAProblem) {
  using platform::JobState;
  // The values go by position, so reordering the flags in PrinterInfo would change what this
  // printer is without a compile error. The paused and refusing printers each alter a copy of it.
  platform::PrinterInfo fine{"Receipt", false, false, false, true, "", 1};
  platform::PrinterInfo paused = fine;
  paused.paused = true;
  paused.message = "Paper out";
  platform::PrinterInfo refusing = fine;
  refusing.accepting = false;
  struct Case {
    std::optional<platform::PrinterInfo> info;
    JobState job;
    std::optional<std::string> state;  // none: no problem
  };
  // A waiting job is no problem on a good printer but is one on a paused printer. A job's own bad
  // end counts even when nothing is known of the printer, as in the last case.
  const std::vector<Case> cases = {
      {fine, JobState::waiting, std::nullopt},     {fine, JobState::printing, std::nullopt},
      {fine, JobState::completed, std::nullopt},   {fine, JobState::unknown, std::nullopt},
      {std::nullopt, JobState::unknown, std::nullopt},
      {paused, JobState::waiting, "paused"},       {refusing, JobState::unknown, "rejecting"},
      {fine, JobState::stopped, "job_stopped"},    {fine, JobState::aborted, "job_aborted"},
      {fine, JobState::canceled, "job_canceled"},  {std::nullopt, JobState::aborted, "job_aborted"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto problem = platform::print_problem("Receipt", cases[i].info, cases[i].job);
    // This has to be an ASSERT: the lines below dereference both optionals, which is valid only
    // once they agree on having a value.
    ASSERT_EQ(problem.has_value(), cases[i].state.has_value()) << "case " << i;
    if (!problem) continue;
    EXPECT_EQ(problem->state, *cases[i].state) << "case " << i;
    EXPECT_EQ(problem->printer, "Receipt");
  }
  const auto said = platform::print_problem("Receipt", paused, JobState::waiting);
  ASSERT_TRUE(said);
  EXPECT_EQ(said->message, "Paper out");
  // Through the command's failure and back, names with quotes and all.
  const platform::PrintProblem odd{"Bar \"2\"", "paused", "Cover open: close it"};
  // A command's failure carries just one string, so the problem is packed into the key and read
  // back from it. The quotes and the colon in the sample would break a format that joined the
  // fields without escaping.
  const auto back = platform::print_problem_of(platform::print_problem_key(odd));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->printer, odd.printer);
  EXPECT_EQ(back->state, odd.state);
  EXPECT_EQ(back->message, odd.message);
  // Another failure's text gives no problem, and neither does the right prefix followed by broken
  // JSON, so callers can pass any of these keys without checking first.
  EXPECT_FALSE(platform::print_problem_of("Invalid page range"));
  EXPECT_FALSE(platform::print_problem_of("print.not_printed {"));
}

}  // namespace
