// The thread's event loop: what the hidden window and its message pump are on Windows.
//
// Every handler of the programs runs on the one thread that owns the loop. Three kinds of
// events reach it: handlers posted with Post (also from other threads), platform
// notifications (socket readiness, finished HTTP transfers, ...), and ticks of Timers.
//
// Re-entrancy contract (the programs rely on it, like a Windows message pump):
//  - ProcessPending may be called from inside any handler. It dispatches what is pending at
//    that moment and returns without blocking; handlers it runs may call it again.
//  - Posted handlers are moved out of the queue before any of them runs, so a handler posted
//    during dispatch waits for the next round. Handlers run in the order they were posted.
//  - A Timer ticks at most once per round and is re-armed before its handler runs, so a
//    nested ProcessPending inside the handler may tick the same timer again once its
//    interval has passed; a handler that must not nest switches its timer off first.
//  - An object whose notification is pending and that is destroyed before the notification
//    is dispatched never receives it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ferrow::platform {

class EventLoop {
 public:
  using Handler = std::function<void()>;

  // The loop of the calling thread, created on first use.
  static EventLoop& Current();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Queues a handler for the owning thread. Thread-safe; wakes a waiting Run.
  void Post(Handler handler);

  // Dispatches every event pending now, once; never blocks (the DoEvents of the programs).
  void ProcessPending();

  // Waits for events and dispatches them until Quit is called. Returns the Quit code.
  int Run();

  // Makes the innermost Run return after the current handler. Thread-safe.
  void Quit(int code = 0);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  EventLoop();
  std::unique_ptr<Impl> impl_;
};

// A periodic timer of the current thread's loop, like a window timer. Created switched on.
class Timer {
 public:
  Timer(std::uint32_t interval_ms, std::function<void()> on_tick);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  // Switching on (re)starts the interval from now; switching off drops a pending tick.
  void SetEnabled(bool enabled);
  bool Enabled() const;
  std::uint32_t Interval() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Handles pending events, then sleeps 1 ms, until `ms` milliseconds have passed on the tick
// count (unsigned difference, so a wrap of the count does not prolong the wait).
void PumpFor(std::uint32_t ms);

}  // namespace ferrow::platform
