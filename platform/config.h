// Platform decisions, made once. Code outside platform/ never tests _WIN32 itself.
#pragma once

#if defined(_WIN32)
#define FERROW_WINDOWS 1
#define FERROW_POSIX 0
#else
#define FERROW_WINDOWS 0
#define FERROW_POSIX 1
#endif

namespace ferrow::platform {
inline constexpr bool kWindows = FERROW_WINDOWS;
}  // namespace ferrow::platform
