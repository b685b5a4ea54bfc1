// The program's clocks: the monotonic clock for lockouts and time-outs and the wall clock for stored times, both
// behind one process-wide offset so that tests (the `clock` test hook) can move time forward without sleeping.
// The namespace is `clocks` because the C library already owns the global name `clock`.
#pragma once

#include <chrono>
#include <cstdint>

namespace clocks {

using MonoTime = std::chrono::steady_clock::time_point;

// The monotonic clock plus the offset. Never goes backwards: the offset only grows. Any thread.
MonoTime mono_now();
// Unix seconds of the wall clock plus the offset; 0 when the clock reads before 1970. Any thread.
std::int64_t wall_now_secs();
// Moves both clocks forward by `secs`; a value of 0 or less changes nothing, and the total offset stops at about
// a hundred years. Any thread.
void shift(std::int64_t secs);
// The offset so far, in seconds.
std::int64_t offset_secs();
// Makes the wall clock read `secs` (Unix seconds) now and run on from there; the monotonic clock is untouched.
// For tests that need a given calendar day (the `clock` test hook); any thread.
void pin_wall(std::int64_t secs);

}  // namespace clocks
