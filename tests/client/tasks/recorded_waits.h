// The pipeline's waits, recorded instead of spent: while one of these lives, every wait of
// the pipeline is noted and returns at once after handling the pending events, as the real
// wait would have handled them. A test asserts the waits the client asked for, and acts at
// the exact moment of a wait instead of racing it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "client/tasks/pipeline_wait.h"
#include "platform/event_loop.h"

namespace ferrow::testing {

class RecordedWaits {
 public:
  // The polls of a folder deletion wait 1 ms each; how many depends on the deletion's
  // speed, so they are counted apart from the other waits.
  static constexpr std::uint32_t kPollMs = 1;

  RecordedWaits() {
    client::SetPipelineWaitForTesting([this](std::uint32_t ms) {
      if (ms == kPollMs) {
        ++polls;
      } else {
        waits.push_back(ms);
      }
      if (on_wait) on_wait(ms);
      platform::EventLoop::Current().ProcessPending();
    });
  }
  ~RecordedWaits() { client::SetPipelineWaitForTesting(nullptr); }
  RecordedWaits(const RecordedWaits&) = delete;
  RecordedWaits& operator=(const RecordedWaits&) = delete;

  // Every wait asked for but the deletion polls, in milliseconds, in order.
  std::vector<std::uint32_t> waits;
  int polls = 0;
  // Runs at every wait (its length given), after it was noted and before the pending
  // events are handled.
  std::function<void(std::uint32_t ms)> on_wait;
};

}  // namespace ferrow::testing
