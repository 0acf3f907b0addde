/*
 * Keeps one hidden top-level window of the process that turns a WM_CLOSE sent to it, or a
 * WM_ENDSESSION that says the session really ends, into a single call of the owner's on_close
 * callback. The constructor registers the class, creates the window and only then stores its Impl
 * in the window's user data, which is how WndProc finds it. The destructor unlinks the Impl before
 * destroying the window.
 */
#include "platform/app_window.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {
constexpr wchar_t kClassName[] = L"FerrowAppWindow";
}

// A top-level window that is never shown (so another program can find it and send it
// WM_CLOSE), with no taskbar entry (tool window style).
struct AppWindow::Impl {
  HWND hwnd = nullptr;
  std::function<void()> on_close;
  bool closed = false;

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Messages that come before the constructor stores the pointer (WM_CREATE and the like) find
    // null here and get default handling.
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (impl != nullptr && (msg == WM_CLOSE || (msg == WM_ENDSESSION && wparam))) {
      if (!impl->closed) {
        impl->closed = true;
        impl->on_close();
      }
      // Returning 0 keeps DefWindowProcW from destroying the window on WM_CLOSE, and the closed
      // flag makes a second close or end of session do nothing.
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
};

AppWindow::AppWindow(const std::string& title, std::function<void()> on_close)
    : impl_(std::make_unique<Impl>()) {
  impl_->on_close = std::move(on_close);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Impl::WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  impl_->hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, Wide(title).c_str(), WS_OVERLAPPED, 0,
                                0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

AppWindow::~AppWindow() {
  if (impl_->hwnd != nullptr) {
    // Cleared first, so that messages sent while DestroyWindow runs no longer call on_close.
    SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(impl_->hwnd);
  }
}

std::intptr_t AppWindow::Handle() const {
  return reinterpret_cast<std::intptr_t>(impl_->hwnd);
}

}  // namespace ferrow::platform
