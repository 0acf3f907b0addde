#include "platform/file_ops.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

// A file handle closed on every path.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

std::wstring WidePath(std::string_view path) {
  return Wide(NativePath(path));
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
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Handle(INVALID_HANDLE_VALUE);
  }
  return Handle(file.release());
}

FILETIME ToFiletime(FileTime time) {
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return out;
}

// A list of one name for the shell: the text followed by two NUL characters.
std::wstring DoubleNulList(std::string_view path) {
  std::wstring list = WidePath(path);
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
  const Handle file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file.valid()) return std::nullopt;
  LARGE_INTEGER size{};
  FILETIME access{};
  FILETIME write{};
  if (!GetFileSizeEx(file.get(), &size) || !GetFileTime(file.get(), nullptr, &access, &write)) {
    return std::nullopt;
  }
  return FileFacts{static_cast<std::uint64_t>(size.QuadPart),
                   (static_cast<FileTime>(write.dwHighDateTime) << 32) | write.dwLowDateTime,
                   (static_cast<FileTime>(access.dwHighDateTime) << 32) | access.dwLowDateTime};
}

bool SetAllFileTimes(std::string_view path, FileTime time) {
  if (time >= (std::uint64_t{1} << 63)) return false;
  const Handle file = OpenForWrite(path, GENERIC_WRITE, OPEN_EXISTING);
  if (!file.valid()) return false;
  const FILETIME value = ToFiletime(time);
  return SetFileTime(file.get(), &value, &value, &value) != 0;
}

bool HasAllFileTimes(const FileFacts&, FileTime) {
  return false;
}

bool SetFileLengthTo(std::string_view path, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const Handle file = OpenForWrite(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (!file.valid()) return false;
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
}

bool CreateOrTruncateFile(std::string_view path) {
  return SetFileLengthTo(path, 0);
}

bool ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const Handle file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  LARGE_INTEGER size{};
  if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) return false;
  std::vector<std::uint8_t> content(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(file.get(), content.data() + done, chunk, &read, nullptr) || read == 0) {
      return false;
    }
    done += read;
  }
  bytes = std::move(content);
  return true;
}

bool CopyFileOver(std::string_view source, std::string_view destination) {
  // A link or junction in the destination's place is never written through.
  const DWORD attributes = GetFileAttributesW(WidePath(destination).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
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
  std::wstring pattern = WidePath(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern.push_back(L'\\');
  pattern += L"*.*";
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    EntryKind kind = EntryKind::kFile;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      kind = EntryKind::kLink;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      kind = EntryKind::kFolder;
    }
    entries.push_back({Narrow(name), kind});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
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
