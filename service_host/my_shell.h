// MyShell: starts one program and keeps its process, so the launcher can tell whether it
// still runs and can stop it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"

namespace ferrow {

class MyShell {
 public:
  // Each method creates the process with `sCommand` as its command line, normal priority,
  // the default environment, the folder part of the command (up to and including its last
  // "\") as working folder, and its window shown with `eWindowStyle` (0 hides it).
  // Failures give false (or nothing) and are not logged.

  // Starts the program with handle inheritance and waits until it ends or, when
  // `sTimeOut` is above 0, until that many seconds have passed, handling pending events in
  // the meantime. Releases the handles. True when the program ended; false when it could
  // not be created or was still running.
  bool ShellWait(const std::string& sCommand, std::int32_t sTimeOut, std::uint16_t eWindowStyle);

  // Starts the program without handle inheritance and keeps its process (a process held
  // before is released first). True when created.
  bool AsyncShell(const std::string& sCommand, std::uint16_t eWindowStyle);

  // True when no process is held or the held one has ended (its handles are then
  // released); false while it runs. Waits at most 5 ms.
  bool AsyncEnd();

  // Terminates the held process with exit code 0 and releases it; nothing held, nothing
  // happens.
  void AsyncStop();

  // The id of the held process, 0 when none.
  std::uint32_t ProcessId() const { return mProcess.ProcessId(); }

 private:
  platform::ChildProcess mProcess;
};

// The working folder of a command text: everything up to and including its last "\";
// empty when it has none.
std::string CommandFolder(const std::string& command);

}  // namespace ferrow
