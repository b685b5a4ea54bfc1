// Flushing finished files to the disk before they are renamed into place, and the rename itself afterwards: for
// files written by a library that does not flush them (the zip writer).
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace platform {

// fsync of an existing regular file; the error's key is the system error text.
Status sync_file(const std::filesystem::path& file);

// fsync of a folder, so that a rename or a new entry in it lasts through a power cut. Some file systems refuse
// to flush folders: that is not reported.
void sync_folder(const std::filesystem::path& folder);

}  // namespace platform
