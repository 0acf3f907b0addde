#include "platform/fs.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide.h"

namespace ferrow::platform {

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return Narrow(std::wstring_view(buffer.data(), n));
}

std::string NativePath(std::string_view path) {
  return std::string(path);
}
std::string ProgramPath(std::string_view native_path) {
  return std::string(native_path);
}
void SetDriveDirectory(char, const std::string&) {}
void ResetDriveTable() {}

bool PathExists(std::string_view path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(std::string_view path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(std::string_view path) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0;
}

bool RemoveFile(std::string_view path) {
  return DeleteFileW(Wide(path).c_str()) != 0;
}

std::optional<std::uint64_t> FileSize(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace ferrow::platform
