// The one place where a path becomes the form the wide-character calls take without the
// MAX_PATH limit (Windows side only, header-only so that the engine can use it too).
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/wide.h"

namespace ferrow::platform {

// "\\?\C:\..." or "\\?\UNC\server\...", "\" separators, no trailing separator but after a
// drive root. Such a path reaches the system unnormalised: "." and ".." components and
// trailing dots and spaces are not stripped, so they are resolved here first for a path the
// program gives; a relative path is left as it is.
inline std::wstring LongForm(std::string_view path) {
  std::wstring wide = Wide(path);
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const bool unc = wide.rfind(L"\\\\", 0) == 0;
  const bool drive = wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\';
  if (!unc && !drive) return wide;
  // The same full path Win32 itself would resolve: "." and ".." and separators collapsed.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n > 0) {
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (got > 0 && got < n) {
      full.resize(got);
      wide = std::move(full);
    }
  }
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  return wide;
}

}  // namespace ferrow::platform
