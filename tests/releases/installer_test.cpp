/*
 * Follows a gateway installer from its version string to the elevated install: the file name is
 * built, the file's place, size and digest are checked, and a runner is started on a copy.
 * InstallerFiles writes an installer into a temporary data folder and takes the expected size and
 * digest from the same bytes, so a mismatch arises only where a test changes the file.
 * ElevatedInstall adds the runner command on top. Except where a test names another command, that
 * runner is a fake that leaves a JSON record, which the tests read back to see what would have
 * been installed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "releases/installer.hpp"
#include "release_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(InstallerName, TheVersionIsReducedToSafeCharacters) {
  // Characters outside the kept set vanish without a substitute, so the digits around them join:
  // "1.0", the junk and "2" become "1.02". "../../x" shrinks to "x" and cannot lead out of the
  // folder, and a version with nothing left becomes "unknown".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.4.2", "1.4.2"},   {"2.0.0-rc.1", "2.0.0-rc.1"}, {"2.0+build.7", "2.0build.7"}, {"1..2", "1.2"},
      {"1.-2", "1.2"},      {"-1.0-", "1.0"},             {"../../x", "x"},               {"...", "unknown"},
      {"", "unknown"},      {"1.0\xc3\xa9/\\:_ 2", "1.02"},
  };
  for (const auto& [version, safe] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(releases::safe_version(version), safe);
  }
  EXPECT_EQ(releases::installer_path("/d", "1.4.2"), fs::path("/d/gateway-installer/QuorbitexGateway-1.4.2-linux-x86_64.deb"));
}

TEST(InstallerName, DigestsCompareWithoutLetterCase) {
  const auto digest = releases::sha256_hex("abc");
  // This is the well-known SHA-256 test value for "abc", which ties the function to the standard
  // and not just to itself.
  EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(releases::sha256_matches(digest, upper));
  // Without its first character the digest has 63 digits, and a partial digest must not match.
  EXPECT_FALSE(releases::sha256_matches(digest, upper.substr(1)));
}

class InstallerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder);
    write_file(installer, bytes);
    expected.sha256 = releases::sha256_hex(bytes);
    expected.file_size_bytes = bytes.size();
  }
  TempDir tmp;
  // These paths are initialised in declaration order, each from the one before, so tmp must stay
  // first and the order must be kept.
  fs::path data = tmp.path() / "data";
  fs::path folder = data / "gateway-installer";
  fs::path installer = folder / "QuorbitexGateway-1.0-linux-x86_64.deb";
  std::string bytes = testing_support::installer_bytes(100000);
  releases::ExpectedInstaller expected;
};

TEST_F(InstallerFiles, OnlyARegularFileDirectlyInTheInstallerFolderIsAccepted) {
  write_file(data / "outside.deb", bytes);
  fs::create_directories(folder / "sub");
  write_file(folder / "sub" / "x.deb", bytes);
  // The link sits directly in the right folder and leads to an existing regular file, so it is
  // refused for being a link.
  fs::create_symlink(data / "outside.deb", folder / "link.deb");
  // The last two entries are the subtle ones: a path that passes through the installer folder but
  // climbs out again, and a relative path ending in the same folder and file name as the accepted
  // installer. Each refusal gives the same key as a file that does not exist.
  const std::vector<fs::path> refused = {
      folder, data / "outside.deb", folder / "sub" / "x.deb", folder / "missing.deb", folder / "link.deb",
      folder / "sub", folder / ".." / "outside.deb", fs::path("gateway-installer") / installer.filename(),
  };
  for (const auto& p : refused) {
    SCOPED_TRACE(p.string());
    auto r = releases::installer_path_check(data, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, "gateway_installer_missing");
  }
  EXPECT_TRUE(releases::installer_path_check(data, installer));
}

TEST_F(InstallerFiles, TheFileMustHaveTheReleasesSizeAndDigest) {
  auto ok = releases::check_installer_file(installer, expected);
  ASSERT_TRUE(ok);
  // Success hands back the bytes that were checked, so a caller need not read the file a second
  // time.
  EXPECT_EQ(*ok, bytes);
  EXPECT_TRUE(releases::file_matches(installer, expected));

  std::string changed = bytes;
  // Flipping one bit keeps the size, so only the digest can reveal this change; the extra byte
  // further down alters the size too.
  changed[500] ^= 1;
  write_file(installer, changed);
  EXPECT_EQ(releases::check_installer_file(installer, expected).error().key, "gateway_download_corrupt");
  EXPECT_FALSE(releases::file_matches(installer, expected));
  write_file(installer, bytes + "x");
  EXPECT_EQ(releases::check_installer_file(installer, expected).error().key, "gateway_download_corrupt");
  EXPECT_EQ(releases::check_installer_file(folder / "none.deb", expected).error().key, "gateway_installer_missing");
}

// The elevation runner's fake records what it was given; tests choose its exit code.
class ElevatedInstall : public InstallerFiles {
 protected:
  Status run(int exit_code) {
    // The command acts as a prefix: the fake takes the record path and exit code, and the package
    // manager's command line follows them.
    elevate = {FAKE_ELEVATE_BIN, record.string(), std::to_string(exit_code)};
    return releases::run_installer_blocking(data, installer, expected, elevate, std::chrono::seconds(30));
  }
  Json recorded() {
    auto j = json::parse(read_file(record));
    // A record that cannot be parsed gives an empty value, which the is_object check in the test
    // then catches.
    return j ? *j : Json();
  }
  fs::path record = tmp.path() / "runner.json";
  std::vector<std::string> elevate;
};

TEST_F(ElevatedInstall, ThePackageManagerGetsAVerifiedPrivateCopyThatIsRemovedAfterwards) {
  ASSERT_TRUE(run(0));
  auto r = recorded();
  ASSERT_TRUE(r.is_object());
  ASSERT_EQ(r["argv"].size(), 5u);
  EXPECT_EQ(r["argv"][0], "/usr/bin/apt-get");
  EXPECT_EQ(r["argv"][1], "install");
  EXPECT_EQ(r["argv"][2], "-y");
  // The "--" ends the options, so the path after it cannot be read as one.
  EXPECT_EQ(r["argv"][3], "--");
  const fs::path given = r["argv"][4].get<std::string>();
  EXPECT_TRUE(given.is_absolute());
  EXPECT_NE(given, installer);
  EXPECT_EQ(given.filename(), installer.filename());
  // The runner took this digest while it ran, which is the only time the copy can be examined:
  // afterwards both the copy and its directory are gone, while the original stays.
  EXPECT_EQ(r["sha256"], expected.sha256);
  EXPECT_FALSE(fs::exists(given));
  EXPECT_FALSE(fs::exists(given.parent_path()));
  EXPECT_TRUE(fs::exists(installer));
}

TEST_F(ElevatedInstall, TheRunnersExitCodeBecomesTheAnswer) {
  const std::vector<std::pair<int, std::string>> cases = {
      {126, "gateway_install_cancelled"}, {127, "gateway_install_failed"}, {1, "gateway_install_failed"}};
  // Every round uses the same installer, so this also relies on a failed run leaving the original
  // in place; otherwise the next one would answer "gateway_installer_missing".
  for (const auto& [code, key] : cases) {
    SCOPED_TRACE(code);
    auto r = run(code);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key, key);
  }
  // A runner that cannot be started gives the same key as one that fails.
  elevate = {"/nonexistent/pkexec"};
  EXPECT_EQ(releases::run_installer_blocking(data, installer, expected, elevate, std::chrono::seconds(5)).error().key,
            "gateway_install_failed");
}

TEST_F(ElevatedInstall, AnInstallerChangedOnDiskNeverReachesTheRunner) {
  std::string changed = bytes;
  changed[0] ^= 1;
  write_file(installer, changed);
  // Exit code 0 would mean success, so the error can only come from the check before the start,
  // and the absent record confirms that the runner was not called.
  EXPECT_EQ(run(0).error().key, "gateway_download_corrupt");
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(ElevatedInstall, ARunnerPastItsTimeIsAFailureAndIsLeftRunning) {
  // The final "sh" becomes the shell's $0, so the arguments appended after it are positional
  // parameters that the script ignores.
  elevate = {"/bin/sh", "-c", "sleep 2", "sh"};
  const auto started = std::chrono::steady_clock::now();
  auto r = releases::run_installer_blocking(data, installer, expected, elevate, std::chrono::milliseconds(200));
  EXPECT_EQ(r.error().key, "gateway_install_failed");
  // Waiting for the child would take at least the two seconds it sleeps, so a quicker return shows
  // that the 200 ms limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
