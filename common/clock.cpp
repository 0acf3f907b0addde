/*
 * CurrentClock hands out the clock that SetClock stored in an atomic pointer, and falls back to a
 * SystemClock that reads platform::LocalNow while that pointer is null.
 */
#include "common/clock.h"

#include <atomic>

namespace ferrow {
namespace {

class SystemClock final : public Clock {
 public:
  platform::LocalTime LocalNow() const override { return platform::LocalNow(); }
};

const SystemClock system_clock;
std::atomic<const Clock*> current{nullptr};

}  // namespace

const Clock& CurrentClock() {
  const Clock* clock = current.load();
  return clock != nullptr ? *clock : system_clock;
}

void SetClock(const Clock* clock) { current.store(clock); }

}  // namespace ferrow
