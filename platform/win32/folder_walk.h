// Handles on entries that never follow a link, shared by the folder deletion and the
// operations below a game folder.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace ferrow::platform {

// A handle closed on every path.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// Opens the entry itself (a link or junction is not followed).
inline Handle OpenEntry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  return Handle(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The attributes of an open entry; INVALID_FILE_ATTRIBUTES when they cannot be read.
inline DWORD AttributesOf(const Handle& handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.dwFileAttributes;
}

// Opens a folder and holds it: without FILE_SHARE_DELETE nobody can rename or replace it
// while the handle is open. Invalid when it is missing, not a folder, or a link.
inline Handle PinFolder(const std::wstring& path) {
  Handle folder =
      OpenEntry(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  const DWORD attributes = AttributesOf(folder);
  const bool plain = attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return plain ? std::move(folder) : Handle();
}

// Deletes the entry at `path`, never what a link there points to: a file, a link itself, or
// (when `folders`) a folder with everything in it, each folder held while it is emptied.
bool RemoveEntryItself(const std::wstring& path, bool folders);

}  // namespace ferrow::platform
