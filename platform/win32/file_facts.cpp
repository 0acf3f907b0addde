#include "platform/win32/file_facts.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

FileTime TimeOf(const LARGE_INTEGER& value) {
  return static_cast<FileTime>(value.QuadPart);
}

}  // namespace

std::optional<FileFacts> FactsOfOpenFile(HANDLE file) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      standard.Directory || standard.EndOfFile.QuadPart < 0) {
    return std::nullopt;
  }
  return FileFacts{static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                   TimeOf(basic.LastWriteTime), TimeOf(basic.LastAccessTime),
                   TimeOf(basic.CreationTime), GrainOfOpenFile(file)};
}

bool SetTimesOfOpenFile(HANDLE file, FileTime time) {
  if (time >= (std::uint64_t{1} << 63)) return false;
  // Most files of a game have their times already: a look costs less than a write, and on
  // FAT or exFAT a time never reads back exactly as it was set.
  if (const auto facts = FactsOfOpenFile(file); facts && HasAllFileTimes(*facts, time)) {
    return true;
  }
  // Zero attributes and a zero change time leave those as they are.
  FILE_BASIC_INFO basic{};
  basic.CreationTime.QuadPart = static_cast<LONGLONG>(time);
  basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(time);
  basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(time);
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

TimeGrain GrainOfOpenFile(HANDLE file) {
  DWORD serial = 0;
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    return kExactTimes;
  }
  static std::mutex mutex;
  static std::map<DWORD, TimeGrain> known;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = known.find(serial); found != known.end()) return found->second;
  }
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, name,
                                     MAX_PATH + 1)) {
    return kExactTimes;
  }
  const TimeGrain grain = GrainOfFileSystem(Narrow(name));
  const std::lock_guard<std::mutex> lock(mutex);
  known.emplace(serial, grain);
  return grain;
}

}  // namespace ferrow::platform
