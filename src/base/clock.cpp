// The shifted clocks.
#include "base/clock.hpp"

#include <atomic>

namespace clocks {

namespace {
std::atomic<std::int64_t> g_offset_secs{0};
// The wall clock's own correction on top of the shared offset, set by pin_wall; may be negative.
std::atomic<std::int64_t> g_wall_pin_secs{0};

std::int64_t system_secs() {
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
// A cap far beyond any test's needs keeps the sums below from overflowing.
constexpr std::int64_t k_max_offset_secs = 100LL * 366 * 24 * 3600;
}  // namespace

MonoTime mono_now() { return std::chrono::steady_clock::now() + std::chrono::seconds(g_offset_secs.load()); }

std::int64_t wall_now_secs() {
  const std::int64_t shifted = system_secs() + g_offset_secs.load() + g_wall_pin_secs.load();
  return shifted < 0 ? 0 : shifted;
}

void pin_wall(std::int64_t secs) {
  // A hundred years either way of the system clock is far beyond any test and keeps the sums from overflowing.
  const std::int64_t base = system_secs() + g_offset_secs.load();
  const std::int64_t limit = 100LL * 366 * 24 * 3600;
  std::int64_t pin = secs - base;
  if (pin > limit) pin = limit;
  if (pin < -limit) pin = -limit;
  g_wall_pin_secs = pin;
}

void shift(std::int64_t secs) {
  if (secs <= 0) return;
  std::int64_t cur = g_offset_secs.load();
  std::int64_t next = 0;
  do {
    next = secs > k_max_offset_secs - cur ? k_max_offset_secs : cur + secs;
  } while (!g_offset_secs.compare_exchange_weak(cur, next));
}

std::int64_t offset_secs() { return g_offset_secs.load(); }

}  // namespace clocks
