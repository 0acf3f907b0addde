/*
 * Returns a fixed list of top-level folder paths, each written with backslash separators.
 */
#include "platform/system_folders.h"

namespace ferrow::platform {

std::vector<std::string> SystemFolders() {
  return {"\\", "\\etc", "\\usr", "\\var", "\\home", "\\root", "\\boot"};
}

}  // namespace ferrow::platform
