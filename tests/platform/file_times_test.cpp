/*
 * Tests how HasAllFileTimes decides whether the creation, last-write and last-access times read
 * from a file already match a wanted time, within the time grain of the file's volume. It also
 * tests how GrainOfFileSystem picks that grain from the file system's name. Each case builds a
 * FileFacts with a size of 1 and the case's three times, so only the times and the grain decide
 * the result.
 */
#include "platform/file_times.h"

#include <gtest/gtest.h>

#include "platform/file_ops.h"

namespace ferrow::platform {
namespace {

constexpr FileTime kSecond = kTicksPerSecond;
constexpr FileTime kHour = 3600 * kSecond;
constexpr FileTime kTime = 133500000012345678;  // 2024-01-20, 1.2345678 s past the minute

// Whether the times read back from a file are the ones setting `wanted` leaves on its
// volume: on FAT a time reads back rounded to 2 s (and the last access to its date), on
// exFAT to 10 ms, elsewhere exactly.
TEST(HasAllFileTimes, WithinTheGrainOfTheVolume) {
  struct Case {
    const char* what;
    // kLinuxTimes ignores creation, so a creation read as 0 still matches, while a last access
    // read as 0 does not.
    TimeGrain grain;
    FileTime creation;
    FileTime last_write;
    FileTime last_access;
    // The time that was set on every field; a wanted time of 0 is refused even when every time
    // read is 0, as the "no time wanted" row shows.
    FileTime wanted;
    bool has_all;
  };
  constexpr FileTime T = kTime;
  // The FAT rows put each time just inside its grain around T. Creation is within 99999 ticks,
  // since 10 ms is 100000 ticks. Last write is within 2 s, and last access is within a day. One
  // tick past a grain, as in "creation 10 ms off", fails.
  const Case cases[] = {
      {"NTFS: every time as set", kExactTimes, T, T, T, T, true},
      {"NTFS: last write a tick later", kExactTimes, T, T + 1, T, T, false},
      {"NTFS: last access a tick earlier", kExactTimes, T, T, T - 1, T, false},
      {"NTFS: creation a tick earlier", kExactTimes, T - 1, T, T, T, false},
      {"Linux: no creation time to set", kLinuxTimes, 0, T, T, T, true},
      {"Linux: access between two ticks (read as 0)", kLinuxTimes, 0, T, 0, T, false},
      {"FAT: rounded down within the grains", kFatTimes, T - 99999, T - 2 * kSecond + 1,
       T - 24 * kHour + 1, T, true},
      {"FAT: rounded up within the grains", kFatTimes, T + 99999, T + 2 * kSecond - 1, T, T, true},
      {"FAT: creation 10 ms off", kFatTimes, T + 100000, T, T, T, false},
      {"FAT: last write 2 s off", kFatTimes, T, T - 2 * kSecond, T, T, false},
      {"FAT: last access a day off", kFatTimes, T, T, T - 24 * kHour, T, false},
      {"FAT: the offset from UTC changed, every time an hour off", kFatTimes, T + kHour, T + kHour,
       T + kHour, T, false},
      {"exFAT: within the grains", kExFatTimes, T - 99999, T + 99999, T + 2 * kSecond - 1, T, true},
      {"exFAT: last write 10 ms off", kExFatTimes, T, T + 100000, T, T, false},
      {"exFAT: last write a second off", kExFatTimes, T, T - kSecond, T, T, false},
      {"exFAT: last access 2 s off", kExFatTimes, T, T, T - 2 * kSecond, T, false},
      {"no time wanted", kFatTimes, 0, 0, 0, 0, false},
      {"a time never set", kExactTimes, 1ull << 63, 1ull << 63, 1ull << 63, 1ull << 63, false},
  };
  for (const Case& c : cases) {
    // The fields go size, last write, last access, creation, grain, which is not the order of the
    // Case columns.
    const FileFacts facts{1, c.last_write, c.last_access, c.creation, c.grain};
    EXPECT_EQ(HasAllFileTimes(facts, c.wanted), c.has_all) << c.what;
  }
}

TEST(GrainOfFileSystem, ByTheNameTheVolumeReports) {
  struct Case {
    const char* name;
    TimeGrain grain;
  };
  // Names match whatever their case ("fat16", "EXFAT") but only in full, so "FAT32X" and the empty
  // name fall back to exact times.
  const Case cases[] = {
      {"NTFS", kExactTimes},  {"ReFS", kExactTimes},   {"FAT", kFatTimes},
      {"FAT32", kFatTimes},   {"fat16", kFatTimes},    {"exFAT", kExFatTimes},
      {"EXFAT", kExFatTimes}, {"FAT32X", kExactTimes}, {"", kExactTimes},
  };
  for (const Case& c : cases) EXPECT_EQ(GrainOfFileSystem(c.name), c.grain) << c.name;
}

}  // namespace
}  // namespace ferrow::platform
