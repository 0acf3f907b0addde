// The client's process-wide state. It lives for the whole run and starts at its initial
// values; nothing of it is saved.
#pragma once

#include <cstdint>
#include <string>

namespace ferrow::client {

class TaskListMe;

extern std::string ServerIP;         // the "SERVERIP" value of CONFIG.INI
extern std::int16_t ServerPeerPort;  // the café server's peer port from the sync list
extern std::int32_t All_MaxTaskNu;   // the most tasks that may hold a downloader at once
extern std::int32_t All_MaxSpeed;    // download limit in units of 128 KB/s; 0 = none
extern std::int32_t ActiveTaskNu;    // tasks holding a downloader: positions 1..ActiveTaskNu
extern std::int32_t ScanTaskId;      // id of the task whose local files are being checked
extern bool CommandBusy;             // a command handler runs; the dispatcher drops datagrams
extern bool WatchdogBusy;            // the watchdog runs; the start check does nothing
extern std::int32_t ReportTime;      // NowSeconds of the last periodic report
extern std::int32_t WatchdogTime;    // NowSeconds the watchdog interval counts from; 0 = unset

// All sync tasks in the order they were added; created on first use.
TaskListMe& TaskList();
// The tasks the watchdog has seen stalled once; created on first use.
TaskListMe& WatchList();
// Drops both lists with their records (shutdown); the next use creates them anew.
void DropTaskLists();

// Puts every item above back to its initial value (a fresh run; tests).
void ResetGlobals();

}  // namespace ferrow::client
