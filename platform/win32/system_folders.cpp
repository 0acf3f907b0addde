/*
 * Collects the paths of system-wide and per-user folders. The known folders for Windows, program
 * files, program data and profiles come first, followed by every path that the registry's profile
 * list names. Empty or unreadable entries are skipped, and duplicates are kept as found.
 */
#include "platform/system_folders.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <iterator>
#include <memory>

#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

struct TaskMemFree {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

struct RegistryKey {
  HKEY handle = nullptr;
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (handle != nullptr) RegCloseKey(handle);
  }
};

void AddKnownFolder(REFKNOWNFOLDERID id, std::vector<std::string>& folders) {
  wchar_t* raw = nullptr;
  // KF_FLAG_DONT_VERIFY returns the path even when the folder does not exist; the holder below
  // frees the text whatever the result.
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  const std::unique_ptr<wchar_t, TaskMemFree> path(raw);
  if (SUCCEEDED(result) && path && *path != L'\0') folders.push_back(Narrow(path.get()));
}

// A text value of the key, its environment variables expanded (ProfileImagePath is
// "%SystemDrive%\Users\name").
std::wstring RegistryPath(HKEY key, const wchar_t* subkey, const wchar_t* name) {
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
  if (RegGetValueW(key, subkey, name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return {};
  // The byte count from the size query becomes characters plus one: 40 bytes give 21, leaving room
  // for a terminator the stored value may lack.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(key, subkey, name, flags, nullptr, value.data(), &bytes) != ERROR_SUCCESS) {
    return {};
  }
  // Cuts the string at its first terminator, dropping the zero padding.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// Every profile folder the system's profile list names (also those of users who are not
// logged on, and the service accounts').
void AddProfileFolders(std::vector<std::string>& folders) {
  RegistryKey list;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0, KEY_READ,
                    &list.handle) != ERROR_SUCCESS) {
    return;
  }
  // Values of the list key itself, as opposed to the per-user subkeys walked below.
  for (const wchar_t* name : {L"ProfilesDirectory", L"Default", L"Public"}) {
    const std::wstring path = RegistryPath(list.handle, nullptr, name);
    if (!path.empty()) folders.push_back(Narrow(path));
  }
  for (DWORD index = 0;; ++index) {
    wchar_t sid[256];
    // Reset on each pass because RegEnumKeyExW overwrites it with the name's length.
    DWORD length = static_cast<DWORD>(std::size(sid));
    const LONG result =
        RegEnumKeyExW(list.handle, index, sid, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    // A subkey that cannot be read, for instance one whose name is longer than the buffer, is
    // skipped rather than ending the walk.
    if (result != ERROR_SUCCESS) continue;
    const std::wstring path = RegistryPath(list.handle, sid, L"ProfileImagePath");
    if (!path.empty()) folders.push_back(Narrow(path));
  }
}

}  // namespace

std::vector<std::string> SystemFolders() {
  std::vector<std::string> folders;
  for (const KNOWNFOLDERID* id :
       {&FOLDERID_Windows, &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramData,
        &FOLDERID_UserProfiles, &FOLDERID_Profile}) {
    AddKnownFolder(*id, folders);
  }
  AddProfileFolders(folders);
  return folders;
}

}  // namespace ferrow::platform
