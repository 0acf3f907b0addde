// The program's hidden main window: it is never shown and has no taskbar entry. Its one job
// here is to be closed: on Windows by WM_CLOSE (or the end of the session), on Linux by
// SIGTERM or SIGINT. Closing runs the owner's handler on the loop thread, once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ferrow::platform {

class AppWindow {
 public:
  // `title` names the window (the Windows caption); `on_close` runs when it is closed.
  AppWindow(const std::string& title, std::function<void()> on_close);
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow();

  // The native window handle as a number (0 on Linux).
  std::intptr_t Handle() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrow::platform
