// Block-parallel Deflate: whatever the size, the blocks joined inflate to the input with its CRC.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <zlib.h>

#include "backup/deflate.hpp"
#include "support/temp_dir.hpp"

namespace {

// Compresses generated text with backup::deflate_file at several sizes and thread counts and
// checks the result against zlib: the output must unpack as one raw stream to the same bytes, with
// matching sizes and CRC.
std::string inflate_raw(const std::string& in) {
  z_stream z{};
  // Negative window bits mean raw Deflate with no header or checksum, so the test compares the CRC
  // separately.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  // Truncated input cannot hang the loop: without progress inflate returns Z_BUF_ERROR, which ends
  // it and fails the check below.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);  // nothing after the final block
  inflateEnd(&z);
  return out;
}

TEST(Deflate, BlocksJoinedInflateToTheInputAtEverySizeAndThreadCount) {
  testing_support::TempDir dir;
  std::mt19937 gen(7);
  const std::size_t mib = 1 << 20;
  // Covers the empty file, a single byte, both sides of 1 MiB and a size with a partial last MiB.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, mib - 1, mib, mib + 1, 3 * mib + mib / 2}) {
    // Text that repeats across block edges, so that the dictionary matters, with random runs between.
    std::string data;
    while (data.size() < size) {
      data += "INSERT INTO tickets VALUES ('" + std::to_string(gen()) + "', 'cash', 1500);";
      if (gen() % 4 == 0) data.append(64, static_cast<char>('a' + gen() % 26));
    }
    data.resize(size);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // deflate_file reads it.
    std::ofstream(dir / "in", std::ios::binary) << data;
    for (unsigned threads : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
      auto r = backup::deflate_file(dir / "in", dir / "out", 6, threads);
      ASSERT_TRUE(r) << r.error().key;
      std::ifstream in(dir / "out", std::ios::binary);
      const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(r->size, size);
      EXPECT_EQ(r->compressed_size, packed.size());
      EXPECT_EQ(r->crc32, crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                                static_cast<uInt>(data.size())));
      EXPECT_EQ(inflate_raw(packed), data);
      // Tiny inputs are left out because Deflate's own overhead can outweigh the saving.
      if (size > mib) {
        EXPECT_LT(packed.size(), size / 2);
      }
    }
  }
  EXPECT_FALSE(backup::deflate_file(dir / "missing", dir / "out", 6));
  // The input still exists from the last round, so this failure comes from the missing output
  // folder.
  EXPECT_FALSE(backup::deflate_file(dir / "in", dir / "no-folder" / "out", 6));
}

}  // namespace
