#include "client/runtime/ferrow.h"

#include "client/runtime/globals.h"
#include "client/runtime/now_seconds.h"
#include "client/tasks/task_list_me.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/ini_mod.h"
#include "common/text_helpers.h"

namespace ferrow::client {

Ferrow::Ferrow(ClientOperations& operations)
    : operations_(operations),
      timer1_(kTimerIntervalMs, [this] { Timer1_Timer(); }),
      timer2_(kTimerIntervalMs, [this] { Timer2_Timer(); }) {}

bool Ferrow::Form_Load() {
  try {
    StartUp();
    return !unloaded_;
  } catch (...) {
    // The client cannot run without its engine or temporary folder: say why, then stop.
    const FailureInfo failure = CurrentFailure();
    WriteErrorLog("StartUp", failure.number, failure.description);
    Form_Unload();
    return false;
  }
}

void Ferrow::StartUp() {
  const std::string config = AppPath() + "\\CONFIG.INI";
  const std::int32_t port = TextToInt32(ReadIni(config, "SYSTEM", "P2PPort"));
  ServerIP = ReadIni(config, "SYSTEM", "SERVERIP");
  if (!operations_.SockInit(ServerIP)) {
    Form_Unload();
    return;
  }
  CreateFolderTree(AppPath() + "\\SyncTemp");
  operations_.StartEngine(RoundToInt16(port));
  operations_.SetPerformance();
}

void Ferrow::Timer1_Timer() {
  if (unloaded_) return;
  timer1_.SetEnabled(false);
  try {
    if (WatchdogTime == 0) {
      WatchdogTime = NowSeconds();
      ReportTime = NowSeconds();
    }
    operations_.CheckOver();
    operations_.CheckStart();
    // A clock that was set sends the report at once and counts the interval from there.
    if (IntervalSince(ReportTime, NowSeconds(), kReportInterval) != IntervalState::kRunning) {
      operations_.ReportToServer();
      ReportTime = NowSeconds();
    }
    if (ActiveTaskNu > 0) {
      // A clock that was set tells nothing of the tasks' progress: the watchdog counts its
      // interval anew rather than judging the tasks early.
      switch (IntervalSince(WatchdogTime, NowSeconds(), kWatchdogInterval)) {
        case IntervalState::kRunning:
          break;
        case IntervalState::kPassed:
          operations_.CheckErrorTask();
          WatchdogTime = NowSeconds();
          break;
        case IntervalState::kStepped:
          WatchdogTime = NowSeconds();
          break;
      }
    } else {
      WatchdogTime = NowSeconds();
    }
  } catch (...) {
    // The called operations log their own failures; the rest of this pass is skipped.
  }
  if (!unloaded_) timer1_.SetEnabled(true);
}

void Ferrow::Timer2_Timer() {
  if (unloaded_) return;
  try {
    if (ScanTaskId > 0) {
      operations_.SockSend("taskscanfile|" + std::to_string(ScanTaskId));
      operations_.ReportToServer();
    }
  } catch (...) {
  }
}

void Ferrow::Form_Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  WatchdogBusy = true;
  CommandBusy = true;
  timer1_.SetEnabled(false);
  timer2_.SetEnabled(false);
  // Each step runs even when an earlier one failed: the engine must be stopped.
  const auto step = [](auto&& action) {
    try {
      action();
    } catch (...) {
    }
  };
  const std::int32_t active = ActiveTaskNu;
  for (std::int32_t position = 1; position <= active; ++position) {
    step([&] {
      const TaskValue value = TaskList().List(position, kTaskHwn);
      if (value.IsEmpty()) return;
      std::int32_t handle = value.AsInt32();
      if (handle > 0) operations_.ReleaseDown(handle);
    });
  }
  step([&] { operations_.DropSock(); });
  step([&] { operations_.DropHttpFetcher(); });
  step([] { DropTaskLists(); });
  step([&] { operations_.StopEngine(); });
}

}  // namespace ferrow::client
