// Whole-file reads and writes for tests: a missing or unreadable file reads as empty text.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace testing_support {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folder when it is missing.
inline void write_file(const std::filesystem::path& p, std::string_view text) {
  if (p.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
  }
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace testing_support
