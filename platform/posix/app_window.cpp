#include "platform/app_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd_watch.h"

namespace ferrow::platform {
namespace {

int signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto n = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

// SIGTERM and SIGINT close the window: a signal handler writes to a pipe that the loop
// watches, so the close handler runs on the loop thread like any other event.
struct AppWindow::Impl {
  std::function<void()> on_close;
  bool closed = false;
  std::unique_ptr<FdWatch> watch;
  struct sigaction old_term{}, old_int{};
};

AppWindow::AppWindow(const std::string& /*title*/, std::function<void()> on_close)
    : impl_(std::make_unique<Impl>()) {
  impl_->on_close = std::move(on_close);
  if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &impl_->old_term);
  sigaction(SIGINT, &action, &impl_->old_int);
  impl_->watch = std::make_unique<FdWatch>(signal_pipe[0], POLLIN, [impl = impl_.get()](short) {
    char buffer[16];
    while (read(signal_pipe[0], buffer, sizeof buffer) > 0) {
    }
    if (!impl->closed) {
      impl->closed = true;
      impl->on_close();
    }
  });
}

AppWindow::~AppWindow() {
  impl_->watch.reset();
  sigaction(SIGTERM, &impl_->old_term, nullptr);
  sigaction(SIGINT, &impl_->old_int, nullptr);
}

std::intptr_t AppWindow::Handle() const { return 0; }

}  // namespace ferrow::platform
