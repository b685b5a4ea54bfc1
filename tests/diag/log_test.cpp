// The log: masking of secrets, the last-lines cut, the line form, and the logger's file, tail and rotation.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "diag/log.hpp"
#include "support/temp_dir.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

using testing_support::read_file;
using testing_support::write_file;


std::string numbered_lines(int from, int to, bool final_line_feed) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    out += "line " + std::to_string(i);
    if (i < to || final_line_feed) out += '\n';
  }
  return out;
}

// ---- masking ---------------------------------------------------------------------------------------------------

struct RedactCase {
  const char* what;
  std::string in;
  std::string out;
};

// Each case compares the whole output, so a mask that swallows a closing quote, a delimiter or the
// text after the value fails as surely as a value left readable. An empty value gets no mask:
// "password=" comes back as it went in. The cookie and authorization keys differ from the others
// in that blanks and semicolons do not end their value, only the line's end does.
TEST(Redact, MasksTheValuesOfSecretLookingKeysAndNothingElse) {
  const RedactCase cases[] = {
      {"query value up to the ampersand", "user=ann&password=hunter2&next=1", "user=ann&password=***&next=1"},
      {"JSON string member", R"({"token":"abc.def","n":1})", R"({"token":"***","n":1})"},
      {"authorization takes the rest of the line", "Authorization: Bearer abc123 more\nnext line",
       "Authorization: ***\nnext line"},
      {"no separator, no value", "token expired", "token expired"},
      {"upper-case key, quoted value with blanks", "PASSWORD = 'my secret value' done", "PASSWORD = '***' done"},
      {"set-cookie pairs up to the line feed", "Set-Cookie: a=1; b=2; c=3\nX-Other: y", "Set-Cookie: ***\nX-Other: y"},
      {"empty value at the end", "password=", "password="},
      {"empty value before an ampersand", "password=&x=1", "password=&x=1"},
      {"bearer at the very end", "header bearer", "header bearer"},
      {"bearer needs no separator", "header Bearer abc.def rest", "header Bearer *** rest"},
      {"longer key words count", "tokens=abc password_hash: xyz", "tokens=*** password_hash: ***"},
      {"key inside a longer word", "refresh_token=r1 my_secret=s2", "refresh_token=*** my_secret=***"},
      {"api keys up to the comma", "api_key=K1,apikey=K2", "api_key=***,apikey=***"},
      {"passwd up to the semicolon", "passwd:x;y", "passwd:***;y"},
      {"quoted value stops at a line feed", "token=\"abc\ndef\"", "token=\"***\ndef\""},
      {"carriage return ends a value", "secret=a1\r\nok", "secret=***\r\nok"},
      {"value ends at a closing bracket or brace", "[token=a] {secret:b}", "[token=***] {secret:***}"},
      {"blanks around the separator", "secret = value rest", "secret = *** rest"},
      {"value holding another key is masked whole", "password=token=abc", "password=***"},
      {"non-ASCII value bytes", "PASSWORD=\xC3\xA4\xC3\xB6 x", "PASSWORD=*** x"},
      {"non-ASCII letter breaks the key", "p\xC3\xA4ssword=x", "p\xC3\xA4ssword=x"},
      {"an opening quote before a cookie stays", "cookie: \"a=1\"; b=2", "cookie: \"***"},
      {"each occurrence is masked", "token=a token=b", "token=*** token=***"},
      {"nothing secret", "plain text, 100% fine", "plain text, 100% fine"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(diag::redact(c.in), c.out);
  }
}

// ---- the last lines --------------------------------------------------------------------------------------------

TEST(TailLines, KeepsTheLast2000PiecesBetweenLineFeeds) {
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty text", "", ""},
      {"two lines ending in a line feed come back unchanged", "a\nb\n", "a\nb\n"},
      {"carriage returns stay", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"2000 lines without a final line feed are unchanged", numbered_lines(1, 2000, false),
       numbered_lines(1, 2000, false)},
      {"2001 lines without a final line feed lose the first", numbered_lines(1, 2001, false),
       numbered_lines(2, 2001, false)},
      // The final line feed leaves an empty last piece, which is one of the 2000.
      {"2001 lines with a final line feed keep 1999 and the empty piece", numbered_lines(1, 2001, true),
       numbered_lines(3, 2001, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(diag::tail_lines(c.in), c.out);
  }
}

// ---- the line ------------------------------------------------------------------------------------------------

TEST(LogLine, IsTheUtcSecondTheLevelAndTheMaskedMessage) {
  using namespace std::chrono;
  // The 750 milliseconds show that the second is cut, not rounded: 09.750 must print as 09, where
  // rounding would print 10.
  const sys_time<milliseconds> when = sys_days{year{2026} / March / 1} + hours{8} + minutes{5} + seconds{9} + milliseconds{750};
  // format_line masks the message by itself, so whoever calls it can pass the raw text.
  EXPECT_EQ(diag::format_line(when, "INFO", "signed in with password=hunter2"),
            "2026-03-01T08:05:09Z INFO signed in with password=***");
  // A line feed in the message is kept: the file then holds a line without time and level.
  EXPECT_EQ(diag::format_line(when, "WARN", "first\nsecond"), "2026-03-01T08:05:09Z WARN first\nsecond");
}

// ---- the logger state ------------------------------------------------------------------------------------------

class LoggerTest : public ::testing::Test {
 protected:
  // The logger gets only the folder; these two helpers repeat the file names it uses in there. The
  // live file takes new lines, and a higher number means an older file.
  fs::path live() const { return dir / "lumivane.log"; }
  fs::path numbered(int i) const { return dir / ("lumivane." + std::to_string(i) + ".log"); }
  // A live file of `size` bytes, made without writing it line by line.
  void make_live_file(std::uintmax_t size) {
    // resize_file needs an existing file, so a short one is written first. Growing it fills the
    // rest with zero bytes, which is why tests recognise this file later by its size and not by
    // its text.
    write_file(live(), "old\n");
    fs::resize_file(live(), size);
  }

  // Each test gets a fresh fixture and so an empty folder. The loggers are locals of the test
  // bodies, so they are gone before this folder is.
  TempDir dir;
};

TEST_F(LoggerTest, WritesEachLineStraightToAnOwnerOnlyFileAndTheRecentLines) {
  diag::Logger logger(dir.path());
  logger.write("2026-03-01T08:05:09Z INFO one");
  logger.write("2026-03-01T08:05:10Z ERROR two");
  // On disk as soon as write returns.
  EXPECT_EQ(read_file(live()), "2026-03-01T08:05:09Z INFO one\n2026-03-01T08:05:10Z ERROR two\n");
  // The logger's own count must include the line feeds that write adds, or it would drift from the
  // real file size by one byte a line and rotation would come late.
  EXPECT_EQ(logger.size(), fs::file_size(live()));
  // Masking with perms::all leaves the nine read, write and execute bits, so the comparison asks
  // for exactly 0600.
  EXPECT_EQ(fs::status(live()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(logger.recent_lines(),
            (std::vector<std::string>{"2026-03-01T08:05:09Z INFO one", "2026-03-01T08:05:10Z ERROR two"}));
}

// The count has to start from what is already on disk, since rotation depends on it: "earlier\n"
// is 8 bytes, and "later" with its line feed adds 6 to make 14.
TEST_F(LoggerTest, AppendsToTheFileOfAnEarlierRunAndKnowsItsSize) {
  write_file(live(), "earlier\n");
  diag::Logger logger(dir.path());
  EXPECT_EQ(logger.size(), 8u);
  logger.write("later");
  EXPECT_EQ(read_file(live()), "earlier\nlater\n");
  EXPECT_EQ(logger.size(), 14u);
}

TEST_F(LoggerTest, KeepsOnlyTheLast200RecentLines) {
  diag::Logger logger(dir.path());
  for (int i = 1; i <= 201; ++i) logger.write("line " + std::to_string(i));
  auto lines = logger.recent_lines();
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 201");
}

// The byte that decides is the line feed. With size + line length = limit - 1, adding it brings
// the file to exactly rotate_at, which is still allowed; one byte more and the old file is moved
// away before anything of the new line is written.
TEST(LoggerRotation, HappensOnlyWhenTheLineWouldTakeTheFileBeyondFiveMebibytes) {
  const std::string line = "2026-03-01T08:05:09Z INFO boundary";
  const std::uint64_t limit = diag::Logger::rotate_at;
  // size + line length = 5,242,879: the line fits exactly; = 5,242,880: the log rotates first.
  for (std::uint64_t sum : {limit - 1, limit}) {
    SCOPED_TRACE(sum);
    // A folder for each pass: the second one must not find files left by the first.
    TempDir dir;
    const fs::path live = dir / "lumivane.log", older = dir / "lumivane.1.log";
    write_file(live, "old\n");
    fs::resize_file(live, sum - line.size());
    diag::Logger logger(dir.path());
    // Checks the setup. If the logger had not picked up the prepared size, the boundary below
    // would be tested at the wrong place.
    ASSERT_EQ(logger.size(), sum - line.size());
    logger.write(line);
    if (sum == limit - 1) {
      EXPECT_FALSE(fs::exists(older));
      EXPECT_EQ(fs::file_size(live), limit);
      EXPECT_EQ(logger.size(), limit);
    } else {
      // The old file keeps its exact size, so no part of the line went into it; the whole line
      // opens the new live file.
      EXPECT_EQ(fs::file_size(older), sum - line.size());
      EXPECT_EQ(read_file(live), line + "\n");
      EXPECT_EQ(logger.size(), line.size() + 1);
    }
  }
}

TEST_F(LoggerTest, RotationShiftsTheOlderFilesAndDropsTheFifth) {
  for (int i = 1; i <= 5; ++i) write_file(numbered(i), "file " + std::to_string(i));
  // The live file is already at the limit, so even a short line forces a rotation.
  make_live_file(diag::Logger::rotate_at);
  diag::Logger logger(dir.path());
  logger.write("fresh");
  EXPECT_EQ(fs::file_size(numbered(1)), diag::Logger::rotate_at);
  // Files 2 to 5 now hold "file 1" to "file 4", and "file 5" is gone. This also pins the order of
  // the shift: renaming 1 to 2 before 2 has moved to 3 would overwrite a file that should survive.
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(read_file(numbered(i)), "file " + std::to_string(i - 1)) << i;
  EXPECT_FALSE(fs::exists(numbered(6)));
  EXPECT_EQ(read_file(live()), "fresh\n");
}

TEST_F(LoggerTest, RotationWithOnlyTheLiveFileStartsANewOne) {
  make_live_file(diag::Logger::rotate_at);
  diag::Logger logger(dir.path());
  logger.write("fresh");
  EXPECT_EQ(fs::file_size(numbered(1)), diag::Logger::rotate_at);
  // Gaps in the numbering are no error, and the shift makes no empty files to fill them.
  for (int i = 2; i <= 5; ++i) EXPECT_FALSE(fs::exists(numbered(i))) << i;
  EXPECT_EQ(read_file(live()), "fresh\n");
  // Rotation creates a second file during the logger's life, and that one needs the owner-only
  // mode as much as the first.
  EXPECT_EQ(fs::status(live()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LoggerTest, ALiveFileThatCannotBeOpenedStillLeavesTheRecentLines) {
  // A folder under that name makes the open fail for every user, root included, which taking away
  // permissions would not do.
  fs::create_directory(live());  // a folder where the file should be
  diag::Logger logger(dir.path());
  EXPECT_FALSE(logger.has_file());
  logger.write("kept in memory");
  EXPECT_EQ(logger.recent_lines(), std::vector<std::string>{"kept in memory"});
  EXPECT_EQ(logger.size(), 0u);
}

TEST_F(LoggerTest, ABrokenLockSilencesTheFileAndTheRecentLinesForTheRestOfTheRun) {
  diag::Logger logger(dir.path());
  logger.write("before");
  // with_lock passes the exception on to its caller and also marks the logger as broken, since the
  // holder may have left the shared state half changed.
  EXPECT_THROW(logger.with_lock([] { throw std::runtime_error("holder died"); }), std::runtime_error);
  EXPECT_TRUE(logger.broken());
  // Writing to a broken logger does nothing and does not throw, so code that logs needs no
  // handling for this state.
  logger.write("after");
  EXPECT_EQ(read_file(live()), "before\n");
  // The two readers report the broken state differently: the trying one gives no value, the plain
  // one an empty list.
  EXPECT_FALSE(logger.try_recent_lines().has_value());
  EXPECT_TRUE(logger.recent_lines().empty());
}

TEST_F(LoggerTest, TryingForTheRecentLinesNeverWaitsForTheLock) {
  diag::Logger logger(dir.path());
  logger.write("one");
  ASSERT_EQ(logger.try_recent_lines(), std::vector<std::string>{"one"});

  // Held by the calling thread itself, as when a thread fails while logging.
  logger.with_lock([&] { EXPECT_FALSE(logger.try_recent_lines().has_value()); });

  // Held by another thread.
  std::latch held(1), release(1);
  std::thread holder([&] {
    logger.with_lock([&] {
      // Counted down inside the lock, so once held.wait() returns, the other thread is certain to
      // own it.
      held.count_down();
      release.wait();
    });
  });
  held.wait();
  // EXPECT and not ASSERT: a fatal failure would return here with the holder still waiting, and
  // destroying a joinable std::thread ends the process.
  EXPECT_FALSE(logger.try_recent_lines().has_value());
  // Must come before the join, because the holder leaves the lock only after this and joining
  // first would wait forever.
  release.count_down();
  holder.join();
  // A normal end of with_lock frees the lock without breaking the logger, so the line is readable
  // again.
  EXPECT_EQ(logger.try_recent_lines(), std::vector<std::string>{"one"});
}

TEST_F(LoggerTest, LinesFromManyThreadsNeverInterleaveAndTheFileAndTailAgree) {
  diag::Logger logger(dir.path());
  constexpr int threads = 8, per_thread = 150;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while the threads run; i and the line
    // text belong to each thread.
    pool.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) logger.write("thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
    });
  }
  // All writes must be finished before the file is read. 1200 lines of at most 22 bytes stay far
  // below the rotation limit, so the live file holds every one of them.
  for (auto& th : pool) th.join();

  std::istringstream in(read_file(live()));
  std::vector<std::string> file_lines;
  for (std::string l; std::getline(in, l);) file_lines.push_back(l);
  ASSERT_EQ(file_lines.size(), static_cast<std::size_t>(threads * per_thread));
  for (const auto& l : file_lines) {
    // A torn or mixed line would miss its start or its end; together with the count of 1200 this
    // shows that each write reached the file in one piece.
    ASSERT_EQ(l.rfind("thread ", 0), 0u) << l;
    ASSERT_EQ(l.substr(l.size() - 4), " end") << l;
  }
  // The order between threads is not fixed, so the expected tail comes from the file itself. The
  // two agree only if each write updates file and tail under the same lock. The count asserted
  // above keeps end() - 200 within the vector.
  const std::vector<std::string> last(file_lines.end() - 200, file_lines.end());
  EXPECT_EQ(logger.recent_lines(), last);
  EXPECT_EQ(logger.size(), fs::file_size(live()));
}

}  // namespace
