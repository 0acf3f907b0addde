#pragma once

namespace ferrow::client {

// Completes one running task whose download the engine reports complete.
void CheckOver();

}  // namespace ferrow::client
