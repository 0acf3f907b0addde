// The program launcher and watchdog of the service host: starts the programs that
// "\LMMService.ini" lists, starts again those that have ended, and stops them all at the
// service stop.
//
// The program list file holds one section per program (any name but "SYSTEM", in any
// letter case) with the keys PATH (the command; without ":" it is relative to the
// application directory) and BOOL (only 1 makes the entry active).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/instance_lock.h"
#include "service_host/my_shell.h"

namespace ferrow {

// The main client program of the café: asked to close its window before it is killed.
inline constexpr char kMainClientExe[] = "LMSERVICE.EXE";
// Where the main client program keeps its window handle: application "1", section
// "LMService", key "hWnd" of the per-user settings store (Linux: its process id).
inline constexpr char kMainClientSettingsApp[] = "1";
inline constexpr char kMainClientSettingsSection[] = "LMService";
inline constexpr char kMainClientSettingsKey[] = "hWnd";
// The close request and the grace after it: 10 attempts of 1000 ms.
inline constexpr std::uint32_t kCloseRequestBudgetMs = 10000;
inline constexpr int kCloseGraceAttempts = 10;
inline constexpr std::uint32_t kCloseGraceStepMs = 1000;

// Names of the single-instance lock (Windows mutex; Linux lock file in the application
// directory).
inline constexpr char kInstanceLockName[] = "Tolvane-Lumora Ferrow Service";
inline constexpr char kInstanceLockFile[] = "\\Tolvane.lock";

class ProgramLauncher {
 public:
  struct Hooks {
    // Ends the service host (required): the caller's loop quits after the current handler.
    std::function<void()> end_program;
    // The waits of the stop sequence; WaitWithEvents unless a test drives time.
    std::function<void(std::uint32_t ms)> wait;
    // How long a close request may wait for the main client's window to handle it.
    std::uint32_t close_budget_ms = kCloseRequestBudgetMs;
  };

  // ProgramList: program path (compared exactly) -> its launcher, in insertion order.
  using ProgramEntries = std::vector<std::pair<std::string, std::unique_ptr<MyShell>>>;

  explicit ProgramLauncher(Hooks hooks);
  ProgramLauncher(const ProgramLauncher&) = delete;
  ProgramLauncher& operator=(const ProgramLauncher&) = delete;

  // The start request: ends the program at once when another instance runs; otherwise
  // ties every child to this process (platform::TieChildrenToThisProcess: a host that
  // ends, however, takes its programs with it), starts every active entry whose file
  // exists, hidden, and lists it (also when its start failed). A failure (a PATH listed
  // twice among them, children that cannot be tied) writes
  // "LMMService-StartMe Error! Error Code:<description>" to the error log and ends the
  // program, and with it the programs already started. Either way StartFailed() is true.
  void StartMe();

  // The watchdog pass: starts again every listed program whose file exists and whose
  // process has ended. Does nothing once Quitme has begun. Failures end the pass silently.
  void CheckPrograms();

  // The stop request: the main client program is asked to close (see the .cpp), then
  // killed by name; every listed program is terminated; then the program ends. A failure
  // writes "LMMService-Quitme Error! Error Code:<description>" and ends the program.
  // A second call while the first runs does nothing.
  void Quitme();

  bool Quitting() const { return mQuitting; }
  // True once StartMe has ended the program: the host could not do its work.
  bool StartFailed() const { return mStartFailed; }
  const ProgramEntries& ProgramList() const { return mProgramList; }

 private:
  bool AskMainClientToClose();

  Hooks mHooks;
  ProgramEntries mProgramList;
  std::unique_ptr<platform::InstanceLock> mInstance;
  bool mQuitting = false;
  bool mStartFailed = false;
};

}  // namespace ferrow
