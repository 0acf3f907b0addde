// The service shell of the service host: the command line that installs or removes the
// service, running as the service, and the three events that drive the program: the start
// request, the stop request and the 15-second Timer1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/service.h"
#include "service_host/program_launcher.h"

namespace ferrow {

inline constexpr char kServiceName[] = "Lumora Ferrow Service";
inline constexpr std::uint32_t kTimer1IntervalMs = 15000;
// The exit code (Windows: the service-specific exit code of the stopped state) when the
// host ended itself because its start failed; a stop request ends it with 0.
inline constexpr int kStartFailedExitCode = 1;
// A host that fails (dies, or ends itself with a non-zero code) is started again by the
// service manager after 5 s, 5 s, then 30 s for every further failure; a day without one
// counts them anew.
inline const platform::ServiceRecovery kServiceRecovery{{5000, 5000, 30000}, 86400};

class ServiceShell {
 public:
  struct Options {
    std::uint32_t timer_interval_ms = kTimer1IntervalMs;
    // The waits of the stop sequence (WaitWithEvents when empty).
    std::function<void(std::uint32_t ms)> wait;
  };

  // Creates Timer1 on the calling thread's loop, switched on: its first tick comes one
  // interval after the program loads, also before the start request.
  explicit ServiceShell(Options options);
  ServiceShell(const ServiceShell&) = delete;
  ServiceShell& operator=(const ServiceShell&) = delete;

  // StartService: `command_line` is the text after the program name. In lower case,
  // exactly "-install" installs the service (automatic start) and stores "TimerInterval" =
  // "1000" in its "Parameters" when that succeeded; exactly "-uninstall" removes it;
  // anything else runs as the service until the stop request has been handled.
  // Installing also sets the recovery after failures (kServiceRecovery).
  // Returns the process exit code: 0, or 1 when installing or removing failed or the
  // service manager could not be reached (written as a service log entry), or when the
  // service ended itself because its start failed (kStartFailedExitCode).
  int StartService(const std::string& command_line);

  // The three events (public so that tests can deliver them directly).
  void OnStartRequest();
  void OnStopRequest();
  void OnTimer1();

  ProgramLauncher& Launcher() { return mLauncher; }
  const platform::Timer& Timer1() const { return *mTimer1; }

 private:
  void LogFailure();
  void EndProgram();

  ProgramLauncher mLauncher;
  std::unique_ptr<platform::Timer> mTimer1;
  bool mEnded = false;
};

}  // namespace ferrow
