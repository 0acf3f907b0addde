#include <windows.h>

#include <optional>
#include <string>

#include "platform/beneath.h"
#include "platform/open_beneath.h"
#include "platform/win32/open_relative.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {

bool RemoveLinksBeneath(const OpenedEntry& folder, std::string_view relative) {
  const auto parts = SplitBeneath(relative);
  if (!folder.valid() || !parts) return false;
  OpenedEntry current;
  HANDLE parent = folder.native();
  for (const std::string_view part : *parts) {
    const std::wstring name = Wide(part);
    // The entry itself, whatever it is, looked at without keeping anyone from it; under
    // Wine a link is refused here (Wine would delete what it names), so it stays and the
    // caller's open fails on it.
    std::optional<EntryNature> nature;
    {
      const OpenedEntry entry = OpenRelative(parent, name, EntryUse::kFacts, OpenKind::kAny);
      if (!entry.valid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
      }
      nature = NatureOf(entry.native());
    }
    if (!nature) return false;
    if (nature->link()) {
      // Deleted through a handle of the reparse point itself: the link goes, never what it
      // points to; the name goes when the handle closes.
      const OpenedEntry link = OpenRelative(parent, name, EntryUse::kRemove, OpenKind::kAny);
      const auto again = link.valid() ? NatureOf(link.native()) : std::nullopt;
      if (!again || !again->link()) return false;
      FILE_DISPOSITION_INFO remove{TRUE};
      return SetFileInformationByHandle(link.native(), FileDispositionInfo, &remove,
                                        sizeof remove) != 0;
    }
    if (!nature->folder()) return true;
    OpenedEntry next = OpenFolderRelative(parent, name, EntryUse::kPin);
    if (!next.valid()) return false;
    current = std::move(next);
    parent = current.native();
  }
  return true;
}

}  // namespace ferrow::platform
