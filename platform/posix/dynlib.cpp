/*
 * Loads a shared library with dlopen, resolving all its symbols at load and keeping them out of
 * the global namespace, looks symbols up by name, and closes it with the object.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include "platform/fs.h"

namespace ferrow::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path,
                                                     std::string* error) {
  // RTLD_NOW makes an unresolved symbol fail the load here instead of at its first call.
  void* handle = dlopen(NativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      // dlerror may return null, so a generic message naming the path is the fallback.
      const char* reason = dlerror();
      *error = reason != nullptr ? reason : "cannot load " + path;
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

std::string LibraryFileName(std::string_view base_name) {
  // "zip" becomes "libzip.so".
  return "lib" + std::string(base_name) + ".so";
}

}  // namespace ferrow::platform
