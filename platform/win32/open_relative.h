// Opening one entry relative to an open folder's handle, the step every operation below a
// game folder is made of (Windows side only). The name reaches the file system exactly as
// given: no trailing dots or spaces stripped, no "\" parsed, no reparse point followed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/entry_access.h"
#include "platform/open_beneath.h"
#include "platform/reparse_kind.h"

namespace ferrow::platform {

// The error left when a link or mount point stands on the way (ERROR_STOPPED_ON_SYMLINK).
inline constexpr DWORD kErrorLink = 681;

enum class OpenKind { kAny, kFile, kFolder };
enum class OpenHow { kExisting, kCreateIfMissing, kCreateNew };

// Opens `name` in `parent` (one component) for `use`, the entry itself even when it is a
// reparse point of any kind. Invalid with the system's error code left in GetLastError
// (ERROR_FILE_NOT_FOUND, ERROR_DIRECTORY when the kind differs, ...).
OpenedEntry OpenRelative(HANDLE parent, std::wstring_view name, EntryUse use, OpenKind kind,
                         OpenHow how = OpenHow::kExisting);

// Attributes and reparse kind of an open entry; nothing when they cannot be read.
struct EntryNature {
  DWORD attributes;
  ReparseKind reparse;
  bool folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  // A link or mount point: never followed, never treated as what it names.
  bool link() const { return reparse == ReparseKind::kLink || reparse == ReparseKind::kMountPoint; }
};
std::optional<EntryNature> NatureOf(HANDLE entry);

// Opens the folder `name` in `parent` for `use` (creating it when `how` says so); invalid
// (kErrorLink) when it is a link or mount point, or not a folder.
OpenedEntry OpenFolderRelative(HANDLE parent, std::wstring_view name, EntryUse use,
                               OpenHow how = OpenHow::kExisting);

// True when two open entries are the same file or folder.
bool SameEntry(HANDLE a, HANDLE b);

// Wine, which runs the Windows build in tests, maps links to the host's symbolic links: it
// opens what such a link points to even when asked for the entry itself, reports only links
// to folders and only by name, and deletes what a link points to when asked to delete the
// link. There an entry that its name shows to be a link is refused by OpenRelative.
bool UnderWine();

}  // namespace ferrow::platform
