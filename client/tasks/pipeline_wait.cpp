#include "client/tasks/pipeline_wait.h"

#include <utility>

#include "common/app_helpers.h"

namespace ferrow::client {
namespace {

std::function<void(std::uint32_t)>& TestWait() {
  static std::function<void(std::uint32_t)> wait;
  return wait;
}

}  // namespace

void PipelineWait(std::uint32_t ms) {
  if (const auto& wait = TestWait()) {
    // A copy: the test's wait may put another in place while it runs.
    const std::function<void(std::uint32_t)> current = wait;
    current(ms);
    return;
  }
  WaitWithEvents(ms);
}

void SetPipelineWaitForTesting(std::function<void(std::uint32_t ms)> wait) {
  TestWait() = std::move(wait);
}

}  // namespace ferrow::client
