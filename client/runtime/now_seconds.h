#pragma once

#include <cstdint>

namespace ferrow::client {

// Whole seconds from 1970-01-01 08:00:00 to the present local date and time, the local clock
// read as if it ran in UTC+8. Only differences of two readings are used.
std::int32_t NowSeconds();

}  // namespace ferrow::client
