#include "engine/game_files.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "engine/disk_file.h"

namespace lumora {
namespace lt = libtorrent;
using ferrow::platform::OpenedEntry;

OpenedEntry PinSaveFolder(const std::string& save_path, lt::error_code& ec) {
  const std::string path = save_path.empty() ? std::string(".") : save_path;
  // The save path is the game folder's parent, judged by the client's path rules before it
  // reaches the engine; only what lies below it is opened without links.
  std::error_code made;
  std::filesystem::create_directories(
      std::filesystem::path(std::u8string(path.begin(), path.end())), made);
  OpenedEntry folder = ferrow::platform::PinNativeFolder(path);
  if (!folder.valid()) ec = LastSystemError();
  return folder;
}

OpenedEntry OpenGameFile(const OpenedEntry& save_folder, const std::string& relative, bool write,
                         lt::error_code& ec) {
  const ferrow::platform::OpenBeneathOptions options{
      write ? ferrow::platform::OpenMode::kReadWrite : ferrow::platform::OpenMode::kRead, write};
  OpenedEntry file = ferrow::platform::OpenFileBeneath(save_folder, relative, options);
  if (file.valid()) return file;
  ec = LastSystemError();
  if (!write) {
    if (MeansLink(ec)) ec = lt::error_code(ENOENT, lt::generic_category());
    return file;
  }
  // Whatever refused the open, a link on the way is taken away and the open tried again. The
  // disk threads open files of one folder at once: another may have removed the link first
  // (its removal here then fails) or made the folder meanwhile, so each round opens again.
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    ferrow::platform::RemoveLinksBeneath(save_folder, relative);
    file = ferrow::platform::OpenFileBeneath(save_folder, relative, options);
    if (file.valid()) {
      ec.clear();
      return file;
    }
    ec = LastSystemError();
  }
  return file;
}

}  // namespace lumora
