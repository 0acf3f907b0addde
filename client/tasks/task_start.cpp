#include "client/tasks/task_start.h"

// Placeholder until the task pipeline is built.
namespace ferrow::client {
void CheckStart() {}
}  // namespace ferrow::client
