#include "service_host/service_shell.h"

#include "common/failure.h"
#include "platform/service.h"
#include "platform/text.h"

namespace ferrow {

ServiceShell::ServiceShell(Options options)
    : mLauncher(ProgramLauncher::Hooks{[this] { EndProgram(); }, std::move(options.wait)}),
      mTimer1(
          std::make_unique<platform::Timer>(options.timer_interval_ms, [this] { OnTimer1(); })) {}

// A failure of the shell itself becomes one service log entry: type 0, the failure's
// number as identifier, its description as text.
void ServiceShell::LogFailure() {
  const FailureInfo failure = CurrentFailure();
  platform::WriteServiceLogEntry(kServiceName, 0, failure.number, failure.description);
}

void ServiceShell::EndProgram() {
  mEnded = true;
  mTimer1->SetEnabled(false);
  platform::EventLoop::Current().Quit(mLauncher.StartFailed() ? kStartFailedExitCode : 0);
}

int ServiceShell::StartService(const std::string& command_line) {
  try {
    const std::string command = platform::LowerCase(command_line);
    const platform::ServiceIdentity identity{kServiceName, kServiceName, 2, kServiceRecovery};
    if (command == "-install") {
      if (!platform::InstallService(identity)) return 1;
      return platform::StoreServiceParameter(kServiceName, "Parameters", "TimerInterval", "1000")
                 ? 0
                 : 1;
    }
    if (command == "-uninstall") return platform::UninstallService(kServiceName) ? 0 : 1;
    const auto run = platform::RunAsService(
        kServiceName, {[this] { OnStartRequest(); }, [this] { OnStopRequest(); }});
    if (run.failure) {
      // Not started by the service manager: nothing could ever start or stop the
      // programs, so the program ends instead of staying loaded without purpose.
      platform::WriteServiceLogEntry(kServiceName, 0, run.failure->number,
                                     run.failure->description);
      return 1;
    }
    return run.exit_code;
  } catch (...) {
    LogFailure();
    return 1;
  }
}

void ServiceShell::OnStartRequest() {
  try {
    mLauncher.StartMe();
  } catch (...) {
    LogFailure();
  }
}

void ServiceShell::OnStopRequest() {
  // No watchdog pass may restart a program once the stop sequence has begun.
  mTimer1->SetEnabled(false);
  try {
    mLauncher.Quitme();
  } catch (...) {
    LogFailure();
    EndProgram();
  }
}

void ServiceShell::OnTimer1() {
  mTimer1->SetEnabled(false);
  try {
    mLauncher.CheckPrograms();
  } catch (...) {
    LogFailure();
  }
  if (!mEnded && !mLauncher.Quitting()) mTimer1->SetEnabled(true);
}

}  // namespace ferrow
