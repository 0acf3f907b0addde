/*
 * Writes byte buffers to files by UTF-8 path. WriteWholeFile creates or overwrites the file in
 * place. ReplaceWholeFile first writes a flushed sibling named with ".new", may restrict it to
 * administrators, and then moves it over the target with write-through. Because of that order, the
 * target holds either its old bytes or its new ones.
 */
#include "platform/file_write.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/access.h"
#include "platform/text.h"

namespace ferrow::platform {

namespace {

bool WriteWide(const std::u16string& wide, std::span<const std::uint8_t> bytes, bool flush) {
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < bytes.size()) {
    // Each chunk is at most 2^30 bytes so its count fits a DWORD; a write that reports zero bytes
    // fails the loop instead of spinning.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    ok = WriteFile(file, bytes.data() + written, chunk, &done, nullptr) && done > 0;
    written += done;
  }
  ok = ok && (!flush || FlushFileBuffers(file));
  // The handle is closed even after a failed write, and a failed close also makes the result
  // false.
  return CloseHandle(file) && ok;
}

}  // namespace

bool WriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes) {
  return WriteWide(Utf8ToUtf16(path), bytes, false);
}

bool ReplaceWholeFile(std::string_view path, std::span<const std::uint8_t> bytes,
                      bool administrators_only) {
  const std::u16string target = Utf8ToUtf16(path);
  const std::u16string sibling = target + u".new";
  const auto* from = reinterpret_cast<const wchar_t*>(sibling.c_str());
  if (!WriteWide(sibling, bytes, true) ||
      (administrators_only && !RestrictToAdministrators(std::string(path) + ".new")) ||
      !MoveFileExW(from, reinterpret_cast<const wchar_t*>(target.c_str()),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Any failed step removes the sibling and leaves the target as it was.
    DeleteFileW(from);
    return false;
  }
  return true;
}

}  // namespace ferrow::platform
