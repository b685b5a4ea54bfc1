// The host name from the system.
#include "platform/host_name.hpp"

#include <unistd.h>

#include <climits>

#include "base/utf8.hpp"

namespace platform {

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return utf8::lossy(buf);
}

}  // namespace platform
