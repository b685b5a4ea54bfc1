/*
 * Checks the steps of an app update: throttled download progress, the base64-packed signature, the
 * install through an elevated runner, and the download itself. The progress tests drive the
 * reporter with a clock they set by hand. The install tests replace the elevation program with a
 * fake that records what it was asked to run and exits with a chosen code, so no package is really
 * installed. Downloads come from the fake release host.
 */
#include <gtest/gtest.h>

#include "gateway/secrets.hpp"
#include "release_support.hpp"
#include "releases/installer.hpp"
#include "releases/minisign.hpp"
#include "releases/update_install.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::MinisignKey;
using testing_support::read_file;
using testing_support::TempDir;

struct Chunk {
  // Counted from the start of the transfer, not from the chunk before. `length` is the size of
  // this chunk alone; the reporter does the adding up.
  int at_ms;
  std::uint64_t length;
};

// The downloaded counts that were reported for chunks arriving at the given times.
std::vector<std::uint64_t> reported(const std::vector<Chunk>& chunks, std::optional<std::uint64_t> total) {
  const clocks::MonoTime start{};
  clocks::MonoTime now = start;
  std::vector<std::uint64_t> sent;
  // Both callbacks hold references to locals of this function, which is fine because the reporter
  // does not outlive it. The second one is the reporter's clock, so setting `now` moves its time.
  releases::ProgressReporter reporter(
      [&sent, &total](const records::DownloadProgress& p) {
        EXPECT_EQ(p.total, total);
        sent.push_back(p.downloaded);
      },
      [&now] { return now; });
  for (const auto& c : chunks) {
    // The time must be set before the chunk is handed over, because the reporter compares it with
    // its last event.
    now = start + std::chrono::milliseconds(c.at_ms);
    reporter.chunk(c.length, total);
  }
  return sent;
}

TEST(UpdateProgress, AtMostOneEventPer250MillisecondsExceptTheChunkThatReachesTheTotal) {
  std::vector<Chunk> fast;
  // Ten chunks of 1000 bytes within 90 ms. The first is reported at once, and the tenth because it
  // reaches 10000. With no known total, the first stays the only event.
  for (int i = 0; i < 10; ++i) fast.push_back({i * 10, 1000});
  EXPECT_EQ(reported(fast, 10000), (std::vector<std::uint64_t>{1000, 10000}));
  EXPECT_EQ(reported(fast, std::nullopt), (std::vector<std::uint64_t>{1000}));

  // 249 ms after the last event is too early, 250 ms is not.
  const std::vector<Chunk> paced = {{0, 1}, {249, 1}, {250, 1}, {499, 1}, {500, 1}, {600, 1}};
  // Reports fall at 0, 250 and 500 ms. Bytes of a silent chunk are not lost but show up in the
  // next report: 1, then 1 + 1 + 1 = 3, then 5.
  EXPECT_EQ(reported(paced, std::nullopt), (std::vector<std::uint64_t>{1, 3, 5}));
  // Past the announced length every chunk is reported.
  EXPECT_EQ(reported({{0, 5}, {1, 5}, {2, 5}}, 8), (std::vector<std::uint64_t>{5, 10, 15}));
}

TEST(UpdateSignature, TheWholeSignatureFileAndKeyFileTravelInBase64) {
  MinisignKey key, other;
  const std::string package = testing_support::installer_bytes(5000);
  const std::string sig = secrets::base64_encode(key.sign(package));
  const std::string key_file = secrets::base64_encode(key.public_key_file());
  // Base64 writes four characters for every three bytes begun, so 152 characters stand for 112 to
  // 114 bytes: the comment line and the key line together, not the key line alone.
  EXPECT_EQ(key_file.size(), 152u);
  EXPECT_TRUE(releases::verify_packed_signature(package, sig, key_file));
  // Replaces the last byte and keeps the length.
  const std::string changed = package.substr(0, 4999) + "!";
  // Each row holds the data, signature, key and expected reason. The fourth row passes the
  // signature text without the base64 layer, and the fifth passes the bare key line where the
  // packed file belongs.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> refused = {
      {changed, sig, key_file, "signature invalid"},
      {package, sig, secrets::base64_encode(other.public_key_file()), "signature invalid"},
      {package, secrets::base64_encode(other.sign(package)), key_file, "signature invalid"},
      {package, key.sign(package), key_file, "cannot decode signature"},
      {package, sig, key.public_key(), "bad embedded public key"},
      {package, sig, "", "bad embedded public key"},
  };
  for (const auto& [data, s, k, why] : refused) {
    SCOPED_TRACE(why);
    auto r = releases::verify_packed_signature(data, s, k);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().key.find(why), std::string::npos) << r.error().key;
  }
}

