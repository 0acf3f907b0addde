/*
 * Keeps string settings under HKEY_CURRENT_USER at Software\VB and VBA Program
 * Settings\<application>\<section>, one registry value per key. Reading tries the current user's
 * hive first. When that gives an empty result, it tries the hive of the user at the console, found
 * under HKEY_USERS by the SID text of that session's token. Writing and deleting touch only the
 * current user's hive. Text crosses the registry API as UTF-16 through Wide and Narrow.
 */
#include "platform/user_settings.h"

#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include "platform/win32/registry.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

std::wstring KeyPath(const std::string& application, const std::string& section) {
  return L"Software\\VB and VBA Program Settings\\" + Wide(application) + L"\\" + Wide(section);
}

// Empty when the key cannot be opened, the query fails, or the value is not REG_SZ or
// REG_EXPAND_SZ, so a caller cannot tell these cases from a stored empty string.
std::string ReadValue(HKEY root, const std::wstring& path, const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return {};
  std::wstring value(4096, L'\0');
  DWORD type = 0;
  // In bytes on the way in; RegQueryValueExW replaces it with the size of the data it wrote, which
  // counts the terminating null when one is stored.
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  const LONG r = RegQueryValueExW(handle, Wide(key).c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(value.data()), &bytes);
  RegCloseKey(handle);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // Bytes back to characters, then trailing nulls dropped: "ab" stored with its terminator is 6
  // bytes, so 3 characters, then "ab".
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return Narrow(value);
}

// The SID text of the user logged on at the console; empty when nobody is or it cannot be
// asked (WTSQueryUserToken needs the rights of a service running as LocalSystem).
std::wstring ConsoleUserSid() {
  using GetSessionFn = DWORD(WINAPI*)();
  using QueryTokenFn = BOOL(WINAPI*)(ULONG, PHANDLE);
  // kernel32 is already loaded, so its handle is only borrowed and never freed; wtsapi32 is loaded
  // here and freed on both return paths.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto get_session = reinterpret_cast<GetSessionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "WTSGetActiveConsoleSessionId")));
  const HMODULE wts = LoadLibraryW(L"wtsapi32.dll");
  if (get_session == nullptr || wts == nullptr) {
    if (wts != nullptr) FreeLibrary(wts);
    return {};
  }
  const auto query_token = reinterpret_cast<QueryTokenFn>(
      reinterpret_cast<void*>(GetProcAddress(wts, "WTSQueryUserToken")));
  std::wstring sid_text;
  HANDLE token = nullptr;
  // 0xFFFFFFFF is what WTSGetActiveConsoleSessionId returns when no session is attached to the
  // console.
  const DWORD session = get_session();
  if (query_token != nullptr && session != 0xFFFFFFFF && query_token(session, &token)) {
    BYTE buffer[256];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
      LPWSTR text = nullptr;
      // ConvertSidToStringSidW allocates the string, so it must go back with LocalFree once it has
      // been copied.
      if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        sid_text = text;
        LocalFree(text);
      }
    }
    CloseHandle(token);
  }
  FreeLibrary(wts);
  return sid_text;
}

}  // namespace

std::string ReadUserSetting(const std::string& application, const std::string& section,
                            const std::string& key) {
  const std::wstring path = KeyPath(application, section);
  // A program started by a service runs under the service's account and keeps its
  // settings there; one started by the logged-on user keeps them in that user's hive.
  std::string value = ReadValue(HKEY_CURRENT_USER, path, key);
  // A value stored as an empty string also falls through to the console user's hive.
  if (!value.empty()) return value;
  if (const std::wstring sid = ConsoleUserSid(); !sid.empty()) {
    value = ReadValue(HKEY_USERS, sid + L"\\" + path, key);
  }
  return value;
}

bool WriteUserSetting(const std::string& application, const std::string& section,
                      const std::string& key, const std::string& value) {
  return WriteRegistryText(HKEY_CURRENT_USER, KeyPath(application, section), key, value);
}

bool DeleteUserSetting(const std::string& application, const std::string& section,
                       const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath(application, section).c_str(), 0, KEY_SET_VALUE,
                    &handle) != ERROR_SUCCESS) {
    // A key that cannot be opened counts as nothing to delete, as does a missing value below: both
    // report success.
    return true;
  }
  const LONG r = RegDeleteValueW(handle, Wide(key).c_str());
  RegCloseKey(handle);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

}  // namespace ferrow::platform
