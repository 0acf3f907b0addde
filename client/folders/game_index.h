// The package index a sync leaves in its game folder ("\LumoraPkg.idx"), written and removed
// only through the game folder that the path authority passed, opened and held: a folder
// renamed and replaced by a link right after the clean-up never receives it elsewhere.
#pragma once

#include <string>

namespace ferrow::client {

// Writes the index at `source` as the game folder's own, whole or not at all (a temporary
// name, then renamed into place). False when the folder is refused, missing or a link, or
// the index cannot be read or written.
bool KeepGameIndex(const std::string& game_folder, const std::string& source);

// Removes the game folder's own index (a link in its place goes itself); false when the
// folder is refused or nothing was removed.
bool DropGameIndex(const std::string& game_folder);

}  // namespace ferrow::client
