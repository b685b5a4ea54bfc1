/*
 * Checks how a signed manifest is verified, read and fetched, with failures told apart by their
 * error key. The ManifestRead tests sign text with one key shared by the suite and pass it
 * straight to `manifest_visitor`. The tests of `platform_entry` and `release_info` build manifests
 * in memory and need no key. ManifestFetch starts a fake host for each test, publishes a manifest
 * with its signature there, and runs `fetch_latest_release` to its end on a small runtime.
 */
#include <gtest/gtest.h>

#include "releases/manifest.hpp"
#include "release_support.hpp"

namespace {

using testing_support::MinisignKey;

class ManifestRead : public ::testing::Test {
 protected:
  // Each MinisignKey runs the external minisign program, so the suite makes one pair and its tests
  // share it. They use it just to sign and to read the public key, so no test depends on another.
  static void SetUpTestSuite() { key = new MinisignKey(); }
  static void TearDownTestSuite() { delete key; }
  static MinisignKey* key;

  // Signs exactly the text it is given, so the signature matches even when the text is malformed.
  // An error from here therefore comes from reading the manifest, not from verifying it.
  Result<records::Manifest> visit(const std::string& text) {
    return releases::manifest_visitor(text, key->sign(text), key->public_key());
  }
};
MinisignKey* ManifestRead::key = nullptr;

const std::string k_entry = R"({"url":"https://h/x.deb","sha256":"AB","file_size_bytes":5})";

TEST_F(ManifestRead, ASignedManifestGivesItsFieldsAndMissingNotesAreEmpty) {
  // Blanks around the object and the unknown member `extra` must be tolerated. `notes` is left out
  // on purpose, to show that it reads as an empty string and not as an error.
  auto m = visit(R"( {"version":"1.4.2","extra":1,"platforms":{"linux-x86_64":)" + k_entry + "}} \n");
  ASSERT_TRUE(m) << m.error().key;
  EXPECT_EQ(m->version, "1.4.2");
  EXPECT_EQ(m->notes, "");
  ASSERT_TRUE(releases::platform_entry(*m));
  EXPECT_EQ(releases::platform_entry(*m)->file_size_bytes, 5u);
}

TEST_F(ManifestRead, SignedButMalformedManifestsAreInvalid) {
  // Covers broken JSON, a missing, repeated or non-string version, missing or non-object
  // platforms, text after the closing brace, and an entry whose size is missing or negative. The
  // entry is checked while the manifest is read, before anyone asks for a platform.
  const std::vector<std::string> bad = {
      "not json",
      R"({"platforms":{}})",
      R"({"version":"1"})",
      R"({"version":"1","version":"2","platforms":{}})",
      R"({"version":"1","platforms":{}} x)",
      R"({"version":1,"platforms":{}})",
      R"({"version":"1","platforms":{"linux-x86_64":{"url":"u","sha256":"s"}}})",
      R"({"version":"1","platforms":{"linux-x86_64":{"url":"u","sha256":"s","file_size_bytes":-1}}})",
      R"({"version":"1","platforms":[]})",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    auto m = visit(text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().key, "gateway_manifest_invalid");
  }
}

TEST_F(ManifestRead, ASignatureThatIsNotUtf8OrDoesNotVerifyIsUnsigned) {
  const std::string text = R"({"version":"1","platforms":{}})";
  std::string sig = key->sign(text);
  // The byte 0xff cannot occur in UTF-8, so appending it spoils the signature text itself. The
  // next check leaves the signature intact and adds one blank to the signed text instead.
  EXPECT_EQ(releases::manifest_visitor(text, sig + "\xff", key->public_key()).error().key, "gateway_manifest_unsigned");
  EXPECT_EQ(releases::manifest_visitor(text + " ", sig, key->public_key()).error().key, "gateway_manifest_unsigned");
  // Unsigned input never reaches the JSON reader: not JSON, but unsigned first.
  EXPECT_EQ(releases::manifest_visitor("not json", sig, key->public_key()).error().key, "gateway_manifest_unsigned");
}

TEST(PlatformEntry, OnlyThisPlatformWithASizeFromOneByteTo512MiBIsUsable) {
  struct Case {
    std::uint64_t size;
    // An empty key means that the size is accepted.
    const char* key;
  };
  // 512 MiB is 512 * 1024 * 1024 = 536870912 bytes. The cases sit on both edges: 1 and 536870912
  // pass, 0 and 536870913 do not.
  for (const auto& c : std::vector<Case>{{1, ""}, {536870912, ""}, {0, "gateway_manifest_invalid"},
                                         {536870913, "gateway_manifest_invalid"}}) {
    SCOPED_TRACE(c.size);
    records::Manifest m;
    m.platforms["linux-x86_64"] = records::PlatformEntry{"u", "s", c.size};
    auto e = releases::platform_entry(m);
    EXPECT_EQ(e ? std::string() : e.error().key, c.key);
  }
  // An entry for another platform counts the same as no entry at all. Both give the unsupported
  // key, which differs from the invalid key for an entry with a bad size.
  records::Manifest other;
  other.platforms["windows-x86_64"] = records::PlatformEntry{"u", "s", 5};
  EXPECT_EQ(releases::platform_entry(other).error().key, "gateway_platform_unsupported");
  EXPECT_EQ(releases::platform_entry(records::Manifest{}).error().key, "gateway_platform_unsupported");
}

TEST(ReleaseInfo, IsInstallableAndCarriesThePathOnlyWhenGiven) {
  records::Manifest m;
  m.version = "2.0";
  m.notes = "n";
  m.platforms["linux-x86_64"] = records::PlatformEntry{"u", "s", 7};
  auto without = releases::release_info(m, std::nullopt);
  ASSERT_TRUE(without);
  // Comparing the dumped text also fixes the order of the members, and shows that a path not given
  // is written as null rather than left out.
  EXPECT_EQ(json::dump(without->to_json()),
            R"({"version":"2.0","notes":"n","size_bytes":7,"path":null,"installable":true})");
  auto with = releases::release_info(m, std::string("/d/gateway-installer/f.deb"));
  EXPECT_EQ(with->to_json()["path"], "/d/gateway-installer/f.deb");
}

// ---- over HTTPS from the fake release host ---------------------------------------------------------------------

class ManifestFetch : public ::testing::Test {
 protected:
  // The host must be running before its origin is handed to the peers. A failed assertion here
  // makes gtest skip the test body, so no test fetches from a host that did not start.
  void SetUp() override {
    ASSERT_TRUE(host.start());
    peers.release_host = host.origin();
    peers.release_ca = host.ca_pem();
    peers.gateway_pubkey = key.public_key();
  }
  // Every call makes a new request with the current `peers`, so a test can change a peer or a
  // fault and simply fetch again.
  Result<records::Manifest> fetch() { return runtime.block_on(releases::fetch_latest_release(runtime, peers)); }
  // A signed manifest of exactly `size` bytes (padded with blanks before the closing brace).
  std::string padded_manifest(std::size_t size) {
    // This text is 32 bytes long, so `size` must be at least 32, or the unsigned subtraction wraps
    // round. For 100, 68 blanks go in before the last brace and the JSON stays valid.
    std::string text = R"({"version":"1.0","platforms":{}})";
    text.insert(text.size() - 1, std::string(size - text.size(), ' '));
    return text;
  }

