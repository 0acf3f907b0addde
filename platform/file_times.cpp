#include "platform/file_times.h"

#include <algorithm>
#include <cctype>

#include "platform/file_ops.h"

namespace ferrow::platform {
namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// True when `kept`, read back from a volume that keeps this time to `grain` ticks, is what
// setting `wanted` leaves there: nearer to it than one grain.
bool Keeps(FileTime kept, FileTime wanted, FileTime grain) {
  if (grain == 0) return true;
  const FileTime apart = kept > wanted ? kept - wanted : wanted - kept;
  return apart < grain;
}

}  // namespace

TimeGrain GrainOfFileSystem(std::string_view name) {
  for (const std::string_view fat : {"FAT", "FAT12", "FAT16", "FAT32"}) {
    if (SameLetters(name, fat)) return kFatTimes;
  }
  if (SameLetters(name, "exFAT")) return kExFatTimes;
  return kExactTimes;
}

bool HasAllFileTimes(const FileFacts& facts, FileTime time) {
  // A zero time is no time to compare with; times from 2^63 on are never set.
  if (time == 0 || time >= (std::uint64_t{1} << 63)) return false;
  return Keeps(facts.creation, time, facts.grain.creation) &&
         Keeps(facts.last_write, time, facts.grain.last_write) &&
         Keeps(facts.last_access, time, facts.grain.last_access);
}

}  // namespace ferrow::platform
