// Starting the installed program again in place of this one, after an update: the arguments this process was
// started with, and the replacement of the process image with no descriptor of this run left open in the new one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

// The installed program, as the application's package puts it.
inline constexpr const char* k_installed_program = "/usr/bin/lumivane";

// The arguments after the program's name; the process entry sets them once, before any other thread starts.
void remember_arguments(int argc, char** argv);

// `program` followed by the remembered arguments less "--autostart": the new run shows its window.
std::vector<std::string> relaunch_argv(const std::filesystem::path& program);

// Marks every descriptor above standard error close-on-exec and replaces the process image with argv[0] (an
// absolute path) and its arguments. Returns only when that failed, with the system's text. Any thread.
Status exec_program(const std::vector<std::string>& argv);

}  // namespace platform
