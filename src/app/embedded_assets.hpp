// The front end's files, built into the program brotli-compressed and looked up by path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace embedded_assets {

struct Entry {
  std::string_view path;    // "/index.html", "/assets/..."
  std::string_view stored;  // brotli-compressed bytes
};

// The decompressed bytes of a served file, or nothing for an unknown path.
std::optional<std::string> get(std::string_view path);
// The content-security hashes of that file ('sha256-...'), global ones first.
std::vector<std::string> csp_hashes(std::string_view path);
// All paths with their stored bytes.
std::vector<Entry> iter();
// The content type for a path, by its ending.
std::string_view mime_type(std::string_view path);

}  // namespace embedded_assets
