/*
 * Path queries and small file-system actions for Windows, built on file attributes and handles,
 * with each path given in its LongForm. Paths are used as given, so the drive-table functions do
 * nothing. IsLink tells a link from other reparse points by opening the entry itself and reading
 * its nature. IsSameOrAbove first compares the path texts. If that fails, it compares the file
 * identity of the candidate with the folder's final path and with each parent of that path up to
 * the volume root.
 */
#include "platform/fs.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/open_beneath.h"
#include "platform/win32/long_path.h"
#include "platform/win32/open_relative.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {

std::string ExecutablePath() {
  // 32768 wide characters hold the longest extended-length path.
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // n counts characters without the closing NUL; a failed call returns zero and gives an empty
  // string.
  return Narrow(std::wstring_view(buffer.data(), n));
}

std::string NativePath(std::string_view path) {
  return std::string(path);
}
std::string ProgramPath(std::string_view native_path) {
  return std::string(native_path);
}
void SetDriveDirectory(char, const std::string&) {}
void ResetDriveTable() {}

bool PathExists(std::string_view path) {
  return GetFileAttributesW(LongForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(std::string_view path) {
  const DWORD attributes = GetFileAttributesW(LongForm(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(std::string_view path) {
  return CreateDirectoryW(LongForm(path).c_str(), nullptr) != 0;
}

bool RemoveFile(std::string_view path) {
  return DeleteFileW(LongForm(path).c_str()) != 0;
}

std::optional<std::uint64_t> FileSize(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(LongForm(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  // The two 32-bit halves make the size: high 1 and low 16 give 4294967312.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool IsLink(std::string_view path) {
  const std::wstring wide = LongForm(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  if (UnderWine()) return true;  // Wine tells its links by name only
  // Compressed, deduplicated and cloud files have reparse points too: only a tag that names
  // another place makes a link.
  const OpenedEntry entry(CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const auto nature = entry.valid() ? NatureOf(entry.native()) : std::nullopt;
  // An entry that cannot be opened or classified counts as a link.
  return !nature || nature->link();
}

namespace {

// A path for comparing texts: "\" separators, upper case (ASCII), no trailing separator.
std::string TextKey(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  while (key.size() > 1 && key.back() == '\\') key.pop_back();
  return key;
}

bool TextAbove(std::string_view candidate, std::string_view folder) {
  const std::string a = TextKey(candidate);
  const std::string b = TextKey(folder);
  // The candidate's key must be a prefix that ends where the folder's key does or at a separator:
  // "C:\A" is above "C:\A\B" but not above "C:\AB". A key of a lone "\" prefixes any rooted path.
  return b.compare(0, a.size(), a) == 0 &&
         (b.size() == a.size() || b[a.size()] == '\\' || a.back() == '\\');
}

// Opens a file or folder for queries only, following links.
OpenedEntry QueryHandle(const std::wstring& path) {
  // No access rights and every sharing mode are enough for identity queries, so the open does not
  // conflict with other holders.
  return OpenedEntry(CreateFileW(path.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The volume serial and the 64-bit file index name one file or folder, whatever path reaches it.
struct Identity {
  DWORD volume;
  DWORD high;
  DWORD low;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> IdentityOf(const OpenedEntry& handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.valid() || !GetFileInformationByHandle(handle.native(), &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

bool IsSameOrAbove(std::string_view candidate, std::string_view folder) {
  if (TextAbove(candidate, folder)) return true;
  // A candidate that cannot be opened cannot match by identity.
  const std::optional<Identity> target = IdentityOf(QueryHandle(LongForm(candidate)));
  if (!target) return false;
  std::wstring final_path;
  {
    const OpenedEntry handle = QueryHandle(LongForm(folder));
    if (!handle.valid()) return false;
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(handle.native(), buffer.data(),
                                              static_cast<DWORD>(buffer.size()), 0);
    // A zero or oversized result gives no usable final path.
    if (n == 0 || n >= buffer.size()) return false;
    final_path.assign(buffer.data(), n);
  }
  // The folder as the system names it (\\?\C:\Ferrow), then each of its parents up to
  // the volume's root (\\?\C:\).
  for (;;) {
    if (IdentityOf(QueryHandle(final_path)) == target) return true;
    // A path ending in "\" is a volume root such as "\\?\C:\", the last one checked.
    if (final_path.back() == L'\\') return false;  // the root was the last
    const std::size_t slash = final_path.find_last_of(L'\\');
    // A slash at index 3 or below lies inside the "\\?\" prefix, so the walk stops there.
    if (slash == std::wstring::npos || slash <= 3) return false;
    std::wstring parent = final_path.substr(0, slash);
    // "\\?\C:" gets its backslash back so that it opens as the root folder.
    if (parent.back() == L':') parent += L'\\';
    final_path = std::move(parent);
  }
}

}  // namespace ferrow::platform
