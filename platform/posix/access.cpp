#include "platform/access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"

namespace ferrow::platform {
namespace fs = std::filesystem;

bool RestrictProgramFolder(std::string_view folder) {
  std::error_code ec;
  // Run by root, the folder and its files become root's too: their owner could give the
  // write permission back.
  const bool root = geteuid() == 0;
  const auto take_write = [&ec, root](const fs::path& path) {
    if (root && lchown(path.c_str(), 0, 0) != 0) return false;
    fs::permissions(path, fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    return !ec;
  };
  const fs::path native(NativePath(folder));
  if (!take_write(native)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(native, ec)) {
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec) && !take_write(entry.path())) {
      return false;
    }
  }
  return !ec;
}

bool RestrictToAdministrators(std::string_view file) {
  return chmod(NativePath(file).c_str(), S_IRUSR | S_IWUSR) == 0;
}

}  // namespace ferrow::platform
