#include "client/tasks/sync_list.h"

// Placeholder until the task pipeline is built.
namespace ferrow::client {
void DownList() {}
}  // namespace ferrow::client
