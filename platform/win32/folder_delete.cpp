#include "platform/folder_delete.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/folder_walk.h"
#include "platform/win32/long_path.h"
#include "platform/win32/open_relative.h"

namespace ferrow::platform {
namespace {

// FileDispositionInfoEx and its flags (Windows 10 1709+), which mingw declares only for
// newer targets than the program's.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionEx {
  DWORD flags;
};
constexpr DWORD kDelete = 0x1;
constexpr DWORD kPosixSemantics = 0x2;
constexpr DWORD kIgnoreReadOnly = 0x10;

}  // namespace

// POSIX deletion takes the name away at once; the older one (Wine, FAT) when the handle
// closes, read-only cleared first.
bool MarkDeleted(HANDLE entry, DWORD attributes) {
  DispositionEx ex{kDelete | kPosixSemantics | kIgnoreReadOnly};
  if (SetFileInformationByHandle(entry, kDispositionInfoEx, &ex, sizeof ex)) return true;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};  // zero times are left as they are
    constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
    basic.FileAttributes = attributes & kSettable;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO plain{TRUE};
  return SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain) != 0;
}

bool RemoveOpenFolder(HANDLE folder, DWORD attributes) {
  std::vector<ListedEntry> entries;
  bool emptied = ReadOpenFolder(folder, entries);
  for (const ListedEntry& entry : entries) {
    if (!RemoveBeneath(folder, entry.name, /*folders=*/true)) emptied = false;
  }
  return MarkDeleted(folder, attributes) && emptied;
}

bool RemoveBeneath(HANDLE parent, std::wstring_view name, bool folders) {
  if (folders) {
    // A folder is held while it is emptied, so it cannot be swapped for a link meanwhile; a
    // link or junction is no folder here and goes by itself below, unopened.
    OpenedEntry folder = OpenFolderRelative(parent, name, EntryUse::kPinToRemove);
    const auto nature = folder.valid() ? NatureOf(folder.native()) : std::nullopt;
    if (nature) return RemoveOpenFolder(folder.native(), nature->attributes);
  }
  OpenedEntry entry = OpenRelative(parent, name, EntryUse::kRemove, OpenKind::kAny);
  const auto nature = entry.valid() ? NatureOf(entry.native()) : std::nullopt;
  // A folder here is one that could not be held, or one not asked for.
  if (!nature || (nature->folder() && !nature->link())) return false;
  return MarkDeleted(entry.native(), nature->attributes);
}

bool DeleteFolderTree(std::string_view path) {
  const std::wstring wide = LongForm(path);
  if (wide.empty()) return false;
  if (UnderWine()) {
    // Wine shows a link by its name only (see UnderWine) and would delete what it names.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return false;
    }
  }
  const EntryAccess pin = AccessFor(EntryUse::kPinToRemove);
  OpenedEntry folder(CreateFileW(wide.c_str(), pin.access, pin.share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
  const auto nature = folder.valid() ? NatureOf(folder.native()) : std::nullopt;
  if (nature && nature->folder() && !nature->link()) {
    return RemoveOpenFolder(folder.native(), nature->attributes);
  }
  folder.Close();
  // Only a link may stand where the folder was named: it goes by itself.
  const EntryAccess remove = AccessFor(EntryUse::kRemove);
  OpenedEntry entry(CreateFileW(wide.c_str(), remove.access, remove.share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  const auto link = entry.valid() ? NatureOf(entry.native()) : std::nullopt;
  return link && link->link() && MarkDeleted(entry.native(), link->attributes);
}

bool PinLoadedModule(const void* address) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            static_cast<LPCWSTR>(address), &module) != 0;
}

}  // namespace ferrow::platform
