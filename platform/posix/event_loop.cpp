/*
 * Runs a poll-based loop per thread. Post may be called from any thread: it queues a handler under
 * a mutex and wakes the loop through an eventfd. Each round builds a pollfd list from the watches,
 * waits no longer than the earliest enabled timer, then runs posted handlers, ready watches and
 * due timers, in that order. Watches and timers register by id in the calling thread's loop; their
 * maps have no lock, so only the posted queue may be touched from other threads.
 */
#include "platform/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/posix/fd_watch.h"

namespace ferrow::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct WatchEntry {
  int fd;
  short events;
  std::function<void(short)> on_ready;
};

struct TimerEntry {
  std::uint32_t interval_ms;
  bool enabled;
  Clock::time_point due;
  std::function<void()> on_tick;
};

}  // namespace

struct EventLoop::Impl {
  std::mutex posted_mutex;
  std::deque<Handler> posted;
  // Stays -1 when eventfd fails; poll then ignores that slot and wake-ups are lost.
  int wake_fd = -1;
  bool quit = false;
  int quit_code = 0;

  // One counter numbers both watches and timers, so ids never repeat within a loop.
  int next_id = 1;
  std::map<int, WatchEntry> watches;
  std::map<int, TimerEntry> timers;

  // One round: waits up to timeout_ms (-1: until something happens), then dispatches.
  void Dispatch(int timeout_ms);
  int TimeoutUntilNextTimer(int timeout_ms) const;
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
  impl_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

EventLoop::~EventLoop() {
  if (impl_->wake_fd >= 0) close(impl_->wake_fd);
}

EventLoop& EventLoop::Current() {
  // Each thread gets its own loop on first use; it is never deleted.
  static thread_local EventLoop* loop = new EventLoop();  // lives as long as the process
  return *loop;
}

void EventLoop::Post(Handler handler) {
  {
    std::lock_guard lock(impl_->posted_mutex);
    impl_->posted.push_back(std::move(handler));
  }
  const std::uint64_t one = 1;
  // The eventfd adds the values written, so many posts before a round wake it once.
  [[maybe_unused]] const auto n = write(impl_->wake_fd, &one, sizeof one);
}

void EventLoop::ProcessPending() { impl_->Dispatch(0); }

int EventLoop::Run() {
  // Quit works by posting, so a Quit requested before Run still ends this Run: the flag is cleared
  // here before the posted handler sets it.
  impl_->quit = false;
  while (!impl_->quit) impl_->Dispatch(-1);
  impl_->quit = false;
  return impl_->quit_code;
}

void EventLoop::Quit(int code) {
  Post([this, code] {
    impl_->quit = true;
    impl_->quit_code = code;
  });
}

int EventLoop::Impl::TimeoutUntilNextTimer(int timeout_ms) const {
  const auto now = Clock::now();
  for (const auto& [id, timer] : timers) {
    if (!timer.enabled) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now).count();
    // A timer due in 250 ms with timeout -1 gives 250; an overdue one gives 0.
    const int wait = left <= 0 ? 0 : static_cast<int>(left);
    if (timeout_ms < 0 || wait < timeout_ms) timeout_ms = wait;
  }
  return timeout_ms;
}

void EventLoop::Impl::Dispatch(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<int> ids;
  fds.push_back({wake_fd, POLLIN, 0});
  for (const auto& [id, watch] : watches) {
    if (watch.events == 0) continue;
    fds.push_back({watch.fd, watch.events, 0});
    ids.push_back(id);
  }
  {
    std::lock_guard lock(posted_mutex);
    // Queued handlers mean poll must not wait.
    if (!posted.empty()) timeout_ms = 0;
  }
  // The poll result is not checked: an interrupted poll just makes a round with nothing ready.
  poll(fds.data(), fds.size(), TimeoutUntilNextTimer(timeout_ms));

  if (fds[0].revents & POLLIN) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = read(wake_fd, &count, sizeof count);
  }

  // Posted handlers first, in order; those posted meanwhile wait for the next round.
  std::deque<Handler> batch;
  {
    std::lock_guard lock(posted_mutex);
    // Swapping under the lock lets handlers run unlocked and post again without deadlock.
    batch.swap(posted);
  }
  for (auto& handler : batch) handler();

  // Then descriptor readiness. A watch removed by an earlier handler gets nothing.
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    const auto it = watches.find(ids[i - 1]);
    // Skips watches whose id was erased, or whose descriptor no longer matches, since the pollfd
    // list was built.
    if (it == watches.end() || it->second.fd != fds[i].fd) continue;
    auto on_ready = it->second.on_ready;  // the handler may remove its own watch
    on_ready(fds[i].revents);
  }

  // Timers last, like WM_TIMER: each due timer ticks once and is re-armed before it runs.
  std::vector<int> timer_ids;
  // Ids are copied first because a tick may create or destroy timers; timers created during this
  // round are not checked until the next.
  for (const auto& [id, timer] : timers) timer_ids.push_back(id);
  for (const int id : timer_ids) {
    const auto it = timers.find(id);
    if (it == timers.end() || !it->second.enabled) continue;
    const auto now = Clock::now();
    if (it->second.due > now) continue;
    // Re-armed from now, not from the old due time: a 100 ms timer run 30 ms late next fires 100
    // ms after this tick, with no catch-up ticks.
    it->second.due = now + std::chrono::milliseconds(it->second.interval_ms);
    auto on_tick = it->second.on_tick;
    on_tick();
  }
}

// --- FdWatch ---

FdWatch::FdWatch(int fd, short events, std::function<void(short)> on_ready) : fd_(fd) {
  // Registers in the constructing thread's loop; the destructor looks up the current thread's
  // loop, so both must happen on the same thread.
  auto& impl = EventLoop::Current().impl();
  id_ = impl.next_id++;
  impl.watches.emplace(id_, WatchEntry{fd, events, std::move(on_ready)});
}

FdWatch::~FdWatch() { EventLoop::Current().impl().watches.erase(id_); }

void FdWatch::SetEvents(short events) {
  auto& watches = EventLoop::Current().impl().watches;
  if (const auto it = watches.find(id_); it != watches.end()) it->second.events = events;
}

// --- Timer ---

struct Timer::Impl {
  int id;
};

Timer::Timer(std::uint32_t interval_ms, std::function<void()> on_tick)
    : impl_(std::make_unique<Impl>()) {
  auto& loop = EventLoop::Current().impl();
  impl_->id = loop.next_id++;
  loop.timers.emplace(impl_->id,
                      TimerEntry{interval_ms, true,
                                 Clock::now() + std::chrono::milliseconds(interval_ms),
                                 std::move(on_tick)});
}

Timer::~Timer() { EventLoop::Current().impl().timers.erase(impl_->id); }

void Timer::SetEnabled(bool enabled) {
  // at() throws std::out_of_range when the id is not in this thread's loop.
  auto& timer = EventLoop::Current().impl().timers.at(impl_->id);
  if (enabled && !timer.enabled) {
    // Re-enabling starts a full interval from now instead of firing at once for the time spent
    // disabled.
    timer.due = Clock::now() + std::chrono::milliseconds(timer.interval_ms);
  }
  timer.enabled = enabled;
}

bool Timer::Enabled() const { return EventLoop::Current().impl().timers.at(impl_->id).enabled; }

std::uint32_t Timer::Interval() const {
  return EventLoop::Current().impl().timers.at(impl_->id).interval_ms;
}

}  // namespace ferrow::platform
