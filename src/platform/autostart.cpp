// The XDG autostart entry: written through save_file, read back line by line.
#include "platform/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "platform/save_file.hpp"

namespace platform {

namespace {

// Turns starting at login on and off by writing, reading and deleting one desktop entry.
// for_this_program fixes the entry's place, from XDG_CONFIG_HOME or else HOME/.config, and the
// program, from procfs; a variable that does not begin with a slash is passed over. enable builds
// the text through entry_text, which gets its Exec value from desktop_exec, and hands it to
// save_file. No on/off flag is kept in memory, so enabled reads the file at each call and sees
// edits made by others.
std::optional<std::filesystem::path> config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> self_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

// A string value of a desktop entry: backslashes, and the characters that would end or break the line.
std::string entry_string(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Works in three passes whose order matters: quote the path, double its percent signs, then escape
// the whole as a string value. `argument` is appended as it stands, so it must need no quoting
// itself.
Result<std::string> desktop_exec(const std::filesystem::path& program, std::string_view argument) {
  const std::string path = program.string();
  // entry_string passes line breaks through, so one in the path would start a new line of the
  // entry.
  if (path.find_first_of("\n\r") != std::string::npos) return fail("the program path holds a line break");
  // An argument with a reserved character is put in double quotes, and inside them ", `, $ and \ get a
  // backslash. "%" starts a field code, so a literal one is doubled. Then the value is escaped as a string value.
  static constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (path.find_first_of(reserved) != std::string::npos) {
    quoted = "\"";
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  } else {
    quoted = path;
  }
  std::string exec;
  for (char c : quoted) {
    if (c == '%') {
      exec += "%%";
    } else {
      exec += c;
    }
  }
  exec += " ";
  exec += argument;
  // The backslashes added by quoting are escaped again here: /opt/a$b is quoted as "/opt/a\$b" and
  // ends as "/opt/a\\$b".
  return entry_string(exec);
}

Autostart::Autostart(std::filesystem::path entry, std::filesystem::path program, std::string name)
    : entry_(std::move(entry)), program_(std::move(program)), name_(std::move(name)) {}

std::optional<Autostart> Autostart::for_this_program(std::string_view identifier, std::string name) {
  auto config = config_home();
  if (!config) return std::nullopt;
  auto program = self_exe();
  if (!program) return std::nullopt;
  return Autostart(*config / "autostart" / (std::string(identifier) + ".desktop"), *program, std::move(name));
}

Result<std::string> Autostart::entry_text() const {
  auto exec = desktop_exec(program_, "--autostart");
  if (!exec) return exec.error();
  std::string name;
  // A line break in the name would let its rest be read as another key.
  for (char c : name_) name += (c == '\n' || c == '\r') ? ' ' : c;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + entry_string(name) + "\n"
         "Exec=" + *exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> Autostart::enabled() const {
  std::error_code ec;
  auto status = std::filesystem::status(entry_, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return false;
    return fail(ec.message());
  }
  if (!std::filesystem::is_regular_file(status)) return false;
  std::ifstream in(entry_);
  if (!in) return fail(std::strerror(EACCES));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  // getline stops alike at the end and on a read error; without this check a half-read entry would
  // count as switched on.
  if (in.bad()) return fail(std::strerror(EIO));
  return true;
}

Status Autostart::enable() const {
  // Built first, so that a path that cannot be expressed fails before a folder is made.
  auto text = entry_text();
  if (!text) return text.error();
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  if (ec) return fail(ec.message());
  return save_file(entry_, *text, 0644u);
}

Status Autostart::disable() const {
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
  return {};
}

}  // namespace platform
