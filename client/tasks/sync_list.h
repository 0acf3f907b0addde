// Retrieval of the server's sync list.
#pragma once

namespace ferrow::client {

// The "downlist" command: fetches the sync list and adds a waiting task for every listed
// game not yet in the task list. Handles its own failures.
void DownList();

}  // namespace ferrow::client
