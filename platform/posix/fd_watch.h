// Readiness of a file descriptor, delivered by the thread's event loop (Linux side only).
// This is what the Windows side gets from window messages: the socket layer and the HTTP
// client watch their descriptors with it.
#pragma once

#include <functional>

namespace ferrow::platform {

class FdWatch {
 public:
  // Calls on_ready(revents) on the loop thread in every round in which poll() reports one of
  // `events` (POLLIN, POLLOUT, ...) or an error for `fd`. The descriptor stays the caller's.
  FdWatch(int fd, short events, std::function<void(short revents)> on_ready);
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  ~FdWatch();

  // Changes the events watched; 0 pauses the watch.
  void SetEvents(short events);
  int Fd() const { return fd_; }

 private:
  int id_;
  int fd_;
};

}  // namespace ferrow::platform
