// Semantic Versioning 2.0.0: parsing (major.minor.patch without leading zeros, optional pre-release and build
// metadata, nothing else) and the two orders the update checks use. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace releases {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  static std::optional<SemVer> parse(std::string_view text);
};

// Precedence: build metadata ignored. <0, 0, >0.
int compare_precedence(const SemVer& a, const SemVer& b);
// Precedence, then build metadata when all else is equal (none lower than any; numeric identifiers by value, at
// equal value more leading zeros higher, lower than alphanumeric; alphanumeric in ASCII order; shorter lower).
int compare_with_build(const SemVer& a, const SemVer& b);

// Whether `running` is below `min_version` (leading lower-case "v"s stripped from the minimum); false when either
// is not a full version.
bool below_minimum(std::string_view running, std::string_view min_version);

}  // namespace releases
