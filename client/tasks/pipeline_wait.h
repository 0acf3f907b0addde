// The waits of the sync pipeline: after a text to the main service, between the polls of a
// folder check or a folder deletion, between the passes of the watchdog. Each lets the
// program handle its events (timers, datagrams, finished transfers) while it lasts, in the
// order they come, like the rest of the program's waits.
#pragma once

#include <cstdint>
#include <functional>

namespace ferrow::client {

// Waits `ms` milliseconds while handling events (WaitWithEvents), or hands the wait to the
// test's wait when one is in place.
void PipelineWait(std::uint32_t ms);

// Tests only: every later PipelineWait calls `wait` with its length instead. The test's
// wait decides how the time passes; it handles the pending events
// (EventLoop::ProcessPending) as the real wait does, so that a stop or a report that came
// before the wait is still handled inside it. An empty function puts the real wait back.
void SetPipelineWaitForTesting(std::function<void(std::uint32_t ms)> wait);

}  // namespace ferrow::client
