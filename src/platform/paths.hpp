// The application's folders on Linux, from the XDG variables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; none when neither is known.
std::optional<std::filesystem::path> data_dir(const std::string& identifier);
// $XDG_STATE_HOME/<identifier>, else ~/.local/state/<identifier>; none when neither is known.
std::optional<std::filesystem::path> state_dir(const std::string& identifier);
// $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>; none when neither is known. Settings of this machine
// only (the printers a print went to, for one), never part of a backup.
std::optional<std::filesystem::path> config_dir(const std::string& identifier);
// $XDG_RUNTIME_DIR, when set.
std::optional<std::filesystem::path> runtime_dir();
// Creates the folder and its parents, mode 0700 for those it creates; true when it exists afterwards.
bool make_private_dir(const std::filesystem::path& dir);

}  // namespace platform
