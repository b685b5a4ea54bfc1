// The gateway installer on disk: the "gateway-installer" folder in the data folder, the file name made from the
// release version, the size and SHA-256 tests, the path confinement every installer command applies, and the
// elevated install of a verified copy. Error keys:
//   "gateway_installer_missing"  a path outside the folder, not a regular file, unreadable, or not a known installer
//   "gateway_download_corrupt"   size or SHA-256 differ from the release's
//   "gateway_install_cancelled"  the permission prompt was declined
//   "gateway_install_failed"     the installer did not start, failed, was refused or ran past its time
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "releases/state.hpp"

namespace releases {

inline constexpr std::string_view k_installer_folder = "gateway-installer";
inline constexpr std::chrono::seconds k_install_timeout{600};
inline constexpr std::string_view k_apt_get = "/usr/bin/apt-get";

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// Same length and equal when ASCII letters are compared without regard to case.
bool sha256_matches(std::string_view computed, std::string_view expected);

// The version reduced to ASCII letters and digits with single inner "-" and "."; "unknown" when nothing is left.
std::string safe_version(std::string_view version);
// "QuorbitexGateway-<safe version>-linux-x86_64.deb"
std::string installer_file_name(std::string_view version);
std::filesystem::path installer_folder(const std::filesystem::path& data_dir);
std::filesystem::path installer_path(const std::filesystem::path& data_dir, std::string_view version);

// Whether the file (links followed) has the expected size and digest. Never fails. Blocking.
bool file_matches(const std::filesystem::path& path, const ExpectedInstaller& expected);

// The whole content of the file once it passed the size and digest tests. Blocking.
Result<std::string> check_installer_file(const std::filesystem::path& path, const ExpectedInstaller& expected);

// The path unchanged when its parent is the installer folder (compared component by component) and it names a
// regular file that is not a symbolic link; else "gateway_installer_missing".
Result<std::filesystem::path> installer_path_check(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// The argument vector of the elevated install of `file` (an absolute path).
std::vector<std::string> install_argv(const std::vector<std::string>& elevate, const std::filesystem::path& file);

// Checks the installer again, writes the verified bytes to a private copy, checks the copy through its own
// descriptor, and runs the package manager on it through the elevation runner; the copy is removed afterwards.
// Success for exit code 0. Blocking, up to the install time-out.
Status run_installer_blocking(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                              const ExpectedInstaller& expected, const std::vector<std::string>& elevate,
                              std::chrono::milliseconds timeout);

}  // namespace releases
