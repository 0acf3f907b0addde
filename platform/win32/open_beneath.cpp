// The Windows side of open_beneath.h and open_relative.h: every entry opened by NtCreateFile
// relative to its folder's handle, the entry itself and never what a reparse point names.
// Depends on headers and platform/reparse_kind.cpp, platform/beneath.cpp only (the engine
// compiles these three files into itself).
#include "platform/open_beneath.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/win32/long_path.h"
#include "platform/win32/open_relative.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

// Each constant the portable headers define for themselves must equal the SDK's value, or the
// build stops here.
static_assert(win_access::kListDirectory == FILE_LIST_DIRECTORY);
static_assert(win_access::kTraverse == FILE_TRAVERSE);
static_assert(win_access::kReadAttributes == FILE_READ_ATTRIBUTES);
static_assert(win_access::kWriteAttributes == FILE_WRITE_ATTRIBUTES);
static_assert(win_access::kWriteData == FILE_WRITE_DATA);
static_assert(win_access::kAppendData == FILE_APPEND_DATA);
static_assert(win_access::kReadEa == FILE_READ_EA && win_access::kWriteEa == FILE_WRITE_EA);
static_assert(win_access::kDelete == DELETE && win_access::kSynchronize == SYNCHRONIZE);
static_assert(win_access::kReadControl == READ_CONTROL);
static_assert(win_access::kShareDelete == FILE_SHARE_DELETE);
static_assert(kAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(kTagMountPoint == IO_REPARSE_TAG_MOUNT_POINT);

// Returned by CreateRelative when it cannot make the call, and compared in OpenRelative to retry
// an open without OBJ_DONT_REPARSE.
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                                PVOID, ULONG, ULONG, BOOLEAN, PUNICODE_STRING,
                                                BOOLEAN);

// ntdll is asked at run time, so that whoever compiles this file needs no import library.
struct Ntdll {
  NtCreateFileFn create = nullptr;
  RtlNtStatusToDosErrorFn to_error = nullptr;
  NtQueryDirectoryFileFn query_directory = nullptr;
  // A function ntdll does not export stays null; each caller checks its pointer before use.
  Ntdll() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return;
    create = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
    to_error = reinterpret_cast<RtlNtStatusToDosErrorFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    query_directory = reinterpret_cast<NtQueryDirectoryFileFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
  }
};

const Ntdll& Nt() {
  // Built once on first use; the language makes this initialisation thread-safe.
  static const Ntdll ntdll;
  return ntdll;
}

// One NtCreateFile call; the status is also left in GetLastError as the Win32 error.
NTSTATUS CreateRelative(HANDLE parent, std::wstring_view name, ULONG object_flags,
                        ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                        HANDLE& out) {
  // Set first so every failing path leaves an invalid handle in `out`.
  out = INVALID_HANDLE_VALUE;
  const Ntdll& nt = Nt();
  // UNICODE_STRING counts bytes in a USHORT: 32767 characters give 65534 bytes, while 32768 would
  // give 65536 and wrap to 0.
  if (nt.create == nullptr || name.size() > 32767) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return kInvalidParameter;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  // With `parent` as the root directory the name is resolved relative to that handle; an empty
  // name opens `parent` itself.
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | object_flags, parent,
                             nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status = nt.create(&handle, access, &attributes, &io, nullptr,
                                    FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0);
  if (NT_SUCCESS(status)) {
    out = handle;
    SetLastError(ERROR_SUCCESS);
  } else {
    // Without RtlNtStatusToDosError every failure reads as ERROR_ACCESS_DENIED.
    SetLastError(nt.to_error != nullptr ? nt.to_error(status) : ERROR_ACCESS_DENIED);
  }
  return status;
}

// A name that is one component and nothing else.
bool PlainName(std::wstring_view name) {
  // Empty, ".", ".." and any name holding a separator are refused, so each call names exactly one
  // entry inside `parent`.
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/") == std::wstring_view::npos;
}

