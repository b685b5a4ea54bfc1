// Saving a whole file where the user chose: the content goes to a temporary file beside the target, is flushed to
// the disk and only then renamed over the target. A failure at any step removes the temporary file and leaves an
// existing target exactly as it was; nobody ever sees a partly written target.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// Writes `data` to `target` as described above. `mode`: the new file's permission bits; none keeps those of an
// existing target, or gives a new one the usual bits for the user's files (0666 less the umask). The error is
// the failing step's system text.
Status save_file(const std::filesystem::path& target, std::string_view data, std::optional<unsigned> mode = std::nullopt);

}  // namespace platform
