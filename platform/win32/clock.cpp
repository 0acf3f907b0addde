/*
 * Gives the millisecond tick count, a sleep and the local time through the Windows API.
 */
#include "platform/clock.h"

#include <windows.h>

namespace ferrow::platform {

std::uint32_t TickCount() {
  // GetTickCount wraps to 0 after about 49.7 days.
  return GetTickCount();
}

void SleepMs(std::uint32_t ms) {
  Sleep(ms);
}

LocalTime LocalNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace ferrow::platform
