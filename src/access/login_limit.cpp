// The login limiter's operations and its two process-wide instances.
#include "access/login_limit.hpp"

#include <algorithm>

namespace login_limit {

namespace {

// A failure counts while its age at `now` is at most 600 s; a reading later than `now` has age zero.
bool counts(MonoTime failure, MonoTime now) { return now <= failure || now - failure <= k_window; }

bool has_recent_failure(const Entry& e, MonoTime now) {
  return std::any_of(e.failures.begin(), e.failures.end(), [now](MonoTime f) { return counts(f, now); });
}

}  // namespace

void drop_old_failures(std::vector<MonoTime>& failures, MonoTime now) {
  failures.erase(std::remove_if(failures.begin(), failures.end(), [now](MonoTime f) { return !counts(f, now); }),
                 failures.end());
}

bool is_locked(LoginLimiter& limiter, std::string_view key, MonoTime now) {
  auto& map = limiter.entries();
  if (map.empty()) return false;
  auto it = map.find(std::string(key));
  if (it == map.end()) return false;
  Entry& e = it->second;
  // The comparison is strict: a key locked at second 0 stays locked until second 900, and a call
  // at exactly 900 falls through to the clean-up below.
  if (e.locked_until && now < *e.locked_until) return true;
  // The entry stays in the map even when this leaves it empty; erasing is left to reset and prune.
  e.locked_until.reset();
  drop_old_failures(e.failures, now);
  return false;
}

bool record_failure(LoginLimiter& limiter, std::string_view key, MonoTime now) {
  auto& map = limiter.entries();
  // Pruning must come before the lookup below, because it may erase this very key and would leave
  // the reference e dangling.
  if (limiter.prunes() && map.size() > k_prune_above) prune(limiter, now);
  Entry& e = map[std::string(key)];
  drop_old_failures(e.failures, now);
  // Counts the present failure before it is stored. Failures at seconds 0, 100, 200 and 300 plus
  // one at 400 make five and lock until 1300; with the last at 601 instead, the first has aged out
  // and 3 + 1 does not lock.
  const bool locks = e.failures.size() + 1 >= k_failures_to_lock;
  if (locks) {
    // Starts the count from zero, so one failure after the lock ends does not lock the key again
    // at once.
    e.failures.clear();
    e.locked_until = now + k_lock_length;
    return true;
  }
  e.failures.push_back(now);
  return false;
}

void reset(LoginLimiter& limiter, std::string_view key) { limiter.entries().erase(std::string(key)); }

void prune(LoginLimiter& limiter, MonoTime now) {
  auto& map = limiter.entries();
  for (auto it = map.begin(); it != map.end();) {
    const Entry& e = it->second;
    const bool locked = e.locked_until && *e.locked_until > now;
    if (!locked && !has_recent_failure(e, now)) {
      // erase returns the next valid iterator; advancing the erased one would be undefined.
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

void Lockout::reset_for_tests() {
  std::unique_lock lock(m_);
  poisoned_ = false;
  limiter_.entries().clear();
}

void Lockout::poison_for_tests() {
  std::unique_lock lock(m_);
  poisoned_ = true;
}

Lockout& cashier_lockout() {
  static Lockout instance(false);
  return instance;
}

Lockout& member_lockout() {
  static Lockout instance(true);
  return instance;
}

}  // namespace login_limit
