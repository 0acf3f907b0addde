#include "client/tasks/task_completion.h"

#include <string>

#include "client/folders/file_helpers.h"
#include "client/folders/game_index.h"
#include "client/folders/read_date3.h"
#include "client/folders/unmatched_keep_lines.h"
#include "client/link/command_channel.h"
#include "client/p2p/p2p.h"
#include "client/runtime/globals.h"
#include "client/tasks/pipeline_wait.h"
#include "client/tasks/task_list_me.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/text_helpers.h"
#include "platform/event_loop.h"

namespace ferrow::client {
namespace {

bool IsComplete(std::int32_t handle) {
  const std::int32_t state = TextToInt32(GetDownState(handle));
  return state == 5 || state == 6;
}

void Complete(std::int32_t position, std::int32_t handle) {
  TaskListMe& tasks = TaskList();
  const std::int32_t id = tasks.List(position, kTaskId).AsInt32();
  const std::string game_path = tasks.List(position, kTaskGamePath).AsText();
  tasks.ListSet(position, kTaskState, std::int16_t{3});
  platform::EventLoop::Current().ProcessPending();
  // A stop command handled just now may have taken the task already (and released its
  // downloader and uncounted it): then there is nothing left to complete.
  if (tasks.List(position, kTaskId).AsInt32() != id) return;

  ReleaseDown(handle);
  --ActiveTaskNu;
  const std::string drive_set = tasks.List(position, kTaskDriveSet).AsText();
  SockSend("taskover|" + drive_set + "|" + std::to_string(id));
  TraceLog("CheckOver", "向主服务发送信息通知,游戏下载完成 ID: " + std::to_string(id));
  tasks.ListDel(position);
  PipelineWait(3000);

  const std::string temp = AppPath() + "\\SyncTemp\\" + std::to_string(id);
  // The index stays in the folder only when it was whole and the clean-up ran on it.
  if (ReadDate3(id, game_path)) KeepGameIndex(game_path, temp + ".idx");
  // The last task of the sync is done: keep-list lines that named nothing are told once.
  if (tasks.ListCount() == 0) ReportUnmatchedKeepLines();
  DelTaskTemp(id);
  TraceLog("CheckOver", "任务下载完成: " + std::to_string(id));
}

}  // namespace

void CheckOver() {
  try {
    const std::int32_t active = ActiveTaskNu;
    if (active == 0) return;
    for (std::int32_t position = 1; position <= active; ++position) {
      const std::int32_t handle = TaskList().List(position, kTaskHwn).AsInt32();
      if (handle > 0 && IsComplete(handle)) {
        Complete(position, handle);
        return;
      }
    }
  } catch (...) {
    const FailureInfo failure = CurrentFailure();
    WriteErrorLog("CheckOver", failure.number, failure.description);
  }
}

}  // namespace ferrow::client
