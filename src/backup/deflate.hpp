// Raw Deflate of a whole file on two threads, for the archive's database entry, and of a short text in memory, for
// its manifest: the file is cut into 1 MiB blocks,
// each block compressed at the given level with the 32 KiB before it as its dictionary and ended on a byte
// boundary, so that the blocks joined are one valid Deflate stream (the way pigz works). The result is written to
// a file; the CRC-32 and sizes that a zip entry declares are given back. Memory stays at a few blocks whatever
// the file's size. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace backup {

struct Deflated {
  std::uint64_t size = 0;             // bytes read
  std::uint64_t compressed_size = 0;  // bytes written
  std::uint32_t crc32 = 0;            // of the bytes read
};

// Any read, write or compression failure is an error (its key is a short description); `out` is then incomplete
// and the caller removes it.
Result<Deflated> deflate_file(const std::filesystem::path& in, const std::filesystem::path& out, int level,
                              unsigned threads = 2);

struct DeflatedText {
  std::string bytes;  // the raw Deflate stream
  Deflated info;
};

// The whole text as one raw Deflate stream; an error only when the compressor fails.
Result<DeflatedText> deflate_text(std::string_view text, int level);

}  // namespace backup
