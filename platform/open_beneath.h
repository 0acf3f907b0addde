// Opening what lies below a held folder without ever passing through a link.
//
// Each component of a relative path is opened relative to the folder before it (openat on
// Linux, NtCreateFile with a root directory on Windows), and a symbolic link or junction met
// on the way, or standing in the entry's own place, fails the open. A folder swapped for a
// link while the caller works is therefore never followed, and nothing is re-resolved by
// path name. The engine opens every file of a download this way; the client's operations
// below a game folder build on the same opens.
#pragma once

#include <string_view>
#include <utility>

namespace ferrow::platform {

// A file or folder opened by the system (a descriptor on Linux, a HANDLE on Windows),
// closed when it goes.
class OpenedEntry {
 public:
#ifdef _WIN32
  using Native = void*;
  static Native Invalid() {
    return reinterpret_cast<Native>(static_cast<long long>(-1));
  }
#else
  using Native = int;
  static Native Invalid() {
    return -1;
  }
#endif

  OpenedEntry() = default;
  explicit OpenedEntry(Native native) : native_(native) {}
  OpenedEntry(OpenedEntry&& other) noexcept : native_(other.release()) {}
  OpenedEntry& operator=(OpenedEntry&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = other.release();
    }
    return *this;
  }
  OpenedEntry(const OpenedEntry&) = delete;
  OpenedEntry& operator=(const OpenedEntry&) = delete;
  ~OpenedEntry() {
    Close();
  }

  // Windows calls fail with either INVALID_HANDLE_VALUE or NULL; on Linux every descriptor
  // from 0 up is open (a service whose standard input is closed gets 0 from open()).
#ifdef _WIN32
  bool valid() const {
    return native_ != Invalid() && native_ != nullptr;
  }
#else
  bool valid() const {
    return native_ >= 0;
  }
#endif
  Native native() const {
    return native_;
  }
  Native release() {
    return std::exchange(native_, Invalid());
  }
  void Close();

 private:
  Native native_ = Invalid();
};

// Opens the folder at `path` (the program's form, see fs.h) and holds it: on Windows it can
// be neither renamed nor deleted while held, and it may be listed and opened below. Invalid
// when it is missing, not a folder, or a link or junction itself.
OpenedEntry PinFolderAt(std::string_view path);

// The same for a native path (as the system spells it, the engine's save path): on Windows
// the program's form is the native one; on Linux no drive letter is mapped.
#ifdef _WIN32
inline OpenedEntry PinNativeFolder(std::string_view native_path) {
  return PinFolderAt(native_path);
}
#else
OpenedEntry PinNativeFolder(std::string_view native_path);
#endif

enum class OpenMode { kRead, kReadWrite };

struct OpenBeneathOptions {
  OpenMode mode = OpenMode::kRead;
  // Creates the file when it is missing, and every missing folder on the way.
  bool create = false;
};

// Opens the regular file `relative` ("/" or "\" between components, UTF-8) below the held
// `folder`. Invalid when a component is missing (and not created), is "." or "..", is a
// link or junction, or when the last one is not a regular file; the system's error code is
// left set (errno, GetLastError).
OpenedEntry OpenFileBeneath(const OpenedEntry& folder, std::string_view relative,
                            OpenBeneathOptions options);

// Removes every symbolic link or junction that stands on the way to `relative` below the
// held `folder`, or in its own place: the link itself, never what it points to. Stops at the
// first component that is missing or not a folder. True when no link is left on the way;
// false when one could not be removed or the path has a "." or ".." component.
bool RemoveLinksBeneath(const OpenedEntry& folder, std::string_view relative);

}  // namespace ferrow::platform
