#include "service_host/program_launcher.h"

#include "common/app_helpers.h"
#include "common/failure.h"
#include "common/ini_mod.h"
#include "common/text_helpers.h"
#include "platform/event_loop.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user_settings.h"
#include "service_host/host_error_log.h"
#include "service_host/ini_section_names.h"
#include "service_host/kill_app.h"

namespace ferrow {
namespace {

std::string ProgramListFile() {
  return AppPath() + "\\LMMService.ini";
}

}  // namespace

ProgramLauncher::ProgramLauncher(Hooks hooks) : mHooks(std::move(hooks)) {
  if (!mHooks.wait) mHooks.wait = &WaitWithEvents;
}

void ProgramLauncher::StartMe() {
  try {
    if (!mInstance) {
      mInstance =
          platform::InstanceLock::TryAcquire(kInstanceLockName, AppPath() + kInstanceLockFile);
      if (!mInstance) {
        mStartFailed = true;
        mHooks.end_program();
        return;
      }
    }
    if (!platform::TieChildrenToThisProcess()) {
      throw Failure(kInvalidCall, "The programs cannot be tied to the service host", "StartMe");
    }
    const std::string file = ProgramListFile();
    std::vector<std::string> sections;
    if (!ReadIniSectionNames(file, sections)) return;
    for (const auto& section : sections) {
      if (platform::UpperCase(section) == "SYSTEM") continue;
      std::string path = ReadIni(file, section, "PATH");
      if (path.find(':') == std::string::npos) path = AppPath() + "\\" + path;
      const std::int32_t active = TextToInt32(ReadIni(file, section, "BOOL"));
      if (path.size() <= 1 || !FileExists(path) || active != 1) continue;
      auto shell = std::make_unique<MyShell>();
      shell->AsyncShell(path, platform::kHideWindow);
      for (const auto& entry : mProgramList) {
        // The second copy runs on: its launcher lets go of it without ending it.
        if (entry.first == path) Raise(kDuplicateKey, "StartMe");
      }
      mProgramList.emplace_back(path, std::move(shell));
    }
  } catch (...) {
    WriteHostErrorLog("LMMService-StartMe Error! Error Code:" + CurrentFailure().description);
    mStartFailed = true;
    mHooks.end_program();
  }
}

void ProgramLauncher::CheckPrograms() {
  if (mQuitting) return;
  try {
    for (auto& [path, shell] : mProgramList) {
      // Both are asked every time, so an ended process is collected even when its file
      // has gone.
      const bool present = FileExists(path);
      const bool ended = shell->AsyncEnd();
      if (present && ended) shell->AsyncShell(path, platform::kHideWindow);
    }
  } catch (...) {
  }
}

// Sends the close request to the window whose handle the main client program stored.
// The request goes only to a window of that program (a handle left behind by a program
// that has ended may belong to another one by now), and a hung window gets at most the
// close budget. True when the request was handled, so the grace period is worth waiting.
bool ProgramLauncher::AskMainClientToClose() {
  const std::string stored = platform::ReadUserSetting(
      kMainClientSettingsApp, kMainClientSettingsSection, kMainClientSettingsKey);
  if (stored.empty()) return false;
  std::int32_t handle = 0;
  try {
    handle = TextToInt32(stored);
  } catch (...) {
    return false;  // not a window handle at all
  }
  if (handle == 0) return false;
  const std::string owner = platform::LowerCase(platform::WindowOwnerExeName(handle));
  if (owner.find(platform::LowerCase(kMainClientExe)) == std::string::npos) return false;
  return platform::RequestWindowClose(handle, mHooks.close_budget_ms);
}

void ProgramLauncher::Quitme() {
  if (mQuitting) return;
  mQuitting = true;
  try {
    for (auto& [path, shell] : mProgramList) {
      if (platform::UpperCase(path).find(kMainClientExe) != std::string::npos) {
        if (AskMainClientToClose()) {
          for (int attempt = 1; attempt <= kCloseGraceAttempts; ++attempt) {
            if (shell->AsyncEnd()) break;
            mHooks.wait(kCloseGraceStepMs);
          }
        }
        KillApp(kMainClientExe);
      }
      shell->AsyncStop();
      platform::EventLoop::Current().ProcessPending();
    }
  } catch (...) {
    WriteHostErrorLog("LMMService-Quitme Error! Error Code:" + CurrentFailure().description);
  }
  mHooks.end_program();
}

}  // namespace ferrow
