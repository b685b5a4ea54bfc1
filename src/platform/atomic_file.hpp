// Owner-only files that are replaced whole: readers and a crash at any moment see the old content or the new,
// never a part of either.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// Creates `dir` and any missing parents; `dir` itself, when created here, is owner-only (0700). An existing
// folder is left as it is. The error's key is the failing step's system error text.
Status ensure_private_dir(const std::filesystem::path& dir);

// Writes `data` to `temp` (created or truncated, mode 0600), flushes it to the disk, renames it over `target`
// and flushes the folder, so that `target` holds either its old content or all of `data`. `temp` must lie in the
// folder of `target`. The error's key is the failing step's system error text. A failed write removes `temp`; a
// failed rename may leave it, with `target` untouched.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temp, std::string_view data);

}  // namespace platform
