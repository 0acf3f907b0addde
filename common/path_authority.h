// The one place that decides whether a path from the network or a server file (the sync
// list, a "delgame" command, a package index) may reach the file system. Every caller parses
// the text with WindowsPath (windows_path.h) and asks here:
//  - CheckGameFolder: a folder below a drive root, neither the application directory nor
//    one of its parents, reached through no link or junction;
//  - IsSafeRelativePath (windows_path.h): an index entry relative and beneath its folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/windows_path.h"

namespace ferrow {

// The answer for a game folder: its canonical text, or why it was refused.
struct GameFolderCheck {
  std::optional<std::string> folder;
  std::string reason;
  explicit operator bool() const { return folder.has_value(); }
};

// Checks a game folder (with or without a trailing separator): parsed by the rules above, a
// drive root (on Linux also the rooted form) followed by at least one component, not the
// application directory nor one of its parents, and not reached through a link or junction
// in any existing component below its root. The application directory is compared as the
// system resolves both paths (links, letter case, short names and the like cannot disguise
// it). A folder that does not exist yet passes when its text passes.
GameFolderCheck CheckGameFolder(std::string_view text);

}  // namespace ferrow
