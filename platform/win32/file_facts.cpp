#include "platform/win32/file_facts.h"

#include <cstdint>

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
                   TimeOf(basic.LastWriteTime), TimeOf(basic.LastAccessTime)};
}

bool SetTimesOfOpenFile(HANDLE file, FileTime time) {
  if (time >= (std::uint64_t{1} << 63)) return false;
  // Zero attributes and a zero change time leave those as they are.
  FILE_BASIC_INFO basic{};
  basic.CreationTime.QuadPart = static_cast<LONGLONG>(time);
  basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(time);
  basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(time);
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace ferrow::platform
