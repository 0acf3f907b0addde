// Listing and deleting below an open folder, by handle (Windows side only), shared by the
// folder deletion, the listing and the operations below a game folder. Names are the file
// system's own: a name with a trailing dot or space is listed, opened and deleted as itself.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "platform/reparse_kind.h"

namespace ferrow::platform {

// One entry of an open folder as the file system lists it.
struct ListedEntry {
  std::wstring name;
  DWORD attributes;
  ReparseKind reparse;
  EntryKind kind() const;
};

// Every entry of the open folder (opened with listing access) but "." and "..", from the
// start whatever was listed through the handle before. False when it cannot be listed.
bool ReadOpenFolder(HANDLE folder, std::vector<ListedEntry>& entries);

// The same as ListFolder gives it.
bool ListOpenFolder(HANDLE folder, std::vector<FolderEntry>& entries);

// Deletes the entry `name` in `parent` itself, never what a link there points to: a file, a
// link, or (when `folders`) a folder with everything in it, each folder held while it is
// emptied and deleted through the same handle.
bool RemoveBeneath(HANDLE parent, std::wstring_view name, bool folders);

// Marks the open entry (opened for deletion) for deletion, read-only or not: at once where
// the file system can, otherwise when its last handle closes.
bool MarkDeleted(HANDLE entry, DWORD attributes);

// Empties the folder held by `folder` (opened for removal) and deletes it through the handle.
bool RemoveOpenFolder(HANDLE folder, DWORD attributes);

}  // namespace ferrow::platform
