/*
 * Builds the status texts sent to the main service and runs the command handlers that answer its
 * requests. Command handlers run through AsCommand, which sets CommandBusy so that datagrams
 * arriving while events are pumped are dropped instead of starting another handler. The periodic
 * ReportToServer runs outside that guard. Each status line is built from GetDownInfo of a task's
 * downloader.
 */
#include "client/tasks/status_reports.h"

#include <string>
#include <vector>

#include "client/folders/file_helpers.h"
#include "client/link/command_channel.h"
#include "client/p2p/p2p.h"
#include "client/runtime/globals.h"
#include "client/tasks/task_list_me.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/text_helpers.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace ferrow::client {
namespace {

void PumpEvents() {
  platform::EventLoop::Current().ProcessPending();
}

// Runs a command handler under CommandBusy; a failure ends it quietly.
template <typename Body>
void AsCommand(Body body) {
  // A handler already running makes a nested request return without an answer.
  if (CommandBusy) return;
  CommandBusy = true;
  try {
    body();
  } catch (...) {
  }
  // Reached after a failure too, because the catch swallows it, so a failed handler never leaves
  // CommandBusy set.
  CommandBusy = false;
}

std::string StatusLine(std::int32_t id, std::int32_t handle) {
  const DownInfo info = GetDownInfo(handle);
  // Example: task 12 with DonePercent "45", TotalSize "800.00", LeftSize "440.00" and Speed "310"
  // gives "12|45|800.00|440.00|310" and CRLF; a complete task gives "12|100|||" and CRLF.
  return std::to_string(id) + "|" + info.DonePercent + "|" + info.TotalSize + "|" + info.LeftSize +
         "|" + info.Speed + "\r\n";
}

// The status lines of the active tasks that hold a downloader, and their number.
std::string ActiveLines(std::int32_t& count) {
  std::string lines;
  count = 0;
  // The bound is read once, so the positions visited do not follow changes made during the loop.
  const std::int32_t active = ActiveTaskNu;
  for (std::int32_t position = 1; position <= active; ++position) {
    const std::int32_t handle = TaskList().List(position, kTaskHwn).AsInt32();
    // A task without a downloader gets no line and is not counted.
    if (handle <= 0) continue;
    lines += StatusLine(TaskList().List(position, kTaskId).AsInt32(), handle);
    ++count;
  }
  return lines;
}

}  // namespace

void GetTaskState() {
  AsCommand([] {
    std::string items;
    const std::int32_t count = TaskList().ListCount();
    for (std::int32_t position = 1; position <= count; ++position) {
      const std::int32_t id = TaskList().List(position, kTaskId).AsInt32();
      // Records with an id of 0 or less are left out; each item is the id, "*" and the state.
      if (id > 0) {
        items += std::to_string(id) + "*" +
                 std::to_string(TaskList().List(position, kTaskState).AsInt32()) + "\r\n";
      }
      // Events are handled between records, and datagrams arriving meanwhile are dropped because
      // of CommandBusy.
      PumpEvents();
    }
    // Nothing is sent when no record qualified.
    if (!items.empty()) SockSend("gettaskstate|" + items);
  });
}

void GetNowTaskState() {
  // These tests run before AsCommand, so with no active task the handler does not take CommandBusy
  // at all.
  if (CommandBusy || ActiveTaskNu == 0) return;
  AsCommand([] {
    std::int32_t count = 0;
    const std::string lines = ActiveLines(count);
    // Example: two lines give "getnowtaskstate|2", CRLF, then both lines.
    if (count > 0) SockSend("getnowtaskstate|" + std::to_string(count) + "\r\n" + lines);
  });
}

void ReportToServer() {
  // This runs without CommandBusy, so it can report while a command handler pumps events.
  if (ActiveTaskNu == 0) return;
  try {
    std::int32_t count = 0;
    const std::string lines = ActiveLines(count);
    if (count > 0) SockSend("taskstate|" + std::to_string(count) + "\r\n" + lines);
  } catch (...) {
    // The failure is logged here and not passed on, because the pipeline operations handle their
    // own failures.
    const FailureInfo failure = CurrentFailure();
    WriteErrorLog("ReportToServer", failure.number, failure.description);
  }
}

void GetClientState(const std::string& request) {
  AsCommand([&] {
    // Field 4 of the request names the drive; for "C" the path becomes C:\.
    const std::string path = GetField(request, 4, '|') + ":\\";
    const std::string used = GetDiskSpace(path, 3);
    const std::string free = GetDiskSpace(path, 2);
    // The reply repeats the whole request and appends the two disk-space texts.
    SockSend(request + "|" + used + "|" + free);
  });
}

void GuiStopTask(const std::string& request) {
  AsCommand([&] {
    const std::string field = GetField(request, 5, '|');
    // An empty field gives no item; otherwise the ids are separated by CRLF.
    const std::vector<std::string> items =
        field.empty() ? std::vector<std::string>{} : SplitText(field, "\r\n");
    for (const std::string& item : items) {
      // Ids of 0 or less, and ids not in the list, are skipped.
      const std::int32_t id = TextToInt32(item);
      if (id <= 0) continue;
      const std::int32_t position = TaskList().FindID(id);
      if (position == 0) continue;
      std::int32_t handle = TaskList().List(position, kTaskHwn).AsInt32();
      // Only a task that holds a downloader counts as active, so only then is ActiveTaskNu lowered
      // and the downloader and temporary data released; the record is deleted either way.
      if (handle > 0) {
        --ActiveTaskNu;
        ReleaseDown(handle);
        DelTaskTemp(id);
      }
      TaskList().ListDel(position);
      // The short sleep and the event pump let pending events run between items.
      platform::SleepMs(1);
      PumpEvents();
    }
    TraceLog("GuiStopTask",
             "批量停止同步任务: " + std::to_string(static_cast<std::int64_t>(items.size()) - 1) +
                 " 个,当前队列剩余任务: " + std::to_string(TaskList().ListCount()) + " 个");
  });
}

}  // namespace ferrow::client
