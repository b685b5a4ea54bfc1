// The login limiter with times given by the test: windows, lock length, reset, pruning and the poisoned mutex.
#include <gtest/gtest.h>

#include <stdexcept>

#include "access/cashiers.hpp"
#include "access/login_limit.hpp"

namespace {

using namespace std::chrono_literals;
using login_limit::LoginLimiter;
using login_limit::MonoTime;

// Drives the login limiter with hand-made monotonic times, so the 600 s window and the 900 s lock
// pass without sleeping. A table of steps follows one key through failures, questions and resets;
// later tests look into entries() to see what each call leaves behind. The last tests work on the
// shared cashier and member instances, whose state outlives a single test, so they call
// reset_for_tests() before use and clear a lock or poisoned state at their end. t0 lies 10 h above
// the clock's zero, so a time 600 s before it is still positive.
const MonoTime t0 = MonoTime{} + 10h;

enum class Op { fail, check, reset };

struct Step {
  Op op;
  std::chrono::nanoseconds at;  // after t0
  bool expect;                  // record_failure: locked by it; is_locked: locked; reset: unused
};

// The steps of a case run in order on one limiter and one key, so what a step expects depends on
// all the steps above it.
struct LimitCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(LoginLimiter, FollowsTheWindowAndTheLockLength) {
  // The two limits end on opposite sides. A failure still counts at an age of exactly 600 s, but a
  // lock no longer holds at exactly 900 s: set at 40 s, it is there at 940 s less 1 ns and gone at
  // 940 s. In the 601 s case the failure at 0 s has dropped out, leaving 100, 200, 300 and 601, so
  // the one at 602 s is the fifth and locks.
  const std::vector<LimitCase> cases = {
      {"four failures leave the key free, the fifth locks it for 900 s",
       {{Op::fail, 0s, false}, {Op::fail, 10s, false}, {Op::fail, 20s, false}, {Op::fail, 30s, false},
        {Op::check, 31s, false}, {Op::fail, 40s, true}, {Op::check, 40s, true}, {Op::check, 939s, true},
        {Op::check, 940s - 1ns, true}, {Op::check, 940s, false}}},
      {"a failure exactly 600 s old still counts",
       {{Op::fail, 0s, false}, {Op::fail, 1s, false}, {Op::fail, 2s, false}, {Op::fail, 3s, false},
        {Op::fail, 600s, true}}},
      {"a failure 600 s and 1 ns old does not",
       {{Op::fail, 0s, false}, {Op::fail, 1s, false}, {Op::fail, 2s, false}, {Op::fail, 3s, false},
        {Op::fail, 600s + 1ns, false}, {Op::check, 600s + 1ns, false}}},
      {"failures at 0, 100, 200, 300 and 601 s leave four and no lock",
       {{Op::fail, 0s, false}, {Op::fail, 100s, false}, {Op::fail, 200s, false}, {Op::fail, 300s, false},
        {Op::fail, 601s, false}, {Op::fail, 602s, true}}},
      {"a reset after three failures starts the count again",
       {{Op::fail, 0s, false}, {Op::fail, 1s, false}, {Op::fail, 2s, false}, {Op::reset, 3s, false},
        {Op::fail, 4s, false}, {Op::fail, 5s, false}, {Op::fail, 6s, false}, {Op::fail, 7s, false},
        {Op::fail, 8s, true}}},
      {"a reset lifts a lock",
       {{Op::fail, 0s, false}, {Op::fail, 0s, false}, {Op::fail, 0s, false}, {Op::fail, 0s, false},
        {Op::fail, 0s, true}, {Op::reset, 1s, false}, {Op::check, 2s, false}}},
      {"after a lock runs out five new failures are needed",
       {{Op::fail, 0s, false}, {Op::fail, 0s, false}, {Op::fail, 0s, false}, {Op::fail, 0s, false},
        {Op::fail, 0s, true}, {Op::check, 900s, false}, {Op::fail, 901s, false}, {Op::fail, 902s, false},
        {Op::fail, 903s, false}, {Op::fail, 904s, false}, {Op::fail, 905s, true}}},
      {"a failure recorded with a reading earlier than the last one still counts",
       {{Op::fail, 50s, false}, {Op::fail, 50s, false}, {Op::fail, 50s, false}, {Op::fail, 50s, false},
        {Op::fail, 40s, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh limiter for each case keeps failures from leaking into the next one.
    LoginLimiter l(false);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      switch (s.op) {
        case Op::fail:
          // True is expected only from the failure that sets the lock, not from the four before
          // it.
          EXPECT_EQ(login_limit::record_failure(l, "c1", t0 + s.at), s.expect);
          break;
        case Op::check:
          EXPECT_EQ(login_limit::is_locked(l, "c1", t0 + s.at), s.expect);
          break;
        case Op::reset:
          login_limit::reset(l, "c1");
          break;
      }
    }
  }
}

TEST(LoginLimiter, KeysAreSeparateAndCompareWithLetterCase) {
  LoginLimiter l(false);
  // Four failures leave "abc" one short of a lock. If letter case were ignored, the "ABC" failure
  // on the next line would be the fifth and return true.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(login_limit::record_failure(l, "abc", t0));
  EXPECT_FALSE(login_limit::record_failure(l, "ABC", t0));
  EXPECT_FALSE(login_limit::is_locked(l, "ABC", t0));
  EXPECT_TRUE(login_limit::record_failure(l, "abc", t0));
  EXPECT_FALSE(login_limit::is_locked(l, "ABC", t0));
}

TEST(LoginLimiter, AskingAboutAnUnknownKeyAddsNothingAndAnExpiredLockIsCleared) {
  LoginLimiter l(false);
  EXPECT_FALSE(login_limit::is_locked(l, "never", t0));
  // Checked before any failure is recorded, so an entry here could only come from the question
  // above.
  EXPECT_TRUE(l.entries().empty());

  for (int i = 0; i < 5; ++i) login_limit::record_failure(l, "c1", t0);
  ASSERT_TRUE(l.entries().at("c1").locked_until.has_value());
  // Setting the lock empties the failure list. That is why five new failures are needed once the
  // lock has run out.
  EXPECT_TRUE(l.entries().at("c1").failures.empty());
  // This call must come before the next check: is_locked itself clears locked_until when it finds
  // the lock expired, while the entry stays in the map.
  EXPECT_FALSE(login_limit::is_locked(l, "c1", t0 + 900s));
  EXPECT_FALSE(l.entries().at("c1").locked_until.has_value());
}

TEST(LoginLimiter, TheMemberInstancePrunesIdleKeysPastItsLimitAndTheCashierInstanceNever) {
  for (bool prunes : {true, false}) {
    SCOPED_TRACE(prunes ? "member" : "cashier");
    LoginLimiter l(prunes);
    for (int i = 0; i < 4095; ++i) login_limit::record_failure(l, "idle" + std::to_string(i), t0);
    login_limit::record_failure(l, "recent", t0 + 650s);
    for (int i = 0; i < 5; ++i) login_limit::record_failure(l, "locked", t0);
    // 4095 idle keys, "recent" and "locked" make 4097. The count also shows that the set-up pruned
    // nothing, though the idle failures were already 650 s old when "recent" was recorded.
    ASSERT_EQ(l.entries().size(), 4097u);

    // At 1000 s the failure of "recent" is 350 s old and those of the idle keys are 1000 s old, so
    // only "recent" and the key added here remain when pruning is on.
    login_limit::record_failure(l, "new", t0 + 1000s);
    if (prunes) {
      // Idle: no failure within 600 s and no lock at 1000 s. The lock set at 0 s lasts until 900 s, so it goes too.
      EXPECT_EQ(l.entries().size(), 2u);
      EXPECT_TRUE(l.entries().count("recent"));
      EXPECT_TRUE(l.entries().count("new"));
    } else {
      EXPECT_EQ(l.entries().size(), 4098u);
    }
  }
}

TEST(LoginLimiter, PruningKeepsKeysThatAreLockedOrRecent) {
  LoginLimiter l(true);
  // Locked at 500 s, this key stays locked until 1400 s. Its failure list is empty by then, so the
  // lock alone keeps it.
  for (int i = 0; i < 5; ++i) login_limit::record_failure(l, "locked", t0 + 500s);
  login_limit::record_failure(l, "recent", t0 + 100s);
  login_limit::record_failure(l, "old", t0);
  // Called directly, prune works on a map of three keys too. At 700 s "recent" is exactly 600 s
  // old and stays, while "old" is 700 s old and goes.
  login_limit::prune(l, t0 + 700s);
  EXPECT_TRUE(l.entries().count("locked"));
  EXPECT_TRUE(l.entries().count("recent"));
  EXPECT_FALSE(l.entries().count("old"));
}

TEST(Lockout, AFailureWhileHoldingTheMutexMakesTheCashierLockoutUnavailableForGood) {
  auto& lockout = login_limit::cashier_lockout();
  lockout.reset_for_tests();
  auto ok = cashiers::with_lockout([](LoginLimiter& l) { return login_limit::is_locked(l, "c1", t0); });
  ASSERT_TRUE(ok);
  EXPECT_FALSE(*ok);

  // The exception reaches the caller and leaves the instance poisoned. The return type is written
  // out because a lambda that only throws would deduce void.
  EXPECT_THROW(lockout.with([](LoginLimiter&) -> bool { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(lockout.poisoned());
  auto refused = cashiers::with_lockout([](LoginLimiter& l) { login_limit::reset(l, "c1"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "cashier.lockout_unavailable");
  // The member-login task keeps going on a poisoned limiter.
  EXPECT_TRUE(lockout.with_even_poisoned([](LoginLimiter& l) { return !login_limit::record_failure(l, "k", t0); }));
  lockout.reset_for_tests();
}

TEST(Lockout, TheTwoInstancesShareNothing) {
  login_limit::cashier_lockout().reset_for_tests();
  login_limit::member_lockout().reset_for_tests();
  for (int i = 0; i < 5; ++i) {
    login_limit::cashier_lockout().with([](LoginLimiter& l) { return login_limit::record_failure(l, "k", t0); });
  }
  // with() wraps the answer in an optional, so optional(false) means the limiter answered "not
  // locked", which differs from no answer.
  EXPECT_EQ(login_limit::member_lockout().with([](LoginLimiter& l) { return login_limit::is_locked(l, "k", t0); }),
            std::optional<bool>(false));
  EXPECT_EQ(login_limit::cashier_lockout().with([](LoginLimiter& l) { return login_limit::is_locked(l, "k", t0); }),
            std::optional<bool>(true));
  login_limit::cashier_lockout().reset_for_tests();
}

}  // namespace
