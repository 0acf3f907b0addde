#include "client/tasks/error_watchdog.h"

// Placeholder until the task pipeline is built.
namespace ferrow::client {
void CheckErrorTask() {}
}  // namespace ferrow::client
