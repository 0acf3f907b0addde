// Retrieval of the server's sync list.
#pragma once

#include <string>

namespace ferrow::client {

// The "downlist" command: fetches the sync list and adds a waiting task for every listed
// game not yet in the task list. Handles its own failures.
void DownList();

// True when the sync list fetched last ("\SyncTemp\SyncList.ini") names the game folder
// (a canonical text, see CheckGameFolder), in any letter case.
bool IsListedGameFolder(const std::string& folder);

}  // namespace ferrow::client
