#pragma once

#include <cstdint>

namespace ferrow::client {

// Whole seconds from 1970-01-01 08:00:00 to the present local date and time, the local clock
// read as if it ran in UTC+8. Only differences of two readings are used.
std::int32_t NowSeconds();

// How far the wall clock has moved beyond an interval's end before the move counts as the
// clock being set rather than time passing. The main loop reads the clock about once a
// second, and its longest pass (the waits of a sync step) stays far below this; the
// watchdog's 180 s passes stay far below it too when a test moves a faked clock forward.
inline constexpr std::int64_t kClockStepSeconds = 900;

enum class IntervalState {
  kRunning,  // less than the interval has passed since its start
  kPassed,   // the interval has passed
  kStepped,  // the clock was set: back before the start, or forward more than
             // kClockStepSeconds beyond the interval's end. How much time has passed
             // cannot be told; the caller counts anew from `now`.
};

// The one rule for "has the interval passed since `since`", both readings of NowSeconds.
// The wall clock is set back at the end of daylight saving time or by hand, so `now` may
// lie before `since`: a plain difference would then keep the interval running for as long
// as the clock went back.
IntervalState IntervalSince(std::int64_t since, std::int64_t now, std::int64_t interval);

}  // namespace ferrow::client
