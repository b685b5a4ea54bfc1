// The gateway installer download: a 100 MB installer from the fake release host on loopback, read under its size
// limit with the announced length reserved, hashed with SHA-256 and written to disk, as gateway_download_installer
// does; beside it a bare libcurl GET into a growing buffer. Prints time, throughput and the peak resident memory
// added by each (VmHWM, reset before each step).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <curl/curl.h>

#include "fakes/fake_release_host.hpp"
#include "platform/save_file.hpp"
#include "releases/installer.hpp"
#include "releases/release_http.hpp"

namespace {

constexpr std::size_t k_size = 100 * 1000 * 1000;

double mb(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Peak resident memory (kB) since the last reset.
long vm_hwm_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
long vm_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
void reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

int main() {
  fakes::FakeReleaseHost host;
  if (!host.start()) {
    std::fprintf(stderr, "the fake release host did not start\n");
    return 1;
  }
  {
    std::string bytes(k_size, '\0');
    for (std::size_t i = 0; i < k_size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    host.put("/files/gateway.deb", std::move(bytes));
  }
  const std::string url = host.origin() + "/files/gateway.deb";
  releases::HttpSettings settings;
  settings.ca_pem = host.ca_pem();
  std::printf("installer: %.0f MB from %s\n", mb(k_size), host.origin().c_str());

  // Bare libcurl GET into a growing buffer: the transport's own cost.
  {
    std::string body;
    reset_peak();
    const long base = vm_rss_kb();
    const double t = seconds([&] {
      CURL* c = curl_easy_init();
      curl_blob ca{const_cast<char*>(host.ca_pem().data()), host.ca_pem().size(), CURL_BLOB_COPY};
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
      curl_easy_perform(c);
      curl_easy_cleanup(c);
    });
    std::printf("bare curl GET      %7.3f s  %8.1f MB/s  peak +%6.1f MB (%.2fx)\n", t, mb(body.size()) / t,
                (vm_hwm_kb() - base) / 1000.0, (vm_hwm_kb() - base) * 1000.0 / static_cast<double>(k_size));
  }

  // The installer download as the command does it: limited GET, SHA-256, write.
  reset_peak();
  const long base = vm_rss_kb();
  releases::LimitedGet got;
  const double t_get = seconds([&] {
    got = releases::http_get_limited(settings, url, k_size, releases::StatusRule::not_error, true);
  });
  if (got.outcome != releases::LimitedGet::Outcome::ok || got.body.size() != k_size) {
    std::fprintf(stderr, "download failed\n");
    return 1;
  }
  std::string digest;
  const double t_hash = seconds([&] { digest = releases::sha256_hex(got.body); });
  const auto target = std::filesystem::temp_directory_path() / "release_bench_installer.deb";
  const double t_write = seconds([&] { (void)platform::save_file(target, got.body); });
  const long peak = vm_hwm_kb() - base;
  std::filesystem::remove(target);

  std::printf("limited GET        %7.3f s  %8.1f MB/s\n", t_get, mb(k_size) / t_get);
  std::printf("SHA-256            %7.3f s  %8.1f MB/s  (goal >= 300 MB/s)\n", t_hash, mb(k_size) / t_hash);
  std::printf("write + fsync      %7.3f s  %8.1f MB/s\n", t_write, mb(k_size) / t_write);
  std::printf("download peak      +%.1f MB = %.2fx the installer (goal about 1x)\n", peak / 1000.0,
              peak * 1000.0 / static_cast<double>(k_size));
  return 0;
}
