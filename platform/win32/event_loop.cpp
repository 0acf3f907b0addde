#include "platform/event_loop.h"

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>


namespace ferrow::platform {
namespace {

constexpr UINT kPostedMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;
constexpr wchar_t kClassName[] = L"FerrowEventLoop";

}  // namespace

// The loop is a message-only window of the thread: posted handlers arrive as a message,
// timers are its window timers, and the thread's message pump drives everything else
// (socket notifications and other windows of the thread included).
struct EventLoop::Impl {
  HWND hwnd = nullptr;
  std::mutex posted_mutex;
  std::deque<Handler> posted;
  UINT_PTR next_timer = 1;
  std::map<UINT_PTR, std::function<void()>> timers;
  bool quit_seen = false;
  int quit_code = 0;

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void RunPosted();
};

LRESULT CALLBACK EventLoop::Impl::WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (impl != nullptr) {
    switch (msg) {
      case kPostedMessage:
        impl->RunPosted();
        return 0;
      case kQuitMessage:
        PostQuitMessage(static_cast<int>(wparam));
        return 0;
      case WM_TIMER: {
        const auto it = impl->timers.find(static_cast<UINT_PTR>(wparam));
        if (it != impl->timers.end()) {
          auto on_tick = it->second;  // the handler may destroy its own timer
          on_tick();
        }
        return 0;
      }
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void EventLoop::Impl::RunPosted() {
  std::deque<Handler> batch;
  {
    std::lock_guard lock(posted_mutex);
    batch.swap(posted);
  }
  for (auto& handler : batch) handler();
}

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Impl::WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when the class exists already
  impl_->hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

EventLoop::~EventLoop() {
  if (impl_->hwnd != nullptr) DestroyWindow(impl_->hwnd);
}

EventLoop& EventLoop::Current() {
  static thread_local EventLoop* loop = new EventLoop();  // lives as long as the process
  return *loop;
}

void EventLoop::Post(Handler handler) {
  bool first = false;
  {
    std::lock_guard lock(impl_->posted_mutex);
    first = impl_->posted.empty();
    impl_->posted.push_back(std::move(handler));
  }
  if (first) PostMessageW(impl_->hwnd, kPostedMessage, 0, 0);
}

void EventLoop::ProcessPending() {
  MSG msg;
  bool ran_posted = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.hwnd == impl_->hwnd && msg.message == kPostedMessage) {
      // Handlers posted while this round dispatched wait for the next round, so that a
      // handler that posts itself again cannot keep the pump from returning.
      if (ran_posted) {
        PostMessageW(impl_->hwnd, kPostedMessage, 0, 0);
        return;
      }
      ran_posted = true;
    }
    if (msg.message == WM_QUIT) {
      // Remember it for the Run that owns the loop; a nested pump must not swallow it.
      impl_->quit_seen = true;
      impl_->quit_code = static_cast<int>(msg.wParam);
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

int EventLoop::Run() {
  MSG msg;
  while (!impl_->quit_seen) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      impl_->quit_code = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  impl_->quit_seen = false;
  return impl_->quit_code;
}

void EventLoop::Quit(int code) {
  PostMessageW(impl_->hwnd, kQuitMessage, static_cast<WPARAM>(code), 0);
}

struct Timer::Impl {
  UINT_PTR id;
  std::uint32_t interval_ms;
  bool enabled;
};

Timer::Timer(std::uint32_t interval_ms, std::function<void()> on_tick)
    : impl_(std::make_unique<Impl>()) {
  auto& loop = EventLoop::Current().impl();
  impl_->id = loop.next_timer++;
  impl_->interval_ms = interval_ms;
  impl_->enabled = true;
  loop.timers.emplace(impl_->id, std::move(on_tick));
  SetTimer(loop.hwnd, impl_->id, interval_ms, nullptr);
}

Timer::~Timer() {
  auto& loop = EventLoop::Current().impl();
  KillTimer(loop.hwnd, impl_->id);
  loop.timers.erase(impl_->id);
}

void Timer::SetEnabled(bool enabled) {
  auto& loop = EventLoop::Current().impl();
  if (enabled) {
    SetTimer(loop.hwnd, impl_->id, impl_->interval_ms, nullptr);  // restarts the interval
  } else {
    KillTimer(loop.hwnd, impl_->id);
    MSG dropped;
    while (PeekMessageW(&dropped, loop.hwnd, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD)) {
      if (dropped.wParam != impl_->id) DispatchMessageW(&dropped);
    }
  }
  impl_->enabled = enabled;
}

bool Timer::Enabled() const {
  return impl_->enabled;
}
std::uint32_t Timer::Interval() const {
  return impl_->interval_ms;
}

}  // namespace ferrow::platform
