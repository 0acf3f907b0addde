// The start check: starts the next waiting task when fewer tasks run than allowed.
#pragma once

namespace ferrow::client {

// Starts at most one task, the one at position ActiveTaskNu + 1: asks the main service for
// its torrent ("gettorrent|"), fetches torrent and package index, optionally wipes the game
// folder, and creates its downloader in the mode the folder calls for (new folder, full, block
// or check-only). While the engine checks the local files it waits, completing other tasks
// meanwhile. Every wait handles events; after each it makes sure the task is still there.
// A task that cannot start leaves the list with "taskremove|". Handles its own failures.
void CheckStart();

}  // namespace ferrow::client
