// Killing programs by executable name.
#pragma once

#include <string>

namespace ferrow {

// Terminates (exit code 0) every process whose executable file name contains `name`, in
// any letter case, so every running instance goes and so does any process whose name
// merely contains the text. Enables SeDebugPrivilege first. Failures end the walk silently.
void KillApp(const std::string& name);

// Enables SeDebugPrivilege for this process (Linux: nothing to do). Failures are ignored.
void SetDebugPrivilege();

}  // namespace ferrow
