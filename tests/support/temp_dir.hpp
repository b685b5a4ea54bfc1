// A fresh, private temporary folder for one test, removed with everything in it when the object goes away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace testing_support {

class TempDir {
 public:
  // Creates "<system temp>/lumivane-test-<random>" with mode 0700. Fails the current test when no folder can be
  // made; path() is then empty.
  explicit TempDir(const std::string& prefix = "lumivane-test-") {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
      ADD_FAILURE() << "no temporary folder: " << ec.message();
      return;
    }
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = base / (prefix + std::to_string(gen()));
      // create_directory reports false without an error when the name is taken: draw again.
      if (fs::create_directory(candidate, ec)) {
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
        path_ = candidate;
        return;
      }
      if (ec) break;
    }
    ADD_FAILURE() << "could not create a temporary folder under " << base << ": " << ec.message();
  }

  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may have taken permissions away to provoke a failure; give them back so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (it->is_directory(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
      }
    }
    std::filesystem::remove_all(path_, ec);
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