// Under Wine: whether the folder's listing shows `name` as a reparse point (see UnderWine).
// Asked through a listing handle of its own, so that no listing of `parent` is disturbed.
bool WineNamesLink(HANDLE parent, std::wstring_view name) {
  const Ntdll& nt = Nt();
  HANDLE handle;
  // The empty name reopens `parent` itself; CreateRelative is called directly because PlainName
  // refuses an empty name.
  CreateRelative(parent, L"", 0, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, handle);
  const OpenedEntry folder(handle);
  // Being unable to ask counts as a link, so OpenRelative refuses the entry.
  if (!folder.valid() || nt.query_directory == nullptr) return true;
  // 8192 bytes, held as 64-bit words so the returned records are 8-byte aligned.
  std::vector<std::uint64_t> buffer(1024);
  UNICODE_STRING mask;
  mask.Buffer = const_cast<PWSTR>(name.data());
  mask.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  mask.MaximumLength = mask.Length;
  IO_STATUS_BLOCK io{};
  constexpr ULONG kIdBothDirectoryInformation = 37;
  // `name` is the mask, and a single entry is asked for from a restarted scan, so the first record
  // is that entry's.
  if (!NT_SUCCESS(nt.query_directory(folder.native(), nullptr, nullptr, nullptr, &io, buffer.data(),
                                     static_cast<ULONG>(buffer.size() * 8),
                                     kIdBothDirectoryInformation, TRUE, &mask, TRUE))) {
    return false;  // not listed: nothing there to be a link
  }
  const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data());
  return (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The substitute name of a mount-point tag's data ("\??\Volume{...}\" or "\??\C:\...").
std::u16string MountTarget(HANDLE entry) {
  // REPARSE_DATA_BUFFER's mount-point form, which mingw's user-mode headers lack.
  struct MountPointData {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
    WCHAR path[1];
  };
  // Large enough for any reparse data, so one call suffices.
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(entry, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &got, nullptr) ||
      got < offsetof(MountPointData, path)) {
    return {};
  }
  const auto* data = reinterpret_cast<const MountPointData*>(buffer.data());
  const std::size_t begin = offsetof(MountPointData, path) + data->substitute_offset;
  // Offsets and lengths are bytes from `path`, which starts 16 bytes in. Example: offset 0 and
  // length 96 need at least 112 bytes returned and give 48 characters; a substitute reaching past
  // `got` yields empty.
  if (begin + data->substitute_length > got) return {};
  std::u16string target(data->substitute_length / sizeof(char16_t), u'\0');
  std::memcpy(target.data(), buffer.data() + begin, target.size() * sizeof(char16_t));
  return target;
}

// Values outside the enum fall back to FILE_OPEN.
DWORD Disposition(OpenHow how) {
  switch (how) {
    case OpenHow::kExisting:
      return FILE_OPEN;
    case OpenHow::kCreateIfMissing:
      return FILE_OPEN_IF;
    case OpenHow::kCreateNew:
      return FILE_CREATE;
  }
  return FILE_OPEN;
}

// The uses that read or write file contents; only these can need the second, filter-visible open
// in OpenRelative.
bool NeedsData(EntryUse use) {
  return use == EntryUse::kRead || use == EntryUse::kReadWrite || use == EntryUse::kNewFile;
}

}  // namespace

bool SameEntry(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{};
  BY_HANDLE_FILE_INFORMATION y{};
  // Same volume serial and file index means the same file or folder; false when either handle
  // cannot be queried.
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

bool UnderWine() {
  // wine_get_version exists only in Wine's ntdll; asked once and cached.
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

void OpenedEntry::Close() {
  if (valid()) CloseHandle(native_);
  // Reset so a second Close closes nothing more.
  native_ = Invalid();
}

std::optional<EntryNature> NatureOf(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  // One call gives attributes and tag; when it fails, basic information supplies the attributes
  // alone.
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)) {
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!GetFileInformationByHandle(entry, &basic)) return std::nullopt;
    // A reparse point whose tag cannot be read counts as a link.
    info.FileAttributes = basic.dwFileAttributes;
    info.ReparseTag = 0;
  }
  // Only a mount point's target is read, so ClassifyReparse can judge it by what it names; every
  // other kind gets an empty target.
  const std::u16string target = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                                        info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT
                                    ? MountTarget(entry)
                                    : std::u16string();
  return EntryNature{info.FileAttributes,
                     ClassifyReparse(info.FileAttributes, info.ReparseTag, target)};
}

