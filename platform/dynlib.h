// A shared library loaded by name at run time (LoadLibrary / dlopen), unloaded on
// destruction.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ferrow::platform {

class DynamicLibrary {
 public:
  // Loads the library at `path` (the program's form of the path). On failure returns null
  // and puts the system's reason into `error` when given.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& path,
                                              std::string* error = nullptr);
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of an exported function or variable, or null.
  void* Symbol(const char* name) const;

  template <typename Fn>
  Fn* Function(const char* name) const {
    return reinterpret_cast<Fn*>(Symbol(name));
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The file name of a library of ours: "LumoraP2P" -> "LumoraP2P.dll" / "libLumoraP2P.so".
std::string LibraryFileName(std::string_view base_name);

}  // namespace ferrow::platform
