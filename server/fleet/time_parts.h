// Calendar fields of a time given as seconds since 1970 UTC, in UTC or in the system's zone.
#pragma once

#include <cstdint>
#include <ctime>

namespace ferrow::server {

inline std::tm TimeParts(std::int64_t time, bool local) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm parts{};
#ifdef _WIN32
  local ? localtime_s(&parts, &t) : gmtime_s(&parts, &t);
#else
  local ? localtime_r(&t, &parts) : gmtime_r(&t, &parts);
#endif
  return parts;
}

}  // namespace ferrow::server
