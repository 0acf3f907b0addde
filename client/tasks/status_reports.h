#pragma once

#include <string>

namespace ferrow::client {

// Sends the periodic "taskstate|" report of the active tasks.
void ReportToServer();

// Command handlers of the dispatcher; each handles its own failures and keeps out while
// CommandBusy is set.
// "gettaskstate": replies with the id and state of every task.
void GetTaskState();
// "getnowtaskstate": replies with the status line of every active task.
void GetNowTaskState();
// "getclientstate": replies with the request text followed by the disk figures of the drive
// in field 4.
void GetClientState(const std::string& request);
// "stoptask": stops and removes the tasks whose ids field 5 lists.
void GuiStopTask(const std::string& request);

}  // namespace ferrow::client
