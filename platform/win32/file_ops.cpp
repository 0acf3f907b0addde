#include "platform/file_ops.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>

#include "platform/fs.h"
#include "platform/open_beneath.h"
#include "platform/text.h"
#include "platform/win32/file_facts.h"
#include "platform/win32/folder_walk.h"
#include "platform/win32/long_path.h"
#include "platform/win32/open_relative.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

using Handle = OpenedEntry;

std::wstring WidePath(std::string_view path) {
  return LongForm(NativePath(path));
}

Handle Open(std::string_view path, DWORD access, DWORD share, DWORD disposition) {
  return Handle(CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Opens for writing without following a link: a link or junction in the file's place gives
// an invalid handle, so its target is never changed.
Handle OpenForWrite(std::string_view path, DWORD access, DWORD disposition) {
  Handle file(CreateFileW(WidePath(path).c_str(), access | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const auto nature = file.valid() ? NatureOf(file.native()) : std::nullopt;
  if (!nature || nature->link()) return Handle(INVALID_HANDLE_VALUE);
  if (nature->reparse == ReparseKind::kData && (access & GENERIC_WRITE)) {
    // A file whose data a filter supplies (compressed, deduplicated, in the cloud) is
    // written through an open that lets the filter in, and must still be the same file.
    Handle data(ReOpenFile(file.native(), access | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
    if (!data.valid() || !SameEntry(file.native(), data.native()))
      return Handle(INVALID_HANDLE_VALUE);
    return Handle(data.release());
  }
  return Handle(file.release());
}

// A list of one name for the shell (which takes no "\\?\" form): the text followed by two
// NUL characters.
std::wstring DoubleNulList(std::string_view path) {
  std::wstring list = Wide(NativePath(path));
  list.push_back(L'\0');
  list.push_back(L'\0');
  return list;
}

}  // namespace

std::optional<DiskFigures> QueryDiskSpace(std::string_view root) {
  const std::optional<std::string> ansi = ToAnsiExact(NativePath(root));
  ULARGE_INTEGER available{}, total{}, free{};
  if (!ansi || !GetDiskFreeSpaceExA(ansi->c_str(), &available, &total, &free)) {
    return std::nullopt;
  }
  return DiskFigures{total.QuadPart, free.QuadPart};
}

std::optional<FileFacts> QueryFileFacts(std::string_view path) {
  // Attributes only, every sharing granted: a file a running game holds open, even for
  // writing with reading shared alone, still gives its facts. A folder opens too (backup
  // semantics) and is refused by the facts.
  const Handle file(CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  return FactsOfOpenFile(file.native());
}

bool SetAllFileTimes(std::string_view path, FileTime time) {
  if (time >= (std::uint64_t{1} << 63)) return false;
  // The attributes alone: a read-only file and a file in use take their times too.
  const Handle file = OpenForWrite(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING);
  return file.valid() && SetTimesOfOpenFile(file.native(), time);
}

bool SetFileLengthTo(std::string_view path, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const Handle file = OpenForWrite(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (!file.valid()) return false;
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(file.native(), position, nullptr, FILE_BEGIN) &&
         SetEndOfFile(file.native());
}

bool CreateOrTruncateFile(std::string_view path) {
  return SetFileLengthTo(path, 0);
}

bool ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const Handle file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  LARGE_INTEGER size{};
  if (!file.valid() || !GetFileSizeEx(file.native(), &size) || size.QuadPart <= 0) return false;
  std::vector<std::uint8_t> content(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(file.native(), content.data() + done, chunk, &read, nullptr) || read == 0) {
      return false;
    }
    done += read;
  }
  bytes = std::move(content);
  return true;
}

bool CopyFileOver(std::string_view source, std::string_view destination) {
  // A link or junction in the destination's place is never written through.
  if (IsLink(destination)) return false;
  return CopyFileW(WidePath(source).c_str(), WidePath(destination).c_str(), FALSE) != 0;
}

bool RemoveFileOrLink(std::string_view path) {
  const std::wstring wide = WidePath(path);
  if (DeleteFileW(wide.c_str())) return true;
  // A link to a folder (symbolic link or junction) is removed as an empty folder: that
  // deletes the reparse point itself, never the folder it points to.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return RemoveDirectoryW(wide.c_str()) != 0;
  }
  return false;
}

bool ListFolder(std::string_view folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  const Handle open(CreateFileW(WidePath(folder).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return open.valid() && ListOpenFolder(open.native(), entries);
}

std::int32_t ShellFileOperation(std::int32_t operation, std::string_view source,
                                std::string_view destination) {
  const std::wstring from = DoubleNulList(source);
  const bool with_destination = operation == kShellMove || operation == kShellCopy;
  const std::wstring to = with_destination ? DoubleNulList(destination) : std::wstring();
  SHFILEOPSTRUCTW request{};
  request.hwnd = nullptr;
  request.wFunc = static_cast<UINT>(operation);
  request.pFrom = from.c_str();
  request.pTo = with_destination ? to.c_str() : nullptr;
  // No progress display, no confirmation, no error display; no undo, so nothing goes to the
  // recycle bin.
  request.fFlags = 0x414;
  return SHFileOperationW(&request);
}

}  // namespace ferrow::platform
