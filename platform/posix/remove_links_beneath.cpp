/*
 * Walks a relative path beneath an open folder one component at a time without following links,
 * deleting the first symbolic link it meets and stopping there. A missing component counts as
 * success. The walk also ends, successfully, at the first component that is not a folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/beneath.h"
#include "platform/open_beneath.h"

namespace ferrow::platform {

bool RemoveLinksBeneath(const OpenedEntry& folder, std::string_view relative) {
  const auto parts = SplitBeneath(relative);
  if (!folder.valid() || !parts) return false;
  OpenedEntry current;
  int at = folder.native();
  for (const std::string_view part : *parts) {
    const std::string name(part);
    struct stat st {};
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // unlinkat without AT_REMOVEDIR removes the link itself; gone already is as good.
    if (S_ISLNK(st.st_mode) && unlinkat(at, name.c_str(), 0) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return true;
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ENOENT;
    // current holds the descriptor that at refers to for the next step.
    current = OpenedEntry(next);
    at = next;
  }
  return true;
}

}  // namespace ferrow::platform
