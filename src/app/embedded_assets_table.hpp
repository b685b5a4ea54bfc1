// The table of served files that the build generates from ui/dist (tools/embed_assets.cpp writes its definition).
// Only embedded_assets.cpp reads it; everyone else goes through embedded_assets.hpp.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace embedded_assets::table {

struct File {
  std::string_view path;                   // "/index.html", "/assets/..."
  std::span<const unsigned char> stored;   // brotli-compressed bytes
  std::size_t plain_size;                  // size after decompression
  std::span<const std::string_view> csp;   // this file's own content-security hashes
};

// Every file, sorted by path (byte order), so lookups can bisect.
std::span<const File> files();
// Content-security hashes that apply to every page, before a file's own.
std::span<const std::string_view> global_csp();

}  // namespace embedded_assets::table
