// Starting with the desktop session: an XDG autostart entry, `$XDG_CONFIG_HOME/autostart/<identifier>.desktop`
// (default `~/.config/autostart/...`), whose Exec is the program's absolute path followed by " --autostart".
// The entry is the whole state: present (and not hidden by the user) means switched on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace platform {

class Autostart {
 public:
  // `entry`: where the .desktop file lives; `program`: the absolute path that Exec starts; `name`: the entry's
  // Name, as session settings list it.
  Autostart(std::filesystem::path entry, std::filesystem::path program, std::string name);

  // The entry for this program: the XDG config folder, /proc/self/exe. None when no config folder is known.
  static std::optional<Autostart> for_this_program(std::string_view identifier, std::string name);

  // Whether the entry exists and is not switched off in it (Hidden=true or X-GNOME-Autostart-enabled=false). A
  // missing entry is false; a file that cannot be read is an error.
  Result<bool> enabled() const;
  // Writes the entry whole (temporary file, flush, rename), creating the autostart folder.
  Status enable() const;
  // Removes the entry; a missing entry is success.
  Status disable() const;

  const std::filesystem::path& entry() const { return entry_; }
  // The entry's text.
  Result<std::string> entry_text() const;

 private:
  std::filesystem::path entry_;
  std::filesystem::path program_;
  std::string name_;
};

// The Exec value for `program` followed by `argument`, quoted and escaped as the Desktop Entry format wants it;
// an error for a path the format cannot hold (a line break in it).
Result<std::string> desktop_exec(const std::filesystem::path& program, std::string_view argument);

}  // namespace platform
