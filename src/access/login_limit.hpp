// The login limiter: counts failed sign-ins per key and locks a key for 900 s once five failures fall within
// 600 s. Two process-wide instances, each behind its own mutex: the cashier lockout (keys are cashier ids) and the
// member lockout (guest member logins on the portal; keys name the member and the device). Nothing is stored: a
// restart forgets every failure and lock. All times are readings of the monotonic clock that the caller takes once
// per request (`clocks::mono_now()`), so changing the computer's clock neither lifts nor extends a lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"

namespace login_limit {

using clocks::MonoTime;

inline constexpr std::chrono::seconds k_window{600};     // a failure counts while at most this old
inline constexpr std::size_t k_failures_to_lock = 5;     // the fifth failure within the window locks
inline constexpr std::chrono::seconds k_lock_length{900};  // counted from the failure that locks
inline constexpr std::size_t k_prune_above = 4096;       // member instance: prune before recording past this size

struct Entry {
  std::vector<MonoTime> failures;  // oldest first; never more than four once an operation has finished
  std::optional<MonoTime> locked_until;
};

// The map of one instance. Keys compare exactly, letter case included. Not synchronised: see Lockout.
class LoginLimiter {
 public:
  explicit LoginLimiter(bool prunes) : prunes_(prunes) {}
  bool prunes() const { return prunes_; }
  std::unordered_map<std::string, Entry>& entries() { return entries_; }
  const std::unordered_map<std::string, Entry>& entries() const { return entries_; }

 private:
  bool prunes_;
  std::unordered_map<std::string, Entry> entries_;
};

// Keeps the failures at most 600 s old at `now` (exactly 600 s still counts), in their order.
void drop_old_failures(std::vector<MonoTime>& failures, MonoTime now);
// True while the key's lock lasts (now < locked_until). Otherwise ends an expired lock, drops old failures and
// answers false. An unknown key answers false and is not added.
bool is_locked(LoginLimiter& limiter, std::string_view key, MonoTime now);
// Records one failure; true when this failure locked the key (four recent failures were already recorded). Does
// not look at an existing lock: callers ask is_locked first. A pruning instance prunes first once it holds more
// than 4096 keys.
bool record_failure(LoginLimiter& limiter, std::string_view key, MonoTime now);
// Forgets the key: its failures and any lock.
void reset(LoginLimiter& limiter, std::string_view key);
// Removes every key that is not locked at `now` and has no failure at most 600 s old.
void prune(LoginLimiter& limiter, MonoTime now);

// One instance behind its mutex. The mutex carries a poisoned mark, set when an operation fails by an exception
// while holding it and kept for the life of the process.
class Lockout {
 public:
  explicit Lockout(bool prunes) : limiter_(prunes) {}
  Lockout(const Lockout&) = delete;
  Lockout& operator=(const Lockout&) = delete;

  // Runs fn(LoginLimiter&) under the mutex and gives its result; nothing when the mutex is poisoned. An fn that
  // returns void gives true when it ran.
  template <class F>
  auto with(F&& fn) {
    using R = std::invoke_result_t<F&, LoginLimiter&>;
    using Out = std::conditional_t<std::is_void_v<R>, bool, R>;
    std::unique_lock lock(m_);
    if (poisoned_) return std::optional<Out>{};
    return std::optional<Out>(run_marking(fn));
  }

  // Runs fn under the mutex also when it is poisoned: the member-login task keeps using its limiter.
  template <class F>
  auto with_even_poisoned(F&& fn) {
    std::unique_lock lock(m_);
    return run_marking(fn);
  }

  bool poisoned() {
    std::unique_lock lock(m_);
    return poisoned_;
  }

  // Tests only: forget every key and clear the poisoned mark; or set the mark as a failed holder would.
  void reset_for_tests();
  void poison_for_tests();

 private:
  template <class F>
  auto run_marking(F& fn) {
    using R = std::invoke_result_t<F&, LoginLimiter&>;
    try {
      if constexpr (std::is_void_v<R>) {
        fn(limiter_);
        return true;
      } else {
        return fn(limiter_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  std::mutex m_;
  bool poisoned_ = false;
  LoginLimiter limiter_;
};

// CashierLockout: the desk's sign-in, keyed by the cashier id as sent; never prunes.
Lockout& cashier_lockout();
// MemberLockout: guest member logins on the portal; prunes past 4096 keys.
Lockout& member_lockout();

}  // namespace login_limit