class PackageInstall : public ::testing::Test {
 protected:
  releases::PackageJob job(int exit_code) const {
    releases::PackageJob j;
    j.version = "1.2.0";
    j.signature_b64 = secrets::base64_encode(key.sign(package));
    j.update_pubkey = secrets::base64_encode(key.public_key_file());
    // The fake runner takes the record path and its exit code first. The install command is
    // appended after them and ends up as `argv` in the record.
    j.elevate = {FAKE_ELEVATE_BIN, record.string(), std::to_string(exit_code)};
    j.private_parent = tmp.path();
    return j;
  }
  clocks::MonoTime later() const { return clocks::mono_now() + 60s; }
  // Counts everything directly in the temporary folder, which holds both the runner's record and
  // the private copies. Zero therefore means that no runner left a record and no copy stayed
  // behind.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()));
  }

  TempDir tmp;
  MinisignKey key;
  std::string package = testing_support::installer_bytes(70000);
  // Built from `tmp`, so it has to be declared after it.
  fs::path record = tmp.path() / "runner.json";
};

TEST_F(PackageInstall, TheVerifiedBytesGoToThePackageManagerFromAPrivateCopyThatIsRemovedAfterwards) {
  ASSERT_TRUE(releases::install_package_blocking(job(0), package, later()));
  auto rec = json::parse(read_file(record));
  ASSERT_TRUE(rec);
  const auto& argv = (*rec)["argv"];
  ASSERT_EQ(argv.size(), 5u);
  // The `--` ends the options, so the path after it cannot be taken for one. The fifth argument is
  // checked separately because its folder is not known in advance.
  EXPECT_EQ(json::dump(Json(std::vector<Json>(argv.begin(), argv.begin() + 4))), R"(["/usr/bin/apt-get","install","-y","--"])");
  const fs::path file = argv[4].get<std::string>();
  EXPECT_EQ(file.filename(), "lumivane_1.2.0_amd64.deb");
  EXPECT_EQ(file.parent_path().parent_path(), tmp.path());
  // The copy is gone by now, so this hash was taken by the runner while it ran. It proves that the
  // runner saw the same bytes that were verified.
  EXPECT_EQ((*rec)["sha256"], releases::sha256_hex(package));
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(PackageInstall, ABadSignatureWritesNothingAndNeverStartsTheRunner) {
  auto j = job(0);
  // A well-formed signature by the right key, but for data one byte longer, so it fails in
  // verification and not in decoding.
  j.signature_b64 = secrets::base64_encode(key.sign(package + "x"));
  auto r = releases::install_package_blocking(j, package, later());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().key.find("signature invalid"), std::string::npos);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(entries(), 0u);
}

TEST_F(PackageInstall, ARunnerThatFailsOrIsDismissedFailsTheInstall) {
  for (int code : {1, 100, 126, 127}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(releases::install_package_blocking(job(code), package, later()));
    // The runner did start, so its exit code is what failed the install. Removing the record keeps
    // the next round from passing on an old file.
    EXPECT_TRUE(fs::exists(record));
    fs::remove(record);
  }
  // The runner would succeed here, but the deadline has passed already. The empty folder below
  // shows that it was not started.
  auto past = releases::install_package_blocking(job(0), package, clocks::mono_now() - 1s);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().key, "timed out");
  EXPECT_EQ(entries(), 0u);
}

TEST(PackageDownload, ChunksAreReportedAndAPassedDeadlineStopsTheTransfer) {
  fakes::FakeReleaseHost host;
  ASSERT_TRUE(host.start());
  const std::string bytes = testing_support::installer_bytes(10 * 16384);
  host.put("/p.deb", bytes);
  releases::PackageJob j;
  j.url = host.origin() + "/p.deb";
  j.ca_pem = host.ca_pem();
  std::vector<records::DownloadProgress> events;
  // Without a clock argument the reporter uses its default, so the number of events depends on the
  // speed of the transfer. The last one is certain, as the chunk that reaches the total is
  // reported at any time.
  releases::ProgressReporter progress([&events](const records::DownloadProgress& p) { events.push_back(p); });
  auto got = releases::download_package_blocking(j, progress, clocks::mono_now() + 60s);
  ASSERT_TRUE(got) << got.error().key;
  EXPECT_EQ(*got, bytes);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().downloaded, bytes.size());
  EXPECT_EQ(events.back().total, bytes.size());

  auto late = releases::download_package_blocking(j, progress, clocks::mono_now() - 1s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().key, "timed out");
  host.set_fault("/p.deb", {404, std::nullopt, std::nullopt, false});
  auto missing = releases::download_package_blocking(j, progress, clocks::mono_now() + 60s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().key, "HTTP status 404");
}

}  // namespace
