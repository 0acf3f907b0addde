/*
 * Turns the local clock reading into a count of seconds, and sorts the time between two such
 * counts against an interval.
 */
#include "client/runtime/now_seconds.h"

#include <chrono>

#include "common/clock.h"

namespace ferrow::client {

std::int32_t NowSeconds() {
  const platform::LocalTime t = CurrentClock().LocalNow();
  using namespace std::chrono;
  const sys_days day = year{t.year} / month{static_cast<unsigned>(t.month)} /
                       std::chrono::day{static_cast<unsigned>(t.day)};
  // Example: 1970-01-02 08:00:00 gives 1 * 86400 + 8 * 3600 - 8 * 3600 = 86400.
  const std::int64_t seconds = day.time_since_epoch().count() * 86400LL + t.hour * 3600LL +
                               t.minute * 60LL + t.second - 8 * 3600LL;
  return static_cast<std::int32_t>(seconds);
}

IntervalState IntervalSince(std::int64_t since, std::int64_t now, std::int64_t interval) {
  const std::int64_t elapsed = now - since;
  // With since 1000 and interval 180: now 999 or 2081 is stepped, 1100 is running, and 1180
  // through 2080 is passed.
  if (elapsed < 0 || elapsed > interval + kClockStepSeconds) return IntervalState::kStepped;
  return elapsed >= interval ? IntervalState::kPassed : IntervalState::kRunning;
}

}  // namespace ferrow::client
