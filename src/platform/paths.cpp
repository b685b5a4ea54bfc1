// XDG folders for the application's data, state and machine-local settings.
#include "platform/paths.hpp"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

namespace platform {

namespace {
// Works out the per-user folders from environment variables and creates a folder that only its
// owner can enter. The data, state and config lookups share one rule: the XDG variable if it holds
// an absolute path, else a fixed folder under an absolute HOME, else none. They only build paths;
// creating the folder is left to make_private_dir.
std::optional<std::filesystem::path> xdg(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / fallback_under_home;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> data_dir(const std::string& identifier) {
  auto base = xdg("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> state_dir(const std::string& identifier) {
  auto base = xdg("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> config_dir(const std::string& identifier) {
  auto base = xdg("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> runtime_dir() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v != nullptr && v[0] == '/') return std::filesystem::path(v);
  return std::nullopt;
}

bool make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists is accepted as it is, with its mode unchanged.
  if (std::filesystem::is_directory(dir, ec)) return true;
  // Create parents first with the ordinary mode, then the folder itself owner-only.
  auto parent = dir.parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
  }
  // The mode is given at creation, so the folder is never open to others in between. If mkdir
  // fails because someone else created the folder since the check above, that still counts as
  // success.
  if (::mkdir(dir.c_str(), 0700) != 0 && !std::filesystem::is_directory(dir, ec)) return false;
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace platform
