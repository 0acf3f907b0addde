// File times as Windows counts them, and how finely a volume keeps each time of a file.
#pragma once

#include <cstdint>
#include <string_view>

namespace ferrow::platform {

// A Windows file time: the count of 100-nanosecond intervals since 1601-01-01 00:00 UTC.
using FileTime = std::uint64_t;

inline constexpr FileTime kTicksPerSecond = 10000000;

// How finely a volume keeps each time of a file, in ticks: a time set there and read back
// lies less than this from the one set. 0: a time the system cannot set, never compared.
struct TimeGrain {
  FileTime creation;
  FileTime last_write;
  FileTime last_access;
  bool operator==(const TimeGrain&) const = default;
};

// Every tick of every time: NTFS, ReFS and the other Windows file systems.
inline constexpr TimeGrain kExactTimes{1, 1, 1};

// Linux keeps the modification and access times to the nanosecond, finer than a tick, and
// has no creation time to set.
inline constexpr TimeGrain kLinuxTimes{0, 1, 1};

// FAT (FAT12, FAT16, FAT32) keeps local time: the creation time to 10 ms, the last write to
// 2 s, the last access as a date alone. A time read back is the one set rounded within its
// grain, as long as the PC's offset from UTC has not changed in between: after a change of
// summer time every time reads an hour off and is written once more.
inline constexpr TimeGrain kFatTimes{kTicksPerSecond / 100, 2 * kTicksPerSecond,
                                     24 * 3600 * kTicksPerSecond};

// exFAT keeps UTC with its offset: the creation and last-write times to 10 ms, the last
// access to 2 s.
inline constexpr TimeGrain kExFatTimes{kTicksPerSecond / 100, kTicksPerSecond / 100,
                                       2 * kTicksPerSecond};

// The grain of a Windows volume by the name of its file system as the volume reports it
// ("NTFS", "FAT32", "exFAT"...; any letter case): FAT's or exFAT's, every tick otherwise.
TimeGrain GrainOfFileSystem(std::string_view name);

}  // namespace ferrow::platform
