// The one place that decides whether a path from the network or a server file (the sync
// list, a "delgame" command, a package index) may reach the file system. Every caller parses
// the text with WindowsPath (windows_path.h) and asks here:
//  - CheckGameFolder: a folder below a drive root, neither the application directory nor
//    one of its parents, nor a folder the system needs nor one of its parents, below one of
//    the game roots when CONFIG.INI names them, reached through no link or junction;
//  - IsSafeRelativePath (windows_path.h): an index entry relative and beneath its folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/windows_path.h"

namespace ferrow {

// The answer for a game folder: its canonical text, or why it was refused.
struct GameFolderCheck {
  std::optional<std::string> folder;
  std::string reason;
  explicit operator bool() const { return folder.has_value(); }
};

// Checks a game folder (with or without a trailing separator): parsed by the rules above, a
// drive root (on Linux also the rooted form) followed by at least one component; not the
// application directory, nor a folder the system needs (platform/system_folders.h), nor
// one of their parents; with GAMEROOTS in CONFIG.INI ([SYSTEM]), below one of its folders;
// and not reached through a link or junction in any existing component below its root.
// Folders are compared as the system resolves them (links, letter case, short names and
// the like cannot disguise them). A folder that does not exist yet passes when its text
// passes. CONFIG.INI is read at each call.
GameFolderCheck CheckGameFolder(std::string_view text);

// GAMEROOTS as written in CONFIG.INI: folders separated by ";" ("D:\;E:\Games"), spaces
// around each ignored, empty entries skipped. `set` is false when the text holds no folder
// (no roots asked for). A list with any entry that is not a folder on a local drive (or, on
// Linux, a rooted folder) is refused as a whole: `reason` tells why and `roots` is empty,
// so that no game folder passes.
struct GameRoots {
  bool set = false;
  std::vector<std::string> roots;  // canonical texts
  std::string reason;
};
GameRoots ParseGameRoots(std::string_view text);

}  // namespace ferrow
