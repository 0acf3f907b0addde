// The completion check: one running task whose download the engine reports complete leaves
// the list, the main service hears "taskover|", the game folder is cleaned and keeps the
// package index for the next fast check.
#pragma once

namespace ferrow::client {

// Completes at most one task: the first of positions 1..ActiveTaskNu whose downloader is in
// engine state 5 or 6. Handles its own failures ("CheckOver" records).
void CheckOver();

}  // namespace ferrow::client
