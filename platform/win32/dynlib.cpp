/*
 * Loads a DLL from a UTF-8 path through its wide form, hands out the addresses of its exports, and
 * frees it when the owning object is destroyed; LibraryFileName adds the ".dll" extension to a
 * base name.
 */
#include "platform/dynlib.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace ferrow::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryW(Wide(path).c_str());
  if (module == nullptr) {
    // The error text carries the system code of the failed load; without an error string the null
    // result alone reports the failure.
    if (error != nullptr) {
      *error = "cannot load " + path + " (system error " + std::to_string(GetLastError()) + ")";
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(module));
}

DynamicLibrary::~DynamicLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

// Null when the module has no export by that name.
void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string LibraryFileName(std::string_view base_name) {
  return std::string(base_name) + ".dll";
}

}  // namespace ferrow::platform
