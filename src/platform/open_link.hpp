// Handing a link or a folder to the desktop: `xdg-open` started with an argument vector (never through a shell),
// not waited for. A thread of its own reaps each child so none is left as a zombie.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

// Starts argv[0] (looked up on PATH) with the arguments as given and returns once it runs. The error is the
// system's text when it cannot be started ("No such file or directory"). Its exit status is not looked at.
Status spawn_detached(const std::vector<std::string>& argv);

// `xdg-open URL`: the browser or mail program for a link. Any thread.
Status open_in_browser(const std::string& url);
// `xdg-open FOLDER` for the folder that holds `file`: the file manager shows where it is. Any thread.
Status reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace platform
