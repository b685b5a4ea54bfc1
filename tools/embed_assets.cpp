// Build-time tool: turns the front end's dist folder into the C++ table of served files.
//
//   embed_assets <dist folder> <output .cpp>
//
// Every regular file under the folder becomes one entry, keyed "/" + its path relative to the folder, stored
// brotli-compressed (quality 11). Inline scripts of HTML pages get their 'sha256-...' content-security hashes,
// so the page's policy can allow exactly them. A folder without index.html is refused: that build is broken.
// The output defines what src/app/embedded_assets_table.hpp declares.
// It is written to a temporary file and renamed into place, so a failed run never leaves a half-written source
// behind. Exit code 0 on success, 1 with a message on standard error otherwise.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string path;  // "/index.html"
  std::string stored;
  std::size_t plain_size = 0;
  std::vector<std::string> csp;
};

Result<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open " + file.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + file.string());
  return data;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_text(std::string_view path) {
  for (auto ending : {".html", ".js", ".css", ".svg", ".json", ".txt", ".map"}) {
    if (ends_with(path, ending)) return true;
  }
  return false;
}

Result<std::string> compress(const std::string& plain, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;  // 0 means "too large to bound"; the encoder still reports overflow
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

Result<std::string> sha256_source(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1) {
    return fail("sha256 failed");
  }
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Whether an opening tag's attribute text (between the tag name and '>') names a src attribute.
bool has_src_attribute(std::string_view attrs) {
  std::string a = lower(attrs);
  for (std::size_t at = a.find("src"); at != std::string::npos; at = a.find("src", at + 1)) {
    bool starts = at == 0 || std::isspace(static_cast<unsigned char>(a[at - 1]));
    std::size_t after = at + 3;
    while (after < a.size() && std::isspace(static_cast<unsigned char>(a[after]))) ++after;
    bool ends = after >= a.size() || a[after] == '=' || a[after] == '/' || a[after] == '>';
    if (starts && ends) return true;
  }
  return false;
}

// The content of every <script> element without a src attribute, exactly as written in the page: that text
// is what the browser hashes against the policy.
Result<std::vector<std::string>> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string lc = lower(html);
  std::size_t pos = 0;
  while ((pos = lc.find("<script", pos)) != std::string::npos) {
    std::size_t name_end = pos + 7;
    if (name_end < lc.size() && !std::isspace(static_cast<unsigned char>(lc[name_end])) && lc[name_end] != '>') {
      pos = name_end;  // "<scripts" or similar: not a script element
      continue;
    }
    // The end of the opening tag, skipping '>' inside quoted attribute values.
    std::size_t tag_end = name_end;
    char quote = 0;
    for (; tag_end < lc.size(); ++tag_end) {
      char c = lc[tag_end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (tag_end >= lc.size()) return fail("unterminated <script> tag");
    std::size_t close = lc.find("</script", tag_end + 1);
    if (close == std::string::npos) return fail("<script> without </script>");
    if (!has_src_attribute(std::string_view(lc).substr(name_end, tag_end - name_end))) {
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    pos = close + 8;
  }
  return out;
}

Result<std::vector<Asset>> collect(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("not a folder: " + root.string());
  std::vector<Asset> assets;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    fs::path rel = it->path().lexically_relative(root);
    Asset asset;
    asset.path = "/" + rel.generic_string();
    auto plain = read_file(it->path());
    if (!plain) return plain.error();
    asset.plain_size = plain->size();
    auto stored = compress(*plain, is_text(asset.path));
    if (!stored) return stored.error();
    asset.stored = std::move(*stored);
    if (ends_with(asset.path, ".html")) {
      auto scripts = inline_scripts(*plain);
      if (!scripts) return fail(asset.path + ": " + scripts.error().key);
      for (const auto& s : *scripts) {
        auto hash = sha256_source(s);
        if (!hash) return hash.error();
        asset.csp.push_back(std::move(*hash));
      }
    }
    assets.push_back(std::move(asset));
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  // A front end without its page is a broken build, not an empty one.
  bool has_page = std::any_of(assets.begin(), assets.end(), [](const Asset& a) { return a.path == "/index.html"; });
  if (!has_page) return fail("no index.html in " + root.string());
  return assets;
}

// A C++ string literal for any bytes: octal escapes (never more than three digits) for everything unusual.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '+' || c == '=' || c == '\'' ||
        c == '@') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string render(const std::vector<Asset>& assets) {
  std::string out;
  out += "// Generated by tools/embed_assets.cpp from the front end's dist folder. Do not edit.\n";
  out += "#include \"app/embedded_assets_table.hpp\"\n\n";
  out += "namespace embedded_assets::table {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Asset& a = assets[i];
    out += "// " + a.path + "\n";
    out += "constexpr unsigned char stored_" + std::to_string(i) + "[] = {";
    // Brotli output is never empty, so the array always has at least one element.
    for (std::size_t b = 0; b < a.stored.size(); ++b) {
      if (b % 24 == 0) out += "\n  ";
      char buf[4];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned char>(a.stored[b]));
      (void)ec;
      out.append(buf, end);
      out += ',';
    }
    out += "\n};\n";
    if (!a.csp.empty()) {
      out += "constexpr std::string_view csp_" + std::to_string(i) + "[] = {";
      for (const auto& h : a.csp) out += literal(h) + ", ";
      out += "};\n";
    }
    out += "\n";
  }
  out += "constexpr File all[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Asset& a = assets[i];
    std::string n = std::to_string(i);
    out += "  {" + literal(a.path) + ", stored_" + n + ", " + std::to_string(a.plain_size) + "u, " +
           (a.csp.empty() ? std::string("{}") : "csp_" + n) + "},\n";
  }
  out += "};\n\n}  // namespace\n\n";
  out += "std::span<const File> files() { return all; }\n";
  out += "std::span<const std::string_view> global_csp() { return {}; }\n\n";
  out += "}  // namespace embedded_assets::table\n";
  return out;
}

Status write_atomically(const fs::path& target, const std::string& contents) {
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot create " + tmp.string());
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return fail("cannot write " + tmp.string());
    }
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail("cannot replace " + target.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist folder> <output .cpp>\n";
    return 1;
  }
  auto assets = collect(argv[1]);
  if (!assets) {
    std::cerr << "embed_assets: " << assets.error().key << "\n";
    return 1;
  }
  if (auto ok = write_atomically(argv[2], render(*assets)); !ok) {
    std::cerr << "embed_assets: " << ok.error().key << "\n";
    return 1;
  }
  return 0;
}
