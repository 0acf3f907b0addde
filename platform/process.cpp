#include "platform/process.h"

#include <utility>

namespace ferrow::platform {

// Moving and destroying a process object is the same on both sides; Release is each side's.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Release();
    process_handle_ = std::exchange(other.process_handle_, 0);
    thread_handle_ = std::exchange(other.thread_handle_, 0);
    process_id_ = std::exchange(other.process_id_, 0);
    thread_id_ = std::exchange(other.thread_id_, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  Release();
}

}  // namespace ferrow::platform
