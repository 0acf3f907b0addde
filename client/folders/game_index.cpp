/*
 * Opens the game folder only after CheckGameFolder passes it, then writes or removes the local
 * index through that open folder. Both operations fail when the check or the open fails.
 */
#include "client/folders/game_index.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "common/path_authority.h"
#include "platform/beneath.h"
#include "platform/file_ops.h"
#include "protocol/package_index.h"

namespace ferrow::client {
namespace {

std::unique_ptr<platform::Beneath> OpenGame(const std::string& game_folder) {
  const GameFolderCheck checked = CheckGameFolder(game_folder);
  return checked ? platform::Beneath::Open(*checked.folder) : nullptr;
}

}  // namespace

bool KeepGameIndex(const std::string& game_folder, const std::string& source) {
  std::vector<std::uint8_t> bytes;
  // The source is read whole before the folder is opened, so an unreadable source touches nothing.
  if (!platform::ReadWholeFile(source, bytes)) return false;
  const auto game = OpenGame(game_folder);
  return game && game->WriteFile(protocol::kLocalIndexName, bytes);
}

bool DropGameIndex(const std::string& game_folder) {
  const auto game = OpenGame(game_folder);
  return game && game->RemoveFile(protocol::kLocalIndexName);
}

}  // namespace ferrow::client
