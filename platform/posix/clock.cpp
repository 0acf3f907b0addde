/*
 * Gives a monotonic millisecond tick, a sleep, and the local wall-clock time split into calendar
 * fields.
 */
#include "platform/clock.h"

#include <ctime>
#include <thread>

namespace ferrow::platform {

std::uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // Only the low 32 bits of the millisecond count are kept, so the tick wraps every 2^32 ms (about
  // 49.7 days) and differences stay right only when taken modulo 2^32.
  return static_cast<std::uint32_t>(ms);
}

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

LocalTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to plain calendar numbers.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace ferrow::platform
