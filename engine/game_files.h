// How the engine reaches the files of a download: the save path (the folder that holds the
// game folder) is held open, and every file is opened below it, one component after the
// other, never through a link (platform/open_beneath.h). The downloader's set-up, the piece
// verifier and the disk I/O all open files here.
#pragma once

#include <libtorrent/error_code.hpp>

#include <string>

#include "platform/open_beneath.h"

namespace lumora {

// Holds the save path open, creating it first when it is missing; invalid with `ec` set when
// it cannot be made or opened, or is a link itself. An empty save path is the current folder.
ferrow::platform::OpenedEntry PinSaveFolder(const std::string& save_path,
                                            libtorrent::error_code& ec);

// Opens the file `relative` (below the save path, "/" or the system's separator, its first
// component the game folder). Reading never creates or removes anything: a link on the way
// or in the file's place reads as a missing file. Writing creates the file and the folders
// on the way when missing; a link standing there is not the game's (a package holds none):
// it is removed itself, never its target, and the folder or file made in its place, as the
// downloader's set-up does when it is added. Invalid with `ec` set otherwise.
ferrow::platform::OpenedEntry OpenGameFile(const ferrow::platform::OpenedEntry& save_folder,
                                           const std::string& relative, bool write,
                                           libtorrent::error_code& ec);

}  // namespace lumora
