// The error and stall watchdog: stops running tasks that the engine reports as failed, and
// tasks that moved no data at two passes in a row (the first pass only notes them).
#pragma once

namespace ferrow::client {

// One pass over positions 1..ActiveTaskNu; the main loop calls it every 180 s while tasks
// run. Every stop sends "taskremove|" and writes an error-log record; a stalled task also
// leaves "<id> DownPro.txt" with its unfinished files.
void CheckErrorTask();

}  // namespace ferrow::client
