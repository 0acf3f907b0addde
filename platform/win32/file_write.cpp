#include "platform/file_write.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/text.h"

namespace ferrow::platform {

bool WriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes) {
  const std::u16string wide = Utf8ToUtf16(path);
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    ok = WriteFile(file, bytes.data() + written, chunk, &done, nullptr) && done > 0;
    written += done;
  }
  return CloseHandle(file) && ok;
}

bool ReplaceFileWith(std::string_view to, std::string_view from) {
  const std::u16string wide_from = Utf8ToUtf16(from);
  const std::u16string wide_to = Utf8ToUtf16(to);
  return MoveFileExW(reinterpret_cast<const wchar_t*>(wide_from.c_str()),
                     reinterpret_cast<const wchar_t*>(wide_to.c_str()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace ferrow::platform
