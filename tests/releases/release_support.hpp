// Release test support: minisign keys made with Debian's `minisign` for the test, signatures made with them, and a
// signed release published on the fake release host.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "fakes/fake_release_host.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// A key pair in its own folder, without a password.
class MinisignKey {
 public:
  MinisignKey() {
    const auto cmd = "minisign -G -W -f -p '" + (dir_.path() / "k.pub").string() + "' -s '" +
                     (dir_.path() / "k.sec").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "minisign -G failed; is Debian's minisign installed?";
    std::istringstream pub(read_file(dir_.path() / "k.pub"));
    std::string line;
    std::getline(pub, line);  // the untrusted comment
    std::getline(pub, public_key_);
  }

  const std::string& public_key() const { return public_key_; }
  // The whole two-line public-key file.
  std::string public_key_file() const { return read_file(dir_.path() / "k.pub"); }

  // The signature file's text for `bytes`; `legacy`: the old, not pre-hashed kind.
  std::string sign(const std::string& bytes, bool legacy = false) const {
    const auto data = dir_.path() / ("data" + std::to_string(++count_));
    write_file(data, bytes);
    const auto sig = data.string() + ".sig";
    const auto cmd = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir_.path() / "k.sec").string() +
                     "' -m '" + data.string() + "' -x '" + sig + "' -t 'gateway release' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "minisign -S failed";
    return read_file(sig);
  }

 private:
  TempDir dir_;
  std::string public_key_;
  mutable int count_ = 0;
};

inline const std::string k_manifest_url_path = "/releases/stable/gateway/latest.json";
inline const std::string k_installer_url_path = "/files/gateway.deb";

// Installer bytes of a given size, not all alike.
inline std::string installer_bytes(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 23) + static_cast<char>(i / 4096 % 7));
  return s;
}

// A manifest for one installer on `host`.
inline std::string manifest_text(const fakes::FakeReleaseHost& host, const std::string& version,
                                 const std::string& sha256, std::uint64_t size, const std::string& platform = "linux-x86_64") {
  Json entry = Json::object();
  entry["url"] = host.origin() + k_installer_url_path;
  entry["sha256"] = sha256;
  entry["file_size_bytes"] = size;
  Json m = Json::object();
  m["version"] = version;
  m["notes"] = "Faster sign-in.";
  m["platforms"] = Json::object();
  m["platforms"][platform] = entry;
  return json::dump(m);
}

// Publishes manifest text signed with `key` (and the signature as made, unless `signature` is given).
inline void publish(fakes::FakeReleaseHost& host, const MinisignKey& key, const std::string& manifest) {
  host.put(k_manifest_url_path, manifest);
  host.put(k_manifest_url_path + ".sig", key.sign(manifest));
}

}  // namespace testing_support
