#pragma once

namespace ferrow::client {

// Starts the next waiting task when fewer tasks run than allowed.
void CheckStart();

}  // namespace ferrow::client
