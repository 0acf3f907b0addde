#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace ferrow::platform {

std::unique_ptr<InstanceLock> InstanceLock::TryAcquire(const std::string& name,
                                                       const std::string& /*lock_file*/) {
  // Not inheritable (no security attributes), so started programs do not keep it alive.
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide("Global\\" + name).c_str());
  if (mutex == nullptr) return nullptr;  // also when another user's holder denies access
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(reinterpret_cast<std::intptr_t>(mutex)));
}

InstanceLock::~InstanceLock() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace ferrow::platform
