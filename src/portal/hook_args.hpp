// The argument of the portal's test hooks that move the program's clock and then wait for a task to catch up.
#pragma once

#include <cstdint>

#include "base/json.hpp"

namespace portal {

// The optional {"secs": n}: 0 when absent, an error for a negative or non-integer value.
inline Result<std::int64_t> hook_secs(const Json& body) {
  if (!body.is_object() || !body.contains("secs")) return std::int64_t{0};
  auto v = json::read_i64(body["secs"]);
  if (!v) return v.error();
  if (*v < 0) return fail("secs must not be negative");
  return *v;
}

}  // namespace portal
