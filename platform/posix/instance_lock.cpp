/*
 * Grants single-instance ownership by taking a non-blocking exclusive flock on the lock file. The
 * lock lasts as long as the descriptor, which the destructor closes.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/fs.h"

namespace ferrow::platform {

std::unique_ptr<InstanceLock> InstanceLock::TryAcquire(const std::string& /*name*/,
                                                       const std::string& lock_file) {
  const int fd = open(NativePath(lock_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // A second holder makes flock fail at once instead of waiting, and the caller gets null.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
  close(static_cast<int>(handle_));
}

}  // namespace ferrow::platform
