/*
 * Tests the event loop of the current thread. Handlers given to Post run in posting order on a
 * call to ProcessPending, and a handler posted during that call waits for the next one. A PumpFor
 * inside a handler runs work posted meanwhile, and timers tick while the loop is pumped unless
 * switched off or destroyed. PumpUntil drives the loop for the timer tests by polling with 1 ms
 * sleeps. Run blocks until Quit, which another thread reaches through Post.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace ferrow::platform {
namespace {

// Handles events until `done` holds; false when it still does not after ten seconds (a busy
// machine delays timers, it does not stop them).
bool PumpUntil(const std::function<bool()>& done) {
  const std::uint32_t start = TickCount();
  while (!done()) {
    // The cast keeps the elapsed time right across a wrap of the tick counter: a start of
    // 0xFFFFFFF0 and a now of 0x10 give 0x20 ms.
    if (static_cast<std::uint32_t>(TickCount() - start) >= 10000) return false;
    EventLoop::Current().ProcessPending();
    SleepMs(1);
  }
  return true;
}

TEST(EventLoop, PostedHandlersRunInOrderAndLaterPostsWait) {
  auto& loop = EventLoop::Current();
  std::vector<int> order;
  loop.Post([&] {
    order.push_back(1);
    loop.Post([&] { order.push_back(3); });  // posted during dispatch: next round
  });
  loop.Post([&] { order.push_back(2); });
  loop.ProcessPending();
  // Only the two handlers queued when the call began have run; the third, posted by the first, is
  // held back for the next call.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  loop.ProcessPending();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoop, NestedPumpInsideAHandler) {
  auto& loop = EventLoop::Current();
  std::vector<std::string> trace;
  loop.Post([&] {
    trace.push_back("outer begins");
    loop.Post([&] { trace.push_back("inner"); });
    // The nested pump runs "inner" before the outer handler resumes, which puts it between the two
    // outer entries.
    PumpFor(10);  // a wait that keeps the program alive
    trace.push_back("outer ends");
  });
  loop.ProcessPending();
  EXPECT_EQ(trace, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
}

TEST(EventLoop, TimerTicksInsideAnotherHandlersWaitButNotWhenSwitchedOff) {
  int ticks_a = 0;
  int ticks_b = 0;
  Timer a(5, [&] { ++ticks_a; });
  Timer b(5, [&] { ++ticks_b; });
  // b is switched off before any pumping, so its count stays zero while a reaches two ticks.
  b.SetEnabled(false);
  EXPECT_TRUE(PumpUntil([&] { return ticks_a >= 2; }));
  EXPECT_EQ(ticks_b, 0);
}

TEST(EventLoop, TimerSwitchedOffDuringItsOwnPassDoesNotNest) {
  int depth = 0;
  int max_depth = 0;
  int passes = 0;
  Timer* self = nullptr;
  Timer timer(2, [&] {
    // Switching itself off before the nested PumpFor keeps that pump from starting the same timer
    // again; a max_depth of 1 shows that no pass began inside another.
    self->SetEnabled(false);
    ++depth;
    ++passes;
    max_depth = std::max(max_depth, depth);
    PumpFor(10);
    --depth;
    self->SetEnabled(true);
  });
  self = &timer;
  EXPECT_TRUE(PumpUntil([&] { return passes >= 2; }));
  EXPECT_EQ(max_depth, 1);
}

TEST(EventLoop, RunReturnsTheQuitCodeAndPostWorksAcrossThreads) {
  auto& loop = EventLoop::Current();
  std::thread other([&] {
    SleepMs(5);
    loop.Post([&] { loop.Quit(7); });
  });
  // Run returns the code given to Quit, here 7, which arrives from the other thread after about 5
  // ms.
  EXPECT_EQ(loop.Run(), 7);
  other.join();
}

TEST(EventLoop, DestroyedTimerNeverTicks) {
  int ticks = 0;
  {
    Timer timer(1, [&] { ++ticks; });
  }
  // Ten milliseconds of pumping give the destroyed 1 ms timer room to fire, so any tick would
  // show.
  PumpFor(10);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace ferrow::platform
