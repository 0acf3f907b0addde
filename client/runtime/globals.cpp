/*
 * Defines the process-wide state with its initial values. The two task lists are created lazily on
 * first use, so after a drop the next use gets an empty list.
 */
#include "client/runtime/globals.h"

#include <memory>

#include "client/tasks/task_list_me.h"

namespace ferrow::client {

std::string ServerIP;
std::int16_t ServerPeerPort = 0;
std::int32_t All_MaxTaskNu = 0;
std::int32_t All_MaxSpeed = 0;
std::int32_t ActiveTaskNu = 0;
std::int32_t ScanTaskId = 0;
bool CommandBusy = false;
bool WatchdogBusy = false;
std::int32_t ReportTime = 0;
std::int32_t WatchdogTime = 0;

namespace {
std::unique_ptr<TaskListMe> task_list;
std::unique_ptr<TaskListMe> watch_list;
}  // namespace

TaskListMe& TaskList() {
  if (!task_list) task_list = std::make_unique<TaskListMe>();
  return *task_list;
}

TaskListMe& WatchList() {
  if (!watch_list) watch_list = std::make_unique<TaskListMe>();
  return *watch_list;
}

// References taken earlier from TaskList or WatchList must not be used after this; the next call
// to either creates a new empty list.
void DropTaskLists() {
  task_list.reset();
  watch_list.reset();
}

// Also drops both lists, so a reset run starts with empty task and watch lists.
void ResetGlobals() {
  ServerIP.clear();
  ServerPeerPort = 0;
  All_MaxTaskNu = 0;
  All_MaxSpeed = 0;
  ActiveTaskNu = 0;
  ScanTaskId = 0;
  CommandBusy = false;
  WatchdogBusy = false;
  ReportTime = 0;
  WatchdogTime = 0;
  DropTaskLists();
}

}  // namespace ferrow::client
