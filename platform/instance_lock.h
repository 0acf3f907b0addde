// The single-instance check of a program: a system-wide lock held while the object lives.
// Windows: a named mutex "Global\<name>". Linux: an exclusive lock (flock) on `lock_file`,
// a file that is created when missing and left in place; the lock dies with the process.
#pragma once

#include <memory>
#include <string>

namespace ferrow::platform {

class InstanceLock {
 public:
  // Takes the lock; null when another holder has it (or it cannot be made, which is
  // treated the same way). `lock_file` is in the program's form; Windows ignores it and
  // Linux ignores `name`. Neither the mutex nor the file is inherited by started programs.
  static std::unique_ptr<InstanceLock> TryAcquire(const std::string& name,
                                                  const std::string& lock_file);
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace ferrow::platform
