// Installer file names, file tests, path confinement and the elevated install.
#include "releases/installer.hpp"

#include <fstream>

#include <openssl/evp.h>

#include "platform/elevate.hpp"

namespace releases {

namespace {

// Turns a release version into an installer path, tests files against the expected size and
// digest, and installs a checked copy with elevated rights. The version passes through
// safe_version into the file name and then the path, while installer_path_check confines a path
// handed in by a caller to that same folder. check_installer_file returns the very bytes it
// hashed, so run_installer_blocking can copy them without opening the source again. Nothing is
// kept between calls.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High half first, so the byte 0x0A gives "0a"; each byte always yields two digits.
    out.push_back(k_hex[digest[i] >> 4]);
    out.push_back(k_hex[digest[i] & 15]);
  }
  return out;
}

bool sha256_matches(std::string_view computed, std::string_view expected) {
  // Must come first: the loop indexes both texts by the length of `computed`.
  if (computed.size() != expected.size()) return false;
  for (std::size_t i = 0; i < computed.size(); ++i) {
    if (lower(computed[i]) != lower(expected[i])) return false;
  }
  return true;
}

// Characters outside the set are dropped, not replaced, and a separator is kept only after a
// letter or digit: "1.2/../3" becomes "1.2.3". No slash can survive, so the result is always a
// single path component. Different versions can share a name: "1.2+3" and "1.23" both give "1.23".
std::string safe_version(std::string_view version) {
  std::string out;
  for (char c : version) {
    if (is_alnum(c)) {
      out.push_back(c);
    } else if ((c == '-' || c == '.') && !out.empty() && is_alnum(out.back())) {
      out.push_back(c);
    }
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '.')) out.pop_back();
  if (out.empty()) out = "unknown";
  return out;
}

std::string installer_file_name(std::string_view version) {
  return "QuorbitexGateway-" + safe_version(version) + "-linux-x86_64.deb";
}

std::filesystem::path installer_folder(const std::filesystem::path& data_dir) {
  return data_dir / std::string(k_installer_folder);
}

std::filesystem::path installer_path(const std::filesystem::path& data_dir, std::string_view version) {
  return installer_folder(data_dir) / installer_file_name(version);
}

bool file_matches(const std::filesystem::path& path, const ExpectedInstaller& expected) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The cheap size test spares reading and hashing a file that cannot match.
  if (ec || size != expected.file_size_bytes) return false;
  auto content = check_installer_file(path, expected);
  return content.has_value();
}

Result<std::string> check_installer_file(const std::filesystem::path& path, const ExpectedInstaller& expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("gateway_installer_missing");
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // tellg reports failure as -1, which has to be caught before the cast to unsigned.
  if (!in || end < 0) return fail("gateway_installer_missing");
  const auto size = static_cast<std::uint64_t>(end);
  // The fixed ceiling of 512 MiB bounds the allocation below even if the expected size is larger.
  if (size > 536870912 || size != expected.file_size_bytes) return fail("gateway_download_corrupt");
  in.seekg(0, std::ios::beg);
  if (!in) return fail("gateway_installer_missing");
  // One byte more than expected: a file that grew since it was measured is caught here.
  std::string content(static_cast<std::size_t>(size) + 1, '\0');
  // Asking for one byte too many normally ends in end-of-file with the fail bit set, so only bad()
  // counts as an error. With 100 bytes expected, a count of 100 is right, 101 means the file grew
  // and 99 that it shrank.
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) return fail("gateway_installer_missing");
  const auto got = static_cast<std::uint64_t>(in.gcount());
  if (got != size) return fail("gateway_download_corrupt");
  // The spare byte has to go before hashing, or the digest would cover it too.
  content.resize(static_cast<std::size_t>(size));
  if (!sha256_matches(sha256_hex(content), expected.sha256)) return fail("gateway_download_corrupt");
  return content;
}

Result<std::filesystem::path> installer_path_check(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& path) {
  if (!path.has_parent_path() || !path.has_filename()) return fail("gateway_installer_missing");
  // Nothing is normalised: a file in a subfolder, or a path with ".." before its last component,
  // has another parent and is refused.
  if (path.parent_path() != installer_folder(data_dir)) return fail("gateway_installer_missing");
  // Not followed: a link in the installer folder could point anywhere.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  // Also refuses folder/.. , whose parent compares equal but which is a directory.
  if (ec || !std::filesystem::is_regular_file(status)) return fail("gateway_installer_missing");
  return path;
}

std::vector<std::string> install_argv(const std::vector<std::string>& elevate, const std::filesystem::path& file) {
  std::vector<std::string> argv = elevate;
  argv.emplace_back(k_apt_get);
  argv.emplace_back("install");
  argv.emplace_back("-y");
  argv.emplace_back("--");  // the path can never be read as an option
  argv.push_back(file.string());
  return argv;
}

Status run_installer_blocking(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                              const ExpectedInstaller& expected, const std::vector<std::string>& elevate,
                              std::chrono::milliseconds timeout) {
  // Linux has no share-deny open: the checked bytes themselves go to a copy that only this user can reach, and
  // the verified bytes are released before the installer starts.
  auto staged = [&]() -> Result<platform::PrivateCopy> {
    auto content = check_installer_file(path, expected);
    if (!content) return content.error();
    auto made = platform::PrivateCopy::make(data_dir, path.filename().string(), *content);
    if (!made) return fail("gateway_install_failed");
    return made;
  };
  Result<platform::PrivateCopy> copy = staged();
  if (!copy) return copy.error();
  // Tests what actually reached the disk, so a bad write or a later change stops the install.
  if (!sha256_matches(copy->reread_sha256(), expected.sha256)) return fail("gateway_download_corrupt");

  platform::RunOptions options;
  options.timeout = timeout;
  options.kill_on_timeout = false;  // an installer past its time is left to finish
  // `copy` has to stay alive across this call, because the installer reads its file. After a
  // time-out the installer may still be running although the caller gets a failure.
  auto run = platform::run_and_wait(install_argv(elevate, copy->file()), options);
  if (!run || run->kind != platform::ProgramExit::Kind::exited) return fail("gateway_install_failed");
  // pkexec: 126 the prompt was dismissed, 127 not authorised.
  if (run->code == 126) return fail("gateway_install_cancelled");
  // Code 127 lands here with the package manager's own failures.
  if (run->code != 0) return fail("gateway_install_failed");
  return {};
}

}  // namespace releases
