// A clock that stands still until the test moves it; installed for the test's lifetime.
#pragma once

#include "common/clock.h"

namespace ferrow::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(platform::LocalTime start = {2026, 12, 13, 10, 0, 0}) : now_(start) {
    SetClock(this);
  }
  ~ManualClock() override { SetClock(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  platform::LocalTime LocalNow() const override { return now_; }
  void Set(platform::LocalTime t) { now_ = t; }
  // Moves the clock by whole seconds within the day (tests stay within one day).
  void Advance(int seconds) {
    int total = now_.hour * 3600 + now_.minute * 60 + now_.second + seconds;
    now_.hour = total / 3600;
    now_.minute = total / 60 % 60;
    now_.second = total % 60;
  }

 private:
  platform::LocalTime now_;
};

}  // namespace ferrow::testing
