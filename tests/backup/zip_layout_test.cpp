// The zip records of the archive writer past 4 GiB: the central record's offset moves into its ZIP64 field and the
// directory's end gains its ZIP64 record and locator exactly when a 32-bit field can no longer hold the value, and
// outside readers (Python's zipfile, Info-ZIP's zipinfo) take a sparse archive of such offsets and sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "backup/archive_internal.hpp"
#include "backup/deflate.hpp"
#include "backup_support.hpp"

namespace {

using namespace backup_support;
namespace zip_layout = backup::zip_layout;

constexpr std::uint64_t k_gib = std::uint64_t{1} << 30;

zip_layout::ZipEntry far_entry(std::string name, std::uint64_t size, std::uint64_t compressed, std::uint64_t offset) {
  zip_layout::ZipEntry e;
  e.name = std::move(name);
  e.info.size = size;
  e.info.compressed_size = compressed;
  e.info.crc32 = 0x12345678u;
  e.offset = offset;
  return e;
}

TEST(ZipLayout, TheLocalHeaderCarriesBothLargeSizesInItsZip64Field) {
  const zip_layout::ZipEntry e = far_entry("wifi.sqlite", 6 * k_gib + 7, 5 * k_gib + 3, 9 * k_gib);
  const std::string h = zip_layout::local_header(e);
  ASSERT_EQ(h.size(), 30u + 11u + 20u);
  EXPECT_EQ(le_field(h, 0, 4), 0x04034b50u);
  EXPECT_EQ(le_field(h, 4, 2), 45u);
  EXPECT_EQ(le_field(h, 14, 4), 0x12345678u);
  EXPECT_EQ(le_field(h, 18, 4), 0xffffffffu);
  EXPECT_EQ(le_field(h, 22, 4), 0xffffffffu);
  EXPECT_EQ(le_field(h, 26, 2), 11u);
  EXPECT_EQ(le_field(h, 28, 2), 20u);
  EXPECT_EQ(h.substr(30, 11), "wifi.sqlite");
  EXPECT_EQ(le_field(h, 41, 2), 1u);
  EXPECT_EQ(le_field(h, 43, 2), 16u);
  EXPECT_EQ(le_field(h, 45, 8), 6 * k_gib + 7);  // uncompressed first
  EXPECT_EQ(le_field(h, 53, 8), 5 * k_gib + 3);
}

TEST(ZipLayout, TheCentralRecordMovesTheOffsetIntoItsZip64FieldOnlyWhenItNoLongerFits) {
  struct Case {
    std::uint64_t offset;
    bool far;
  };
  for (const Case c : {Case{0, false}, Case{0xfffffffeu, false}, Case{0xffffffffu, true}, Case{0x100000000u, true},
                       Case{9 * k_gib + 5, true}}) {
    SCOPED_TRACE(c.offset);
    const zip_layout::ZipEntry e = far_entry("wifi.sqlite", 6 * k_gib + 7, 5 * k_gib + 3, c.offset);
    const std::string h = zip_layout::central_record(e);
    const std::size_t extra_len = c.far ? 28 : 20;
    ASSERT_EQ(h.size(), 46u + 11u + extra_len);
    EXPECT_EQ(le_field(h, 0, 4), 0x02014b50u);
    EXPECT_EQ(le_field(h, 6, 2), 45u);
    EXPECT_EQ(le_field(h, 20, 4), 0xffffffffu);
    EXPECT_EQ(le_field(h, 24, 4), 0xffffffffu);
    EXPECT_EQ(le_field(h, 30, 2), extra_len);
    EXPECT_EQ(le_field(h, 34, 2), 0u);  // disk
    EXPECT_EQ(le_field(h, 42, 4), c.far ? 0xffffffffu : c.offset);
    EXPECT_EQ(h.substr(46, 11), "wifi.sqlite");
    const std::size_t x = 57;
    EXPECT_EQ(le_field(h, x, 2), 1u);
    EXPECT_EQ(le_field(h, x + 2, 2), extra_len - 4);
    // The ZIP64 field holds what the 32-bit fields gave up, in the format's order: sizes, then the offset.
    EXPECT_EQ(le_field(h, x + 4, 8), 6 * k_gib + 7);
    EXPECT_EQ(le_field(h, x + 12, 8), 5 * k_gib + 3);
    if (c.far) {
      EXPECT_EQ(le_field(h, x + 20, 8), c.offset);
    }
  }
}

TEST(ZipLayout, TheDirectoryEndGainsItsZip64RecordAndLocatorExactlyWhenAFieldOverflows) {
  struct Case {
    std::uint64_t offset;
    std::uint64_t size;
    bool far;
  };
  for (const Case c : {Case{1000, 200, false}, Case{0xfffffffeu, 200, false}, Case{0xffffffffu, 200, true},
                       Case{11 * k_gib, 200, true}, Case{1000, 0xffffffffu, true}}) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.size));
    const std::string h = zip_layout::directory_end(2, c.offset, c.size);
    std::size_t at = 0;
    if (c.far) {
      ASSERT_EQ(h.size(), 56u + 20u + 22u);
      EXPECT_EQ(le_field(h, 0, 4), 0x06064b50u);
      EXPECT_EQ(le_field(h, 4, 8), 44u);
      EXPECT_EQ(le_field(h, 14, 2), 45u);
      EXPECT_EQ(le_field(h, 16, 4), 0u);
      EXPECT_EQ(le_field(h, 20, 4), 0u);
      EXPECT_EQ(le_field(h, 24, 8), 2u);
      EXPECT_EQ(le_field(h, 32, 8), 2u);
      EXPECT_EQ(le_field(h, 40, 8), c.size);
      EXPECT_EQ(le_field(h, 48, 8), c.offset);
      // The locator points at the ZIP64 record, which follows the directory at once.
      EXPECT_EQ(le_field(h, 56, 4), 0x07064b50u);
      EXPECT_EQ(le_field(h, 60, 4), 0u);
      EXPECT_EQ(le_field(h, 64, 8), c.offset + c.size);
      EXPECT_EQ(le_field(h, 72, 4), 1u);
      at = 76;
    } else {
      ASSERT_EQ(h.size(), 22u);
    }
    EXPECT_EQ(le_field(h, at, 4), 0x06054b50u);
    EXPECT_EQ(le_field(h, at + 8, 2), 2u);
    EXPECT_EQ(le_field(h, at + 10, 2), 2u);
    EXPECT_EQ(le_field(h, at + 12, 4), c.far ? 0xffffffffu : c.size);
    EXPECT_EQ(le_field(h, at + 16, 4), c.far ? 0xffffffffu : c.offset);
    EXPECT_EQ(le_field(h, at + 20, 2), 0u);
  }
}

