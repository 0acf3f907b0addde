// Time sources of the platform.
#pragma once

#include <cstdint>

namespace ferrow::platform {

// Milliseconds since system start, wrapping at 2^32 like the Windows tick count.
std::uint32_t TickCount();

// Sleeps the calling thread.
void SleepMs(std::uint32_t ms);

struct LocalTime {
  int year, month, day, hour, minute, second;
};

// The present local date and time.
LocalTime LocalNow();

}  // namespace ferrow::platform
