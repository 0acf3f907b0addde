// The wall clock as the server stores it: whole seconds since 1970-01-01 00:00 UTC.
#pragma once

#include <chrono>
#include <cstdint>

namespace ferrow::server {

inline std::int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace ferrow::server
