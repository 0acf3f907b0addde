#include "platform/beneath.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/win32/file_facts.h"
#include "platform/win32/folder_walk.h"
#include "platform/win32/open_relative.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {

namespace {

bool RenameTo(HANDLE file, HANDLE root, std::wstring_view name) {
  std::vector<std::uint64_t> buffer(
      (sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t)) / sizeof(std::uint64_t) + 1);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = root;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), rename->FileName);
  return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size() * sizeof buffer[0])) != 0;
}

// Renames the open file to `name` in the held `folder`, replacing a file or a link itself
// there. Where the file system takes no folder handle for it (Wine), the held folder's own
// full name is given instead: held, it cannot have been renamed meanwhile.
bool RenameInto(HANDLE file, HANDLE folder, std::wstring_view name) {
  if (RenameTo(file, folder, name)) return true;
  if (GetLastError() != ERROR_INVALID_PARAMETER) return false;
  std::wstring path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED);
  if (n == 0 || n >= path.size() || path.rfind(L"\\\\?\\", 0) != 0) return false;
  path.resize(n);
  path.replace(0, 4, L"\\??\\");
  if (path.back() != L'\\') path += L'\\';
  path += name;
  return RenameTo(file, nullptr, path);
}

}  // namespace

struct Beneath::Impl {
  OpenedEntry root;
  // The folders from the root down to the last operation's folder, each opened relative to
  // the one before and held: the clean-up and the fast check go through a game in path
  // order, so most entries share them, and while held none can be renamed or replaced.
  std::vector<std::wstring> held_names;
  std::vector<OpenedEntry> held;

  // Holds the folders that the components name and gives the last one (the root for none);
  // nullptr when one is missing, a link or not a folder. The folders shared with the ones
  // held before stay held.
  HANDLE Hold(const std::vector<std::string_view>& parts, std::size_t count) {
    std::size_t same = 0;
    while (same < count && same < held.size()) {
      if (held_names[same] != Wide(parts[same])) break;
      ++same;
    }
    held.resize(same);
    held_names.resize(same);
    for (std::size_t i = same; i < count; ++i) {
      std::wstring name = Wide(parts[i]);
      OpenedEntry folder = OpenFolderRelative(Last(), name, EntryUse::kPin);
      if (!folder.valid()) return nullptr;
      held.push_back(std::move(folder));
      held_names.push_back(std::move(name));
    }
    return Last();
  }

  HANDLE Last() const { return held.empty() ? root.native() : held.back().native(); }

  // The held folder holding the last component, and that component's name.
  HANDLE Parent(std::string_view relative, std::wstring& name) {
    const auto parts = SplitBeneath(relative);
    if (!parts || parts->empty()) return nullptr;
    name = Wide(parts->back());
    return Hold(*parts, parts->size() - 1);
  }

  // Lets go of the folders held: the folder about to be deleted, or below it, may be one.
  void Forget() {
    held.clear();
    held_names.clear();
  }

  // The file `relative` opened for `use` (created when `how` says so); invalid when it is a
  // link or a folder.
  OpenedEntry File(std::string_view relative, EntryUse use, OpenHow how = OpenHow::kExisting) {
    std::wstring name;
    const HANDLE parent = Parent(relative, name);
    if (parent == nullptr) return OpenedEntry();
    OpenedEntry file = OpenRelative(parent, name, use, OpenKind::kFile, how);
    const auto nature = file.valid() ? NatureOf(file.native()) : std::nullopt;
    if (!nature || nature->folder() || nature->link()) return OpenedEntry();
    return file;
  }
};

Beneath::Beneath(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Beneath::~Beneath() = default;

std::unique_ptr<Beneath> Beneath::Open(std::string_view folder) {
  OpenedEntry root = PinFolderAt(NativePath(folder));
  if (!root.valid()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->root = std::move(root);
  return std::unique_ptr<Beneath>(new Beneath(std::move(impl)));
}

bool Beneath::List(std::string_view relative, std::vector<FolderEntry>& entries) const {
  entries.clear();
  const auto parts = SplitBeneath(relative);
  if (!parts) return false;
  const HANDLE folder = impl_->Hold(*parts, parts->size());
  return folder != nullptr && ListOpenFolder(folder, entries);
}

std::optional<FileFacts> Beneath::Facts(std::string_view relative) const {
  const OpenedEntry file = impl_->File(relative, EntryUse::kFacts);
  if (!file.valid()) return std::nullopt;
  return FactsOfOpenFile(file.native());
}

bool Beneath::RemoveFile(std::string_view relative) const {
  std::wstring name;
  const HANDLE parent = impl_->Parent(relative, name);
  return parent != nullptr && RemoveBeneath(parent, name, /*folders=*/false);
}

bool Beneath::RemoveTree(std::string_view relative) const {
  // Below the folder's parent nothing stays held, so the folder can be deleted.
  impl_->Forget();
  std::wstring name;
  const HANDLE parent = impl_->Parent(relative, name);
  return parent != nullptr && RemoveBeneath(parent, name, /*folders=*/true);
}

bool Beneath::SetTimes(std::string_view relative, FileTime time) const {
  const OpenedEntry file = impl_->File(relative, EntryUse::kTimes);
  return file.valid() && SetTimesOfOpenFile(file.native(), time);
}

bool Beneath::SetLength(std::string_view relative, std::uint64_t length) const {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const OpenedEntry file = impl_->File(relative, EntryUse::kReadWrite, OpenHow::kCreateIfMissing);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return file.valid() &&
         SetFileInformationByHandle(file.native(), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool Beneath::MakeFolders(std::string_view relative) const {
  const auto parts = SplitBeneath(relative);
  if (!parts) return false;
  HANDLE parent = impl_->root.native();
  OpenedEntry folder;
  for (const std::string_view part : *parts) {
    OpenedEntry next =
        OpenFolderRelative(parent, Wide(part), EntryUse::kPin, OpenHow::kCreateIfMissing);
    if (!next.valid()) return false;
    folder = std::move(next);
    parent = folder.native();
  }
  return true;
}

bool Beneath::WriteFile(std::string_view relative, std::span<const std::uint8_t> bytes) const {
  std::wstring name;
  const HANDLE parent = impl_->Parent(relative, name);
  if (parent == nullptr) return false;
  static std::atomic<unsigned> count{0};
  const std::wstring temporary = name + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(++count) + L".part";
  const OpenedEntry file =
      OpenRelative(parent, temporary, EntryUse::kNewFile, OpenKind::kFile, OpenHow::kCreateNew);
  if (!file.valid()) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    written = ::WriteFile(file.native(), bytes.data() + done, chunk, &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  if (written && FlushFileBuffers(file.native()) && RenameInto(file.native(), parent, name)) {
    return true;
  }
  MarkDeleted(file.native(), 0);
  return false;
}

}  // namespace ferrow::platform