  rt::Runtime runtime{1, 2};
  fakes::FakeReleaseHost host;
  MinisignKey key;
  releases::Peers peers;
  const std::string path = testing_support::k_manifest_url_path;
};

TEST_F(ManifestFetch, ExactlyTheLimitPassesAndOneByteMoreIsInvalid) {
  // The limit is 64 KiB, 65536 bytes. Both manifests are valid and freshly signed, so their size
  // alone decides the outcome.
  testing_support::publish(host, key, padded_manifest(65536));
  ASSERT_TRUE(fetch()) << fetch().error().key;
  testing_support::publish(host, key, padded_manifest(65537));
  EXPECT_EQ(fetch().error().key, "gateway_manifest_invalid");
  // Sent without a length: counted while read.
  host.set_fault(path, {0, std::nullopt, std::nullopt, true});
  EXPECT_EQ(fetch().error().key, "gateway_manifest_invalid");
}

TEST_F(ManifestFetch, AnAnnouncedLengthOverTheLimitIsRefusedBeforeTheBodyIsRead) {
  testing_support::publish(host, key, padded_manifest(65537));
  // The host now announces 65537 bytes, one over the limit, so the client can refuse on the
  // headers alone.
  host.set_fault(path, {0, std::nullopt, 65537, false});
  host.reset_counters();
  EXPECT_EQ(fetch().error().key, "gateway_manifest_invalid");
  EXPECT_EQ(host.requests(path), 1);
  // The client hung up on the headers; at most the first piece went out before the server noticed.
  EXPECT_LE(host.body_bytes_sent(path), 16384u);
  // A refused manifest ends the fetch, so its signature is not asked for.
  EXPECT_EQ(host.requests(path + ".sig"), 0);
}

TEST_F(ManifestFetch, TheSignatureHasItsOwnLimitAndA404IsUnreachable) {
  const std::string text = padded_manifest(100);
  testing_support::publish(host, key, text);
  ASSERT_TRUE(fetch());
  // The blanks alone are 4097 bytes, so the file is too long whatever the length of the signature
  // before them.
  host.put(path + ".sig", key.sign(text) + std::string(4097, ' '));
  EXPECT_EQ(fetch().error().key, "gateway_manifest_invalid");
  host.set_fault(path + ".sig", {404, std::nullopt, std::nullopt, false});
  EXPECT_EQ(fetch().error().key, "gateway_manifest_unreachable");
  // The fault on the signature is still set, but with the manifest itself failing the fetch must
  // stop before it gets there. The zero count below shows that.
  host.set_fault(path, {500, std::nullopt, std::nullopt, false});
  host.reset_counters();
  EXPECT_EQ(fetch().error().key, "gateway_manifest_unreachable");
  EXPECT_EQ(host.requests(path + ".sig"), 0);
}

TEST_F(ManifestFetch, OnlyHttpsToAVerifiedHostIsUsed) {
  testing_support::publish(host, key, padded_manifest(100));
  peers.release_ca = fakes::FakeReleaseHost().ca_pem();  // another CA
  EXPECT_EQ(fetch().error().key, "gateway_manifest_unreachable");
  peers.release_ca = host.ca_pem();
  // Same host and port, but with the http scheme, which must be refused although the CA is right
  // again.
  peers.release_host = "http://127.0.0.1:" + std::to_string(host.port());
  EXPECT_EQ(fetch().error().key, "gateway_manifest_unreachable");
  // Covers both attempts above: neither the wrong CA nor plain http let a request through to the
  // host.
  EXPECT_EQ(host.requests(path), 0);
}

}  // namespace