// An archive of the writer's records whose offsets and sizes lie past 4 GiB: a database entry at the start, 6 GiB
// large and 5 GiB compressed, whose data is a hole of the sparse file (the file takes a few KiB of disk), then a
// real manifest entry whose local header therefore lies past 5 GiB, then the central directory and its end.
struct SparseArchive {
  std::string manifest_text = "{\n  \"format\": 1\n}";
  zip_layout::ZipEntry database = far_entry("wifi.sqlite", 6 * k_gib + 12345, 5 * k_gib + 678, 0);
  zip_layout::ZipEntry manifest;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;

  void write(const fs::path& file) {
    auto packed = backup::deflate_text(manifest_text, 6);
    ASSERT_TRUE(packed);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string local = zip_layout::local_header(database);
    out << local;
    manifest.name = "manifest.json";
    manifest.info = packed->info;
    manifest.offset = local.size() + database.info.compressed_size;
    out.seekp(static_cast<std::streamoff>(manifest.offset));
    const std::string manifest_local = zip_layout::local_header(manifest);
    out << manifest_local << packed->bytes;
    directory_offset = manifest.offset + manifest_local.size() + packed->bytes.size();
    const std::string directory = zip_layout::central_record(database) + zip_layout::central_record(manifest);
    directory_size = directory.size();
    out << directory << zip_layout::directory_end(2, directory_offset, directory.size());
    ASSERT_TRUE(out.good());
  }
};

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

