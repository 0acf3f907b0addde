// The clean-up of a game folder after its sync: gives every file of the package the time its
// index records, creates the package's empty folders, and deletes every file and folder that
// neither the package index nor the café's keep lists name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/p2p/fast_scan.h"

namespace ferrow::client {

// Cleans `game_folder` (with or without a trailing "\") after the sync of task `id`, whose
// package index and torrent are "\SyncTemp\" + id + ".idx" and ".torrent" in the
// application directory. Keep lists, both optional, in the application directory, read as
// ReadKeepList reads them (keep_list.h), one path below the game folder per line:
//  "\NoKillDir.dat": "X\*.*" keeps the folder X\ with everything in it (and its parents);
//                    any other line X keeps the folder X\ itself, its content judged as usual.
//  "\NoKillFile.dat": X keeps the file X; "X\" keeps the folder X\ itself.
// The package's empty folders (EMPDIR) join the keep-file lines as folder lines ("X\"), so
// they and their parents are kept; the keep-folder lines are those of "\NoKillDir.dat".
// Lines of the keep lists that name nothing in the folder are noted (NoteKeepLines).
// Touches nothing when the game folder is refused (CheckGameFolder). Stops with one
// error-log record tagged "ReadDate3", deleting nothing, when the index is missing, damaged
// or cut, has no FILELIST or not one entry for every file of the torrent, names a path
// outside the game folder or has two paths equal but for case, when a keep list is there but
// cannot be read as text, or when the keep-folder lines hold a repeat; the folder's
// "\LumoraPkg.idx" is then removed, so that the next sync checks the folder fully. Links inside the
// game folder are never followed: an unkept link is removed itself. Offers pending events a turn
// (YieldToEvents) after every record, entry and deletion. True when the clean-up ran; only then may
// the index be kept in the folder.
bool ReadDate3(std::int32_t id, const std::string& game_folder);
// The same with another source of the torrent's figures than the engine.
bool ReadDate3(std::int32_t id, const std::string& game_folder,
               const TorrentFiguresReader& read_figures);

// Which keep-list lines named an entry met in the walk, in the order of the lines.
struct KeepLinesNamed {
  std::vector<bool> file_lines;
  std::vector<bool> folder_lines;
};

// Walks the game folder (ending with "\") breadth-first and gives the folders and files that
// nothing keeps, as full paths (in their case on disk) in walk order. `file_paths` are the
// FILELIST paths, `keep_file_lines` and `keep_folder_lines` the keep-list lines described
// above. Raises a Failure when two file paths are equal but for case or a keep-folder line
// repeats one of the same kind (two empty lines included). With `named`, tells which lines
// named a file, folder or link found in the walk (a folder inside a whole-kept one is not
// walked, so a line naming only such a folder names nothing).
void ScanFolder(const std::string& game_folder, const std::vector<std::string_view>& file_paths,
                const std::vector<std::string>& keep_file_lines,
                const std::vector<std::string>& keep_folder_lines,
                std::vector<std::string>& extra_folders, std::vector<std::string>& extra_files,
                KeepLinesNamed* named = nullptr);

}  // namespace ferrow::client
