#include "engine/disk_file.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>

#include "platform/win32/open_relative.h"

namespace lumora {
namespace lt = libtorrent;

namespace {

OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

// At most this much per call: ReadFile and WriteFile count in DWORDs.
constexpr std::int64_t kChunk = 1 << 30;

}  // namespace

lt::error_code LastSystemError() {
  return lt::error_code(static_cast<int>(GetLastError()), lt::system_category());
}

bool MeansLink(const lt::error_code& ec) {
  if (ec.category() != lt::system_category()) return false;
  switch (ec.value()) {
    case ferrow::platform::kErrorLink:  // what the opens below a held folder leave
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return true;
    default:
      return false;
  }
}

// The handles are opened for synchronous I/O; the offset goes in the OVERLAPPED structure,
// so that threads sharing a handle never race on its file pointer.
std::int64_t ReadAt(const ferrow::platform::OpenedEntry& file, char* out, std::int64_t size,
                    std::int64_t offset, lt::error_code& ec) {
  std::int64_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(size - done, kChunk));
    if (!ReadFile(file.native(), out + done, want, &n, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      if (error != ERROR_IO_PENDING || !GetOverlappedResult(file.native(), &at, &n, TRUE)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        ec = LastSystemError();
        return -1;
      }
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool WriteAt(const ferrow::platform::OpenedEntry& file, const char* data, std::int64_t size,
             std::int64_t offset, lt::error_code& ec) {
  std::int64_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(size - done, kChunk));
    if (!WriteFile(file.native(), data + done, want, &n, &at) &&
        (GetLastError() != ERROR_IO_PENDING ||
         !GetOverlappedResult(file.native(), &at, &n, TRUE))) {
      ec = LastSystemError();
      return false;
    }
    if (n == 0) {
      ec = lt::error_code(ERROR_DISK_FULL, lt::system_category());
      return false;
    }
    done += n;
  }
  return true;
}

void PrepareForWrites(const ferrow::platform::OpenedEntry& file) {
  DWORD returned = 0;
  // Refused by file systems without sparse files (FAT): the file is then written as it is.
  DeviceIoControl(file.native(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

std::int64_t FileLength(const ferrow::platform::OpenedEntry& file, lt::error_code& ec) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.native(), &size)) {
    ec = LastSystemError();
    return -1;
  }
  return size.QuadPart;
}

bool SetFileLength(const ferrow::platform::OpenedEntry& file, std::int64_t length,
                   lt::error_code& ec) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(file.native(), FileEndOfFileInfo, &end, sizeof end)) {
    ec = LastSystemError();
    return false;
  }
  return true;
}

}  // namespace lumora
