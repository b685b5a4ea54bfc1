// Reading the machine id from the files systemd and D-Bus keep.
#include "platform/machine_id.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

// Finds the machine id as trimmed text by trying files in order until one holds something other
// than white space. machine_id chooses the files and machine_id_from walks them, with read_trimmed
// handling one at a time. In test builds an override kept behind a mutex comes before any file.
constexpr std::string_view k_blanks = " \t\n\r\f\v";
constexpr std::streamsize k_max_len = 4096;  // a machine id is 32 hexadecimal digits; anything longer is not one

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(k_max_len), '\0');
  // A file shorter than the buffer sets the eof and fail bits here, which is the normal case; only
  // the bad bit counts as a read error, and gcount gives the real length.
  in.read(text.data(), k_max_len);
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  const auto first = text.find_first_not_of(k_blanks);
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(k_blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> machine_id_from(std::span<const std::filesystem::path> candidates) {
  for (const auto& path : candidates) {
    if (auto id = read_trimmed(path)) return id;
  }
  return std::nullopt;
}

#ifdef LUMIVANE_TEST_HOOKS
namespace {
std::mutex g_override_m;
std::optional<std::string> g_override;
}  // namespace

void override_machine_id_for_tests(std::optional<std::string> id) {
  std::lock_guard lock(g_override_m);
  g_override = std::move(id);
}
#endif

std::optional<std::string> machine_id() {
#ifdef LUMIVANE_TEST_HOOKS
  {
    std::lock_guard lock(g_override_m);
    if (g_override) return g_override;
  }
  if (const char* file = std::getenv("LUMIVANE_MACHINE_ID_FILE"); file != nullptr && *file != '\0') {
    // The named file is the sole candidate: if it is missing or blank the answer is none, without
    // falling back to the system's files.
    const std::array<std::filesystem::path, 1> stand_in{file};
    return machine_id_from(stand_in);
  }
#endif
  static const std::array<std::filesystem::path, 2> k_files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
  return machine_id_from(k_files);
}

}  // namespace platform
