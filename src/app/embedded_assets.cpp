// Looks up the built-in front-end files and decompresses them on request.
#include "app/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/embedded_assets_table.hpp"

namespace embedded_assets {
namespace {

const table::File* find(std::string_view path) {
  auto all = table::files();
  auto it = std::lower_bound(all.begin(), all.end(), path,
                             [](const table::File& f, std::string_view p) { return f.path < p; });
  if (it == all.end() || it->path != path) return nullptr;
  return &*it;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Decompressed on every call: the script is requested once per page load, and keeping the plain copies
// would hold several megabytes for the life of the process.
std::optional<std::string> get(std::string_view path) {
  const table::File* file = find(path);
  if (!file) return std::nullopt;
  std::string plain(file->plain_size, '\0');
  if (plain.empty()) return plain;
  std::size_t decoded = plain.size();
  auto result = BrotliDecoderDecompress(file->stored.size(), file->stored.data(), &decoded,
                                        reinterpret_cast<uint8_t*>(plain.data()));
  // A stream that does not give back exactly the recorded size is a broken build: serve nothing
  // rather than a truncated page.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain.size()) return std::nullopt;
  return plain;
}

std::vector<std::string> csp_hashes(std::string_view path) {
  std::vector<std::string> out;
  for (auto h : table::global_csp()) out.emplace_back(h);
  if (const table::File* file = find(path)) {
    for (auto h : file->csp) out.emplace_back(h);
  }
  return out;
}

std::vector<Entry> iter() {
  std::vector<Entry> out;
  for (const auto& f : table::files()) {
    out.push_back(Entry{f.path, std::string_view(reinterpret_cast<const char*>(f.stored.data()), f.stored.size())});
  }
  return out;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [ending, type] : types) {
    if (ends_with(path, ending)) return type;
  }
  return "application/octet-stream";
}

}  // namespace embedded_assets
