// The front end built into the program, and the build tool that puts it there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "app/embedded_assets.hpp"
#include "support/temp_dir.hpp"

namespace {

// A missing page becomes an empty string, so the emptiness check in the first test catches both a
// page that is not stored and one stored empty.
std::string page() { return embedded_assets::get("/index.html").value_or(""); }

TEST(EmbeddedAssets, PageDecompressesWithItsTitleAndMountElement) {
  std::string html = page();
  ASSERT_FALSE(html.empty());
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Quorbitex Wi-Fi Manager</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(html.find("name=\"color-scheme\" content=\"light dark\""), std::string::npos);
}

TEST(EmbeddedAssets, ScriptsAndStyleSheetsThePageLoadsAreServed) {
  std::string html = page();
  // Group 1 captures the path without its quotes, so src="/assets/a.js" yields /assets/a.js.
  // References that do not start with /assets/ are passed over.
  std::regex ref(R"re((?:src|href)="(/assets/[^"]+)")re");
  int found = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
    std::string path = (*it)[1];
    SCOPED_TRACE(path);
    auto body = embedded_assets::get(path);
    // An assertion that ends the test, because the next line dereferences the body.
    ASSERT_TRUE(body.has_value());
    EXPECT_FALSE(body->empty());
    ++found;
  }
  // Without this count a page with no matching reference would pass, since the loop body would not
  // run once.
  EXPECT_GE(found, 1) << "the page loads no script of its own";
}

// Lookup is by exact path: no default page for "/", no case folding, no removal of a query or
// trailing slash, and no resolving of dot segments. Asking for the hashes of such a path gives an
// empty list, not a failure.
TEST(EmbeddedAssets, UnknownPathsGiveNothing) {
  for (const char* path : {"/missing.js", "", "/", "index.html", "/index.html/", "/INDEX.HTML", "/index.html?x=1",
                           "/../index.html"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(embedded_assets::get(path).has_value());
    EXPECT_TRUE(embedded_assets::csp_hashes(path).empty());
  }
}

TEST(EmbeddedAssets, EveryStoredFileDecompresses) {
  auto entries = embedded_assets::iter();
  ASSERT_FALSE(entries.empty());
  bool has_page = false;
  for (const auto& entry : entries) {
    SCOPED_TRACE(std::string(entry.path));
    // The leading slash is part of the key, as the refusal of "index.html" above shows.
    EXPECT_EQ(entry.path.substr(0, 1), "/");
    EXPECT_FALSE(entry.stored.empty());
    auto plain = embedded_assets::get(entry.path);
    ASSERT_TRUE(plain.has_value());
    has_page = has_page || entry.path == "/index.html";
  }
  EXPECT_TRUE(has_page);
}

TEST(EmbeddedAssets, ContentSecurityHashesAreQuotedSha256) {
  // 'sha256-' + 44 Base64 characters + closing quote: 53 characters in all.
  std::regex form(R"('sha256-[A-Za-z0-9+/]{43}=')");
  for (const auto& entry : embedded_assets::iter()) {
    for (const auto& hash : embedded_assets::csp_hashes(entry.path)) {
      SCOPED_TRACE(std::string(entry.path) + " " + hash);
      EXPECT_TRUE(std::regex_match(hash, form));
    }
  }
}

TEST(EmbeddedAssets, ContentTypeFollowsTheEnding) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The last two cases differ in kind, an unknown ending and no ending at all, yet both fall back
  // to the general binary type.
  for (const auto& c : {
           Case{"/index.html", "text/html; charset=utf-8"},
           Case{"/assets/index-D0YiGc2c.js", "text/javascript; charset=utf-8"},
           Case{"/assets/index-ByJXESfV.css", "text/css; charset=utf-8"},
           Case{"/assets/app-icon-CeeqGCNd.png", "image/png"},
           Case{"/assets/logo.svg", "image/svg+xml"},
           Case{"/locales/en.json", "application/json"},
           Case{"/assets/font.woff2", "font/woff2"},
           Case{"/favicon.ico", "image/x-icon"},
           Case{"/assets/data.bin", "application/octet-stream"},
           Case{"/assets/nojs", "application/octet-stream"},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(embedded_assets::mime_type(c.path), c.type);
  }
}

// The build tool, run on small folders made here.
class EmbedTool : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  // Both paths are built from dir_, so dir_ must stay declared before them.
  std::filesystem::path dist_ = dir_ / "dist";
  std::filesystem::path out_ = dir_ / "table.cpp";

  void SetUp() override { std::filesystem::create_directories(dist_ / "assets"); }

  // The temporary stream closes at the end of the statement, so the tool sees the complete file.
  // Binary mode keeps line breaks as given, which matters because the hashes cover them. The
  // parent folder must exist already; SetUp makes dist and dist/assets.
  void write(const std::filesystem::path& rel, const std::string& text) {
    std::ofstream(dist_ / rel, std::ios::binary) << text;
  }
  // Returns the shell's status, zero when the tool succeeds. Paths are read at the time of the
  // call, so a test may change dist_ first.
  int run() {
    std::string cmd = std::string("'") + EMBED_ASSETS_BIN + "' '" + dist_.string() + "' '" + out_.string() +
                      "' 2>/dev/null";
    return std::system(cmd.c_str());
  }
  // Gives an empty string when the table does not exist.
  std::string output() {
    std::ifstream in(out_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(EmbedTool, HashesInlineScriptsOnlyExactlyAsWritten) {
  // The upper-case script has a ">" inside a quoted attribute, which must not end the tag early,
  // and its line break and indentation belong to the hashed text.
  write("index.html",
        "<!doctype html><html><head>"
        "<script>window.__boot=1;</script>"
        "<script type=\"module\" crossorigin src=\"/assets/app.js\"></script>"
        "<SCRIPT data-x=\"a>b\">\n      document.documentElement.dataset.theme = \"dark\";\n    </SCRIPT>"
        "</head><body><div id=\"app\"></div></body></html>");
  write("assets/app.js", "console.log(1)");
  ASSERT_EQ(run(), 0);
  std::string src = output();
  // Values from `openssl dgst -sha256 -binary | base64` over each script's text.
  EXPECT_NE(src.find("'sha256-sTxpoo7hV6zhrqyrLZXJSpuRVxb9l17F0O/0j7W5vBE='"), std::string::npos);
  EXPECT_NE(src.find("'sha256-moyVHVXUnglmiARexqUMpHF2ztchXHd/hq163Oonq60='"), std::string::npos);
  // The search starts just inside the second hash, so a third one written after it would be found.
  EXPECT_EQ(src.find("sha256-", src.find("moyVHVX") + 1), std::string::npos) << "the external script was hashed";
  EXPECT_NE(src.find("\"/assets/app.js\""), std::string::npos);
  EXPECT_NE(src.find("\"/index.html\""), std::string::npos);
}

TEST_F(EmbedTool, RefusesAFolderWithoutThePageAndLeavesTheOldTableAlone) {
  write("assets/app.js", "console.log(1)");
  // An existing table shows that a refused run neither empties nor replaces it, and that no
  // temporary file stays beside it.
  std::ofstream(out_) << "previous table";
  EXPECT_NE(run(), 0);
  EXPECT_EQ(output(), "previous table");
  EXPECT_FALSE(std::filesystem::exists(out_.string() + ".tmp"));
}

TEST_F(EmbedTool, RefusesAPageWithAnUnclosedScript) {
  write("index.html", "<html><script>let x = 1;</html>");
  EXPECT_NE(run(), 0);
  EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(EmbedTool, RefusesAMissingFolder) {
  // SetUp has already made the usual folder, so the path is pointed at one that was not created.
  dist_ = dir_ / "nothing-here";
  EXPECT_NE(run(), 0);
  EXPECT_FALSE(std::filesystem::exists(out_));
}

}  // namespace
