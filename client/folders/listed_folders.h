// The record of every game folder the server has listed: "ListedFolders.dat" in the
// application directory. Without the channel key "delgame" deletes only a folder named here,
// so a file planted in a folder cannot make it deletable. The record outlives restarts and
// later sync lists (a game the server no longer lists may still be deleted), is replaced
// whole at each write, keeps the most recently listed kListedFoldersKept folders, and names
// nothing when it does not parse completely.
//
// Form: UTF-8, lines ending in LF: "Ferrow listed game folders 1", one canonical game
// folder a line (CheckGameFolder's text), and "end <number of folders>".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::client {

inline constexpr std::size_t kListedFoldersKept = 4096;

// The record's bytes for these folders.
std::string FormatListedFolders(const std::vector<std::string>& folders);

// The folders of a record, or nothing when the bytes are not a complete record.
std::optional<std::vector<std::string>> ParseListedFolders(std::string_view bytes);

// The record after a sync list: the folders recorded, then the ones listed now (a folder
// listed again moves to the end, letters compared in any case), cut to the last `kept`.
std::vector<std::string> MergeListedFolders(const std::vector<std::string>& recorded,
                                            const std::vector<std::string>& listed,
                                            std::size_t kept = kListedFoldersKept);

// Adds the folders of a sync list that parsed completely to the record. A record that did
// not parse is started anew, with an error record; a failed write leaves the old record and
// writes an error record.
void RecordListedFolders(const std::vector<std::string>& listed);

// True when the record names the game folder (a canonical text), in any letter case.
bool IsListedGameFolder(const std::string& folder);

}  // namespace ferrow::client
