// Retrieval of the server's sync list.
#pragma once

#include <string>

namespace ferrow::client {

// The "downlist" command: fetches the sync list and adds a waiting task for every listed
// game not yet in the task list, and records the listed game folders (listed_folders.h)
// once the whole list is read. Handles its own failures.
void DownList();

}  // namespace ferrow::client
