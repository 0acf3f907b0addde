#include "client/tasks/status_reports.h"

// Placeholder until the task pipeline is built.
namespace ferrow::client {
void ReportToServer() {}
void GetTaskState() {}
void GetNowTaskState() {}
void GetClientState(const std::string&) {}
void GuiStopTask(const std::string&) {}
}  // namespace ferrow::client
