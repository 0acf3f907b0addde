// Permanent deletion of a folder tree, and keeping a loaded library in memory.
#pragma once

#include <string_view>

namespace ferrow::platform {

// Deletes the folder at `path` (the program's form, see fs.h) with everything in it,
// permanently (no recycle bin). Symbolic links and junctions are removed themselves and
// never followed, so nothing outside the folder is touched; when `path` itself is such a
// link, only the link goes. Read-only entries are deleted too. Carries on past entries it
// cannot delete. True when the folder is gone; false when it was missing, is not a folder,
// or something of it remains.
bool DeleteFolderTree(std::string_view path);

// Keeps the shared library that contains `address` loaded until the process ends, even when
// its owner unloads it (a library whose worker thread outlives the caller's handle). True
// on success.
bool PinLoadedModule(const void* address);

}  // namespace ferrow::platform
