// Lets the program handle its pending events during a long loop over files or index entries
// (the fast check, the clean-up). Called after every item; it hands over to the event loop
// when a millisecond or more has passed since it last did, so timers and datagrams are
// served within about a millisecond while a loop of 50,000 files does not pay for 50,000
// empty polls.
#pragma once

#include <chrono>

#include "platform/event_loop.h"

namespace ferrow::client {

inline void YieldToEvents() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last{};
  const Clock::time_point now = Clock::now();
  if (now - last < std::chrono::milliseconds(1)) return;
  platform::EventLoop::Current().ProcessPending();
  last = Clock::now();
}

}  // namespace ferrow::client
