// Block-parallel raw Deflate with zlib.
#include "backup/deflate.hpp"

#include <deque>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <zlib.h>

namespace backup {

namespace {

constexpr std::size_t k_block = 1 << 20;
constexpr std::size_t k_window = 32 * 1024;

// One block: raw Deflate (no header), primed with `dictionary`, ended with a sync flush (an empty stored block, so
// the next block starts on a byte boundary) or, for the last block, with the final block marker. Empty on failure.
std::string compress_block(const std::string& input, const std::string& dictionary, bool last, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  bool ok = true;
  if (!dictionary.empty()) {
    ok = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                              static_cast<uInt>(dictionary.size())) == Z_OK;
  }
  if (ok) {
    // The bound, with room for the sync flush's empty block, is enough for the whole block in one call.
    const std::size_t capacity = deflateBound(&z, static_cast<uLong>(input.size())) + 64;
    out.resize(capacity);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(capacity);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    ok = (last ? rc == Z_STREAM_END : rc == Z_OK) && z.avail_in == 0 && z.avail_out <= capacity;
    // What deflate left unused is never more than it was given: the string only ever shrinks here.
    out.resize(ok ? capacity - z.avail_out : 0);
  }
  deflateEnd(&z);
  if (!ok) return {};
  return out;
}

}  // namespace

Result<DeflatedText> deflate_text(std::string_view text, int level) {
  DeflatedText out;
  out.bytes = compress_block(std::string(text), std::string(), true, level);
  if (out.bytes.empty()) return fail("compression failed");
  out.info.size = text.size();
  out.info.compressed_size = out.bytes.size();
  out.info.crc32 = static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  return out;
}

Result<Deflated> deflate_file(const std::filesystem::path& in, const std::filesystem::path& out, int level,
                              unsigned threads) {
  if (threads == 0) threads = 1;
  std::ifstream src(in, std::ios::binary);
  if (!src) return fail("cannot read the file");
  std::ofstream dst(out, std::ios::binary | std::ios::trunc);
  if (!dst) return fail("cannot write the output");

  Deflated result;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::deque<std::future<std::string>> pending;
  bool failed = false;
  auto write_front = [&] {
    std::string block = pending.front().get();
    pending.pop_front();
    if (block.empty()) {
      failed = true;
      return;
    }
    dst.write(block.data(), static_cast<std::streamsize>(block.size()));
    result.compressed_size += block.size();
    if (!dst) failed = true;
  };

  try {
    std::string dictionary;
    std::string current(k_block, '\0');
    src.read(current.data(), static_cast<std::streamsize>(current.size()));
    current.resize(static_cast<std::size_t>(src.gcount()));
    for (;;) {
      if (src.bad()) return fail("cannot read the file");
      // One block ahead tells whether this one is the last.
      std::string next(k_block, '\0');
      if (!current.empty() && current.size() == k_block) {
        src.read(next.data(), static_cast<std::streamsize>(next.size()));
        next.resize(static_cast<std::size_t>(src.gcount()));
        if (src.bad()) return fail("cannot read the file");
      } else {
        next.clear();
      }
      const bool last = next.empty();
      crc = crc32(crc, reinterpret_cast<const Bytef*>(current.data()), static_cast<uInt>(current.size()));
      result.size += current.size();
      std::string window = current.size() > k_window ? current.substr(current.size() - k_window) : current;
      pending.push_back(std::async(std::launch::async, compress_block, std::move(current), std::move(dictionary),
                                   last, level));
      dictionary = std::move(window);
      while (!failed && pending.size() >= threads) write_front();
      if (failed) break;
      if (last) break;
      current = std::move(next);
    }
    while (!pending.empty()) {
      if (failed) {
        pending.front().wait();
        pending.pop_front();
      } else {
        write_front();
      }
    }
  } catch (...) {
    for (auto& f : pending) {
      if (f.valid()) f.wait();
    }
    return fail("compression failed");
  }
  if (failed) return fail("compression failed");
  dst.flush();
  if (!dst) return fail("cannot write the output");
  result.crc32 = static_cast<std::uint32_t>(crc);
  return result;
}

}  // namespace backup
