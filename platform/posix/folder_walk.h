// Walks of open folders shared by the deletion and the operations below a game folder.
#pragma once

#include <dirent.h>

#include <optional>
#include <vector>

#include "platform/file_ops.h"

namespace ferrow::platform {

// Empties the open folder `fd` (taken over and closed) relative to the descriptor, never
// through a link: links are removed themselves. True when everything in it went.
bool EmptyOpenFolder(int fd);

// The entries of the open folder `dir_fd` but "." and "..", links told apart (see
// ListFolder); read from where the descriptor stands, which is left at the end.
void ListOpenFolder(int dir_fd, std::vector<FolderEntry>& entries);

// SetAllFileTimes and SetFileLengthTo for the name `name` in the open folder `dir_fd`
// (AT_FDCWD: a path), neither following a link in the name's place.
bool SetTimesAt(int dir_fd, const char* name, FileTime time);
bool SetLengthAt(int dir_fd, const char* name, std::uint64_t length);
// QueryFileFacts for the name in the open folder; a link in its place is followed only when
// `follow` is set.
std::optional<FileFacts> FactsAt(int dir_fd, const char* name, bool follow);

}  // namespace ferrow::platform
