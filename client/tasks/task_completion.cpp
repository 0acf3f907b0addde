#include "client/tasks/task_completion.h"

// Placeholder until the task pipeline is built.
namespace ferrow::client {
void CheckOver() {}
}  // namespace ferrow::client
