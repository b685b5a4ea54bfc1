// The zip records the archive writer builds, for the writer itself and its tests: an entry's local header and
// central directory record, both in large-file (ZIP64) form, and the end of the central directory. Nothing else
// uses them; readers go through libzip.
#pragma once

#include <cstdint>
#include <string>

#include "backup/deflate.hpp"

namespace backup::zip_layout {

// One entry as both of its headers describe it.
struct ZipEntry {
  std::string name;
  Deflated info;
  std::uint64_t offset = 0;  // of its local header
};

// The local header: Deflate, 1980-01-01 00:00:00, no data descriptor, both 32-bit sizes 0xFFFFFFFF and a ZIP64
// extra field with the sizes (uncompressed first), followed directly by the entry's data.
std::string local_header(const ZipEntry& e);
// The central directory record: the same, with the local header's offset in its 32-bit field while that fits
// (below 0xFFFFFFFF) and in the ZIP64 field after both sizes otherwise.
std::string central_record(const ZipEntry& e);
// The end of the central directory, preceded by the ZIP64 end record and its locator when the directory starts or
// is as large as 0xFFFFFFFF bytes or more; the 32-bit fields then say 0xFFFFFFFF.
std::string directory_end(std::uint16_t entries, std::uint64_t directory_offset, std::uint64_t directory_size);

}  // namespace backup::zip_layout