OpenedEntry OpenRelative(HANDLE parent, std::wstring_view name, EntryUse use, OpenKind kind,
                         OpenHow how) {
  if (!PlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return OpenedEntry();
  }
  const EntryAccess access = AccessFor(use);
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
  // kAny adds neither option, so either kind opens.
  if (kind == OpenKind::kFile) options |= FILE_NON_DIRECTORY_FILE;
  if (kind == OpenKind::kFolder) options |= FILE_DIRECTORY_FILE;
  HANDLE handle;
  CreateRelative(parent, name, 0, access.access, access.share, Disposition(how),
                 options | FILE_OPEN_REPARSE_POINT, handle);
  OpenedEntry entry(handle);
  // Checked only after a successful open, because Wine may have gone through the link; the folder
  // listing decides and a match fails with kErrorLink.
  if (entry.valid() && UnderWine() && WineNamesLink(parent, name)) {
    SetLastError(kErrorLink);
    return OpenedEntry();
  }
  // Failed opens and uses that touch no data return the reparse-point handle as it is.
  if (!entry.valid() || !NeedsData(use)) return entry;
  const auto nature = NatureOf(entry.native());
  if (!nature || nature->reparse != ReparseKind::kData) return entry;
  // A file whose data a filter supplies (compressed, deduplicated, in the cloud) is read
  // through an open that lets the filter in. Asked not to follow a reparse point of a link
  // kind, and checked to be the entry opened first, it can be nothing else.
  const ULONG share = access.share | FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE data;
  // The second open drops FILE_OPEN_REPARSE_POINT so the filter takes part, and uses FILE_OPEN
  // because the first open already created the entry when it was to be created.
  if (CreateRelative(parent, name, OBJ_DONT_REPARSE, access.access, share, FILE_OPEN, options,
                     data) == kInvalidParameter) {
    CreateRelative(parent, name, 0, access.access, share, FILE_OPEN, options, data);
  }
  OpenedEntry through(data);
  // A different entry means the name no longer leads to the one opened first.
  if (!through.valid() || !SameEntry(entry.native(), through.native())) {
    SetLastError(kErrorLink);
    return OpenedEntry();
  }
  return through;
}

OpenedEntry OpenFolderRelative(HANDLE parent, std::wstring_view name, EntryUse use, OpenHow how) {
  OpenedEntry folder = OpenRelative(parent, name, use, OpenKind::kFolder, how);
  if (!folder.valid()) return folder;
  const auto nature = NatureOf(folder.native());
  // A link or mount point to a folder still opens as a folder, so the reparse kind is checked too;
  // an unreadable nature is refused as well.
  if (!nature || !nature->folder() || nature->link()) {
    SetLastError(kErrorLink);
    return OpenedEntry();
  }
  return folder;
}

OpenedEntry PinFolderAt(std::string_view path) {
  const std::wstring wide = LongForm(path);
  const EntryAccess access = AccessFor(EntryUse::kPin);
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder; FILE_FLAG_OPEN_REPARSE_POINT keeps
  // the last component from being followed, though the system still follows reparse points in
  // earlier components.
  OpenedEntry folder(CreateFileW(wide.c_str(), access.access, access.share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
  if (!folder.valid()) return folder;
  const auto nature = NatureOf(folder.native());
  if (!nature || !nature->folder() || nature->link()) {
    // A plain file gives ERROR_DIRECTORY; a link, or a nature that cannot be read, gives
    // kErrorLink.
    SetLastError(nature && !nature->folder() ? ERROR_DIRECTORY : kErrorLink);
    return OpenedEntry();
  }
  return folder;
}

OpenedEntry OpenFileBeneath(const OpenedEntry& folder, std::string_view relative,
                            OpenBeneathOptions options) {
  const auto parts = SplitBeneath(relative);
  // SplitBeneath gives nothing for a path it rejects; an empty list has no file to open.
  if (!folder.valid() || !parts || parts->empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return OpenedEntry();
  }
  OpenedEntry current;
  HANDLE parent = folder.native();
  // Every part but the last is a folder. Example: "a/b/c.txt" opens a in `folder`, b in a, then
  // c.txt in b.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::wstring name = Wide((*parts)[i]);
    OpenedEntry next =
        OpenFolderRelative(parent, name, EntryUse::kPin,
                           options.create ? OpenHow::kCreateIfMissing : OpenHow::kExisting);
    if (!next.valid()) return next;
    // The previous folder is released only after the next one is open relative to it.
    current = std::move(next);
    parent = current.native();
  }
  // Any mode other than kRead opens for reading and writing.
  const EntryUse use = options.mode == OpenMode::kRead ? EntryUse::kRead : EntryUse::kReadWrite;
  OpenedEntry file = OpenRelative(parent, Wide(parts->back()), use, OpenKind::kFile,
                                  options.create ? OpenHow::kCreateIfMissing : OpenHow::kExisting);
  if (!file.valid()) return file;
  const auto nature = NatureOf(file.native());
  // Refused when the final entry is a folder or a link, or when its nature cannot be read.
  if (!nature || nature->folder() || nature->link()) {
    SetLastError(kErrorLink);
    return OpenedEntry();
  }
  return file;
}

}  // namespace ferrow::platform
