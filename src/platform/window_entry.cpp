// The window module's entry point (built into liblumivane_window.so only).
#include "platform/gtk_host.hpp"

extern "C" __attribute__((visibility("default"))) platform::WindowHost* lumivane_open_window(
    const platform::WindowSetup* setup, const std::optional<std::filesystem::path>* data_dir, std::string* error) {
  auto host = platform::GtkHost::create(*setup, *data_dir);
  if (!host) {
    *error = host.error().key;
    return nullptr;
  }
  return host->release();
}
