// Registry writes shared by the Windows side (Windows side only).
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace ferrow::platform {

// Stores `value` as the text value `name` of `key` below `root`, creating the key when
// missing. True when it was written.
inline bool WriteRegistryText(HKEY root, const std::wstring& key, const std::string& name,
                              const std::string& value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const std::wstring wide = Wide(value);
  const LONG result = RegSetValueExW(handle, Wide(name).c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(wide.c_str()),
                                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return result == ERROR_SUCCESS;
}

}  // namespace ferrow::platform
