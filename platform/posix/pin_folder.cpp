// PinFolderAt on Linux: the program's form turned into the native path (the drive table),
// kept apart from open_beneath.cpp, which the engine compiles without the drive table.
#include "platform/fs.h"
#include "platform/open_beneath.h"

namespace ferrow::platform {

OpenedEntry PinFolderAt(std::string_view path) {
  return PinNativeFolder(NativePath(path));
}

}  // namespace ferrow::platform
