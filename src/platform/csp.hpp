// The content-security policy that goes with a served file: the compiled policy, plus a script-src that admits
// the file's own script hashes (for "/index.html"). The window's scheme and the headless host send the same.
#pragma once

#include <string>
#include <vector>

namespace platform {

inline std::string page_csp(const std::string& base, const std::vector<std::string>& hashes) {
  std::string csp = base;
  if (hashes.empty()) return csp;
  csp += "; script-src 'self'";
  for (const auto& h : hashes) csp += " " + h;
  return csp;
}

}  // namespace platform
