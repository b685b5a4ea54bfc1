// save_text_file and print_window through the dispatcher, with scripted dialog answers.
#include <gtest/gtest.h>

#include "shell_support.hpp"

namespace {

using shell_support::files_in;
using shell_support::read_file;
using shell_support::ShellTest;
using shell_support::write_file;

using SaveTextFile = ShellTest;

// The argument is named suggestedName in camel case, while the host records it as suggested_name.
Json save_args(const std::string& contents) {
  Json j = Json::object();
  j["suggestedName"] = "vouchers.csv";
  j["contents"] = contents;
  return j;
}

TEST_F(SaveTextFile, WritesTheTextByteForByteOverAnExistingFile) {
  // start() comes first because it creates the host and the application that the following lines
  // use; the sign-in is needed because the command refuses a signed-out caller.
  start();
  sign_in_staff();
  const auto target = tmp / "out" / "vouchers.csv";
  // The old text has 55 bytes and the new one 25, so writing over it without truncating would
  // leave a visible tail.
  write_file(target, "an older and longer export that must disappear entirely");
  // The scripted answer is queued before the call because the dialog is answered while the command
  // runs.
  host->screen().push_dialog_answer(target.string());
  const std::string contents = "code;price\r\nÇAY42;10,5\r\n";
  auto r = call("save_text_file", save_args(contents));
  ASSERT_TRUE(r) << r.error().key;
  // The path goes into the expected JSON as it is, which holds as long as the temporary folder's
  // name needs no escaping.
  EXPECT_EQ(json::dump(*r), R"({"saved_to":")" + target.string() + R"("})");
  EXPECT_EQ(read_file(target), contents);
  EXPECT_EQ(files_in(target.parent_path()), (std::vector<std::string>{"vouchers.csv"}));
  EXPECT_EQ(host->screen().recorded()["dialogs"][0]["suggested_name"], "vouchers.csv");
  EXPECT_TRUE(host->screen().recorded()["dialogs"][0]["filters"].empty());
}

TEST_F(SaveTextFile, ACancelWritesNothing) {
  start();
  sign_in_staff();
  host->screen().push_dialog_answer(std::nullopt);
  auto r = call("save_text_file", save_args("x"));
  ASSERT_TRUE(r);
  // A cancelled dialog is a success with a null path, so the page can tell it from a failed save.
  EXPECT_EQ(json::dump(*r), R"({"saved_to":null})");
}

TEST_F(SaveTextFile, ALocationThatIsNotALocalFileOrAFailedWriteIsAnError) {
  start();
  sign_in_staff();
  // A share's URI is turned down before anything is written, with a message of the command's own.
  host->screen().push_dialog_answer("smb://server/share/x.csv");
  auto r = call("save_text_file", save_args("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "the chosen location is not a local file path");

  // Here the path is local but its folder is missing, so the system's error text passes through
  // the command unchanged.
  host->screen().push_dialog_answer((tmp / "no-such-folder" / "x.csv").string());
  r = call("save_text_file", save_args("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "No such file or directory");
}

TEST_F(SaveTextFile, ASignedOutFrontEndGetsNoDialog) {
  start();
  // No session was set, and the fixture's constructor cleared any left by an earlier test. The
  // empty dialog list and the zero print count below show that both commands refuse before they
  // reach the host.
  auto r = call("save_text_file", save_args("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "access.signed_out");
  r = call("print_window");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "access.signed_out");
  EXPECT_TRUE(host->screen().recorded()["dialogs"].empty());
  EXPECT_EQ(host->screen().recorded()["prints"], 0);
}

TEST_F(SaveTextFile, PrintingAnswersThatTheDialogMayStillBeOpen) {
  start();
  sign_in_staff();
  auto r = call("print_window");
  ASSERT_TRUE(r) << r.error().key;
  // False is still a success: the print was started, but the recording host does not say that the
  // dialog is over.
  EXPECT_EQ(json::dump(*r), R"({"dialog_closed":false})");
  EXPECT_EQ(host->screen().recorded()["prints"], 1);
  // A call without a paper is recorded as null, so the list keeps one entry for each print.
  EXPECT_EQ(json::dump(host->screen().recorded()["print_papers"]), "[null]");
}

// The page names the paper (the window's engine does not take the page's CSS size); what it names reaches the
// host, and a paper that cannot be printed on is refused before any dialog opens.
TEST_F(SaveTextFile, ThePaperThePageNamesReachesTheHostAndAnUnprintableOneIsRefused) {
  start();
  sign_in_staff();
  const std::string prefix = "invalid args `paper` for command `print_window`: ";
  struct Case {
    std::string paper;
    std::string want;  // the paper as recorded, or the complaint after the prefix
  };
  // A paper may come as an object or as an array in the order width, height, margin. For the
  // margin limit, 58 - 2 * 29 = 0 mm is left across the width, so 29 is refused.
  const std::vector<Case> cases = {
      {R"({"width_mm":58,"height_mm":86,"margin_mm":2})", R"({"width_mm":58,"height_mm":86,"margin_mm":2})"},
      {R"([210,297,10])", R"({"width_mm":210,"height_mm":297,"margin_mm":10})"},
      {"null", "null"},
      {R"({"width_mm":58,"height_mm":86})", "missing field `margin_mm`"},
      {R"([58,86])", "invalid length 2, expected struct Paper with 3 elements"},
      {R"({"width_mm":58.5,"height_mm":86,"margin_mm":2})", "invalid type: floating point `58.5`, expected u32"},
      {R"({"width_mm":-58,"height_mm":86,"margin_mm":2})", "invalid value: integer `-58`, expected u32"},
      {R"({"width_mm":5,"height_mm":86,"margin_mm":0})", "a side of the paper is shorter than 10 mm"},
      {R"({"width_mm":58,"height_mm":1001,"margin_mm":2})", "invalid value: integer `1001`, expected at most 1000"},
      {R"({"width_mm":58,"height_mm":86,"margin_mm":29})", "the margins leave nothing of the paper"},
      {R"("a4")", R"(invalid type: string "a4", expected struct Paper)"},
  };
  // The host lives through the whole loop, so its print count adds up; three papers are accepted
  // and it ends at 3.
  int printed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paper);
    auto r = call("print_window", Json{{"paper", *json::parse(c.paper)}});
    const Json recorded = host->screen().recorded();
    // The expected text itself tells the two kinds of case apart: an accepted paper is an object
    // or null, while each complaint starts with a letter and is not the word null.
    if (c.want.front() == '{' || c.want == "null") {
      ASSERT_TRUE(r) << r.error().key;
      ++printed;
      ASSERT_EQ(recorded["prints"], printed);
      EXPECT_EQ(json::dump(recorded["print_papers"].back()), c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().key, prefix + c.want);
      // An unchanged count shows that the refused paper did not reach the host.
      EXPECT_EQ(recorded["prints"], printed);
    }
  }
}

}  // namespace
