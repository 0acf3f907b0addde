/*
 * Lists an open folder by handle from the file system's own directory records, keeping each
 * entry's name, attributes and reparse kind. ListOpenFolder turns these into UTF-8 names, each
 * with a file, folder or link kind. The first query restarts the listing, and later queries
 * continue it until the system reports no more files.
 */
#include "platform/win32/folder_walk.h"

#include <cstddef>
#include <vector>

#include "platform/win32/wide.h"

namespace ferrow::platform {

EntryKind ListedEntry::kind() const {
  // Only links and mount points count as links; any other reparse point is a file or a folder by
  // its directory bit.
  if (reparse == ReparseKind::kLink || reparse == ReparseKind::kMountPoint) return EntryKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kFolder : EntryKind::kFile;
}

bool ReadOpenFolder(HANDLE folder, std::vector<ListedEntry>& entries) {
  entries.clear();
  // 64 KiB a call, aligned for the records' 64-bit fields.
  std::vector<std::uint64_t> buffer(8192);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      // Reaching the end is success; any other error is failure, and the entries gathered so far
      // stay in the vector.
      return GetLastError() == ERROR_NO_MORE_FILES;
    }
    kind = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    // Records in one buffer are chained by NextEntryOffset, and zero marks the last one.
    for (std::size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // For a reparse point the listing gives its tag where extended attributes' size goes.
        entries.push_back({std::wstring(name), info->FileAttributes,
                           ClassifyReparse(info->FileAttributes, info->EaSize, u"")});
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

bool ListOpenFolder(HANDLE folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::vector<ListedEntry> listed;
  if (!ReadOpenFolder(folder, listed)) return false;
  entries.reserve(listed.size());
  for (const ListedEntry& entry : listed) entries.push_back({Narrow(entry.name), entry.kind()});
  return true;
}

}  // namespace ferrow::platform
