/*
 * Runs the calling thread's event loop in one-millisecond rounds for a fixed time, so handlers
 * keep firing while the caller waits.
 */
#include "platform/event_loop.h"

#include "platform/clock.h"

namespace ferrow::platform {

void PumpFor(std::uint32_t ms) {
  const std::uint32_t start = TickCount();
  auto& loop = EventLoop::Current();
  while (static_cast<std::uint32_t>(TickCount() - start) < ms) {
    loop.ProcessPending();
    SleepMs(1);
  }
}

}  // namespace ferrow::platform
