// Loading the window module beside the program.
#include "platform/window_module.hpp"

#include <dlfcn.h>

namespace platform {

// Finds the running program's real path, loads the window module from the same folder and calls
// its C entry point to make the host. A failure at any step comes back as an error text, and the
// working directory plays no part in the search.
Result<std::unique_ptr<WindowHost>> open_window(const WindowSetup& setup,
                                                const std::optional<std::filesystem::path>& data_dir) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program's folder: " + ec.message());
  const auto module = self.parent_path() / "liblumivane_window.so";
  // Never unloaded: the window's code runs until the process ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail("cannot load the window module: " + std::string(why ? why : module.string()));
  }
  using Open = decltype(&lumivane_open_window);
  auto open = reinterpret_cast<Open>(::dlsym(handle, "lumivane_open_window"));
  if (open == nullptr) return fail("the window module has no entry point");
  std::string error;
  WindowHost* host = open(&setup, &data_dir, &error);
  if (host == nullptr) return fail(error);
  // The entry point released its own pointer, so this one becomes the host's sole owner.
  return std::unique_ptr<WindowHost>(host);
}

}  // namespace platform
