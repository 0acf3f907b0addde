// The local clock that NowText and NowSeconds read. Tests replace it to move time at will.
#pragma once

#include "platform/clock.h"

namespace ferrow {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual platform::LocalTime LocalNow() const = 0;
};

// The clock in force: the system's, unless a test set another.
const Clock& CurrentClock();

// Sets the clock in force; null restores the system's. The clock must outlive its use.
void SetClock(const Clock* clock);

}  // namespace ferrow
