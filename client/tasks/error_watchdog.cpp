/*
 * Scans the running tasks at positions 1..ActiveTaskNu, reads each downloader's speed and engine
 * state, and stops tasks the engine reports as failed or that show zero speed at two passes in a
 * row. The watch list holds the tasks marked at their first zero-speed pass, and a task with speed
 * loses its mark. A stop deletes the task from both lists, which moves the later positions up. The
 * scan therefore keeps its position after a failed stop and starts again from the top after a
 * stalled one. WatchdogBusy keeps a second pass out while the pause between scans handles events.
 */
#include "client/tasks/error_watchdog.h"

#include <string>

#include "client/folders/file_helpers.h"
#include "client/link/command_channel.h"
#include "client/p2p/p2p.h"
#include "client/runtime/globals.h"
#include "client/tasks/pipeline_wait.h"
#include "client/tasks/task_list_me.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/text_helpers.h"

namespace ferrow::client {
namespace {

std::string Counts() {
  return " 剩余任务数: " + std::to_string(TaskList().ListCount()) +
         " 剩余活动任务数: " + std::to_string(ActiveTaskNu);
}

// Takes the task at `position` out of the running tasks and the watch list.
void Remove(std::int32_t position, std::int32_t watch_position, std::int32_t id) {
  // The active count drops first, so the loop bounded by ActiveTaskNu sees the shorter range at
  // once.
  --ActiveTaskNu;
  // The drive set is read while the record is still at position, before ListDel.
  SockSend("taskremove|" + TaskList().List(position, kTaskDriveSet).AsText() + "|" +
           std::to_string(id));
  // A watch position of 0 means the task was never marked.
  if (watch_position > 0) WatchList().ListDel(watch_position);
  TaskList().ListDel(position);
}

void StopFailed(std::int32_t position, std::int32_t watch_position, std::int32_t id,
                std::int32_t handle) {
  Remove(position, watch_position, id);
  // The error text is read before ReleaseDown, which sets handle to 0; for the handle 0 the text
  // would be empty.
  const std::string error = GetErrorText(handle);
  ReleaseDown(handle);
  DelTaskTemp(id);
  WriteErrorLog("CheckErrorTask", 0,
                "Task Download Error! Error Code:" + error + "  GameID:" + std::to_string(id));
  TraceLog("CheckErrorTask",
           "停止一个出错的同步任务! ID: " + std::to_string(id) + Counts() + " 错误原因: " + error);
}

void StopStalled(std::int32_t position, std::int32_t watch_position, std::int32_t id,
                 std::int32_t handle) {
  Remove(position, watch_position, id);
  WriteErrorLog("CheckErrorTask", 0, "Task Download Have NoSpeed! GameID:" + std::to_string(id));
  TraceLog("CheckErrorTask", "停止一个没有上传流量的任务! ID: " + std::to_string(id) +
                                 " 任务进度: " + GetPercent(handle) + Counts());
  // The progress is saved before the release for the same reason: the handle becomes 0, and
  // SaveFileProgress does not test it.
  SaveFileProgress(handle, AppPath() + "\\" + std::to_string(id) + " DownPro.txt");
  ReleaseDown(handle);
  DelTaskTemp(id);
}

// One scan of the running tasks. Returns true when it stopped a stalled task and must
// start again from the first position after a pause.
bool Scan() {
  if (ActiveTaskNu == 0) return false;
  // Marks of tasks that have left the list no longer count.
  for (std::int32_t w = WatchList().ListCount(); w >= 1; --w) {
    const std::int32_t id = WatchList().List(w, kTaskId).AsInt32();
    // The walk goes backwards so that ListDel, which moves later entries up, never skips one.
    if (id > 0 && !TaskList().Exists(id)) WatchList().ListDel(w);
  }
  for (std::int32_t position = 1; position <= ActiveTaskNu;) {
    const std::int32_t id = TaskList().List(position, kTaskId).AsInt32();
    const std::int32_t handle = TaskList().List(position, kTaskHwn).AsInt32();
    const std::int32_t speed = TextToInt32(GetSpeed(handle));
    const std::int32_t state = TextToInt32(GetDownState(handle));
    const std::int32_t watch_position = WatchList().FindID(id);
    // Order of the cases: any speed clears a mark, a failed state stops at once, a marked task
    // with zero speed counts as stalled, an unmarked transferring task is marked, and any other
    // task is only traced.
    if (speed > 0) {
      if (watch_position > 0) WatchList().ListDel(watch_position);
      ++position;
    } else if (state == 8) {
      StopFailed(position, watch_position, id, handle);  // the next task moves up to here
    } else if (watch_position > 0) {
      StopStalled(position, watch_position, id, handle);
      // CheckErrorTask then pauses and scans again from position 1.
      return true;
    } else if (state == 3) {
      // The record only needs the id, which FindID finds again at the next pass.
      WatchList().Additem(id, 0, handle, " ", " ", " ", " ", " ", " ", false);
      TraceLog("CheckErrorTask", "初次检测到一个0速度任务! ID: " + std::to_string(id) +
                                     " 任务进度: " + GetPercent(handle) + Counts());
      ++position;
    } else {
      // States 0-2 and other non-failed states are never marked, so a long check of the local
      // files never counts as a stall.
      TraceLog("CheckErrorTask", "!初次检测到一个正在长时间校验的任务! ID: " + std::to_string(id) +
                                     " 任务进度: " + GetPercent(handle) + Counts());
      ++position;
    }
  }
  return false;
}

}  // namespace

void CheckErrorTask() {
  // A pass already running, possibly further up the stack inside a pause, makes this call return
  // at once.
  if (WatchdogBusy) return;
  WatchdogBusy = true;
  try {
    while (Scan()) PipelineWait(500);
  } catch (...) {
    // An unexpected failure ends the pass without a record.
  }
  // The flag is cleared on every path, because the catch above swallows any failure.
  WatchdogBusy = false;
}

}  // namespace ferrow::client