TEST(ZipLayout, PythonsZipfileReadsTheRecordsOfASparseArchivePast4GiB) {
  testing_support::TempDir dir;
  const fs::path file = dir / "far.qxgm";
  SparseArchive a;
  ASSERT_NO_FATAL_FAILURE(a.write(file));
  ASSERT_GT(a.manifest.offset, 5 * k_gib);

  // Every field of both central records as the reader parsed them; the manifest read from past 5 GiB, which
  // checks its local header, its name and its CRC; the database entry opened, which checks its local header.
  const fs::path script = dir / "read.py";
  std::ofstream(script) << R"py(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, i.compress_type, i.file_size, i.compress_size, i.header_offset, '%08x' % i.CRC,
              i.date_time, i.create_system, i.extract_version)
    print(z.read('manifest.json').decode())
    with z.open('wifi.sqlite') as f:
        print('opened', f.name)
)py";
  const auto [out, ok] = run_command("python3 '" + script.string() + "' '" + file.string() + "' 2>&1");
  ASSERT_TRUE(ok) << out;
  const std::string expected =
      "wifi.sqlite 8 " + std::to_string(a.database.info.size) + " " + std::to_string(a.database.info.compressed_size) +
      " 0 12345678 (1980, 1, 1, 0, 0, 0) 3 45\n" + "manifest.json 8 " + std::to_string(a.manifest_text.size()) + " " +
      std::to_string(a.manifest.info.compressed_size) + " " + std::to_string(a.manifest.offset) + " " +
      hex32(a.manifest.info.crc32) + " (1980, 1, 1, 0, 0, 0) 3 45\n" + a.manifest_text + "\nopened wifi.sqlite\n";
  EXPECT_EQ(out, expected);
}

TEST(ZipLayout, ZipinfoFindsTheDirectoryThroughTheZip64EndRecordsOfASparseArchive) {
  testing_support::TempDir dir;
  const fs::path file = dir / "far.qxgm";
  SparseArchive a;
  ASSERT_NO_FATAL_FAILURE(a.write(file));
  const auto [info, ok] = run_command("zipinfo -v '" + file.string() + "' 2>&1");
  ASSERT_TRUE(ok) << info;
  // The 32-bit end record says only 0xFFFFFFFF: the reader follows the locator to the ZIP64 end record, finds it
  // where the directory ends, and takes the directory's place and size from it.
  const std::string end_at = std::to_string(a.directory_offset + a.directory_size);
  for (const std::string& line : std::vector<std::string>{
           "Actual end-cent-dir record offset:    " + end_at + " (",
           "Expected end-cent-dir record offset:  " + end_at + " (",
           "central directory contains 2 entries.",
           "The central directory is " + std::to_string(a.directory_size) + " (",
           "is " + std::to_string(a.directory_offset) + " (",
           "  wifi.sqlite\n\n  offset of local header from start of archive:   0\n",
           "compressed size:                                " + std::to_string(a.database.info.compressed_size) + " bytes",
           "uncompressed size:                              " + std::to_string(a.database.info.size) + " bytes",
           "  manifest.json\n\n  offset of local header from start of archive:   " + std::to_string(a.manifest.offset) + "\n",
           "32-bit CRC value (hex):                         " + hex32(a.manifest.info.crc32),
       }) {
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  }
  for (const char* complaint : {"warning", "error", "preceding", "missing"}) {
    EXPECT_EQ(info.find(complaint), std::string::npos) << complaint << "\n" << info;
  }
}

}  // namespace
