/*
 * Ends processes whose executable name contains the given text in any letter case, after trying to
 * enable the debug privilege, and swallows every failure.
 */
#include "service_host/kill_app.h"

#include "platform/process.h"
#include "platform/text.h"

namespace ferrow {

void SetDebugPrivilege() {
  try {
    platform::SetDebugPrivilegeOnToken();
  } catch (...) {
  }
}

void KillApp(const std::string& name) {
  try {
    SetDebugPrivilege();
    const auto processes = platform::SnapshotProcesses();
    // No process snapshot means nothing is terminated.
    if (!processes) return;
    const std::string wanted = platform::LowerCase(name);
    for (const auto& process : *processes) {
      if (platform::LowerCase(process.exe_name).find(wanted) != std::string::npos) {
        platform::TerminateProcessById(process.id, 0);
      }
    }
  } catch (...) {
  }
}

}  // namespace ferrow
