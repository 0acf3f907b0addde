#include "platform/folder_delete.h"

#include <windows.h>

#include <string>

#include "platform/win32/folder_walk.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

// The path in the form that lifts the MAX_PATH limit: "\\?\C:\..." or "\\?\UNC\server\...".
std::wstring LongForm(std::string_view path) {
  std::wstring wide = Wide(path);
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  return wide;
}

// Wine, which runs the Windows build in tests, maps links to host symbolic links and deletes
// what such a link points to when asked to delete the link itself (seen with Wine 8.0, with
// and without FILE_FLAG_OPEN_REPARSE_POINT). There a link is left alone and the deletion
// reports failure, so nothing outside the folder is ever touched.
bool LinksDeleteTheirTargets() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

bool RemoveEntry(const std::wstring& path, DWORD attributes);

bool EmptyFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (!RemoveEntry(folder + L"\\" + name, data.dwFileAttributes)) ok = false;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return ok;
}

bool RemoveEntry(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && LinksDeleteTheirTargets()) return false;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Held while it is emptied, so it cannot be swapped for a link meanwhile. A junction or
    // directory link is a reparse point: it goes by itself below, unopened.
    Handle pin = PinFolder(path);
    const bool emptied = pin.valid() && EmptyFolder(path);
    pin.Close();
    return RemoveDirectoryW(path.c_str()) && emptied;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str()) != 0;
  // A file link is deleted, never its target.
  return DeleteFileW(path.c_str()) != 0;
}

}  // namespace

bool RemoveEntryItself(const std::wstring& path, bool folders) {
  const DWORD attributes = GetFileAttributesW(path.c_str());  // of a link itself
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!folders && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  return RemoveEntry(path, attributes);
}

bool DeleteFolderTree(std::string_view path) {
  const std::wstring folder = LongForm(path);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (folder.empty() || attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Only a link to a file may stand where the folder was named.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !LinksDeleteTheirTargets() &&
           DeleteFileW(folder.c_str());
  }
  return RemoveEntry(folder, attributes);
}

bool PinLoadedModule(const void* address) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            static_cast<LPCWSTR>(address), &module) != 0;
}

}  // namespace ferrow::platform
