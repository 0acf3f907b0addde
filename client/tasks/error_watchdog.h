#pragma once

namespace ferrow::client {

// Stops running tasks that failed or stopped moving data.
void CheckErrorTask();

}  // namespace ferrow::client
