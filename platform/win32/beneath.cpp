#include "platform/beneath.h"

#include <windows.h>

#include <string>

#include "platform/fs.h"
#include "platform/win32/folder_walk.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {

struct Beneath::Impl {
  std::wstring root;
  Handle root_pin;

  // Pins every folder of the first `count` components and gives the path they name.
  bool PinFolders(const std::vector<std::string_view>& parts, std::size_t count,
                  std::vector<Handle>& pins, std::wstring& path) const {
    path = root;
    for (std::size_t i = 0; i < count; ++i) {
      path += L"\\" + Wide(parts[i]);
      pins.push_back(PinFolder(path));
      if (!pins.back().valid()) return false;
    }
    return true;
  }

  // Pins the folders holding the last component and gives its full path.
  bool Parent(std::string_view relative, std::vector<Handle>& pins, std::wstring& path) const {
    const auto parts = SplitBeneath(relative);
    if (!parts || parts->empty()) return false;
    if (!PinFolders(*parts, parts->size() - 1, pins, path)) return false;
    path += L"\\" + Wide(parts->back());
    return true;
  }
};

Beneath::Beneath(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Beneath::~Beneath() = default;

std::unique_ptr<Beneath> Beneath::Open(std::string_view folder) {
  std::wstring root = Wide(NativePath(folder));
  for (auto& c : root) {
    if (c == L'/') c = L'\\';
  }
  while (root.size() > 3 && root.back() == L'\\') root.pop_back();
  Handle pin = PinFolder(root);
  if (!pin.valid()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->root = std::move(root);
  impl->root_pin = std::move(pin);
  return std::unique_ptr<Beneath>(new Beneath(std::move(impl)));
}

bool Beneath::List(std::string_view relative, std::vector<FolderEntry>& entries) const {
  entries.clear();
  const auto parts = SplitBeneath(relative);
  std::vector<Handle> pins;
  std::wstring path;
  if (!parts || !impl_->PinFolders(*parts, parts->size(), pins, path)) return false;
  return ListFolder(Narrow(path), entries);
}

bool Beneath::RemoveFile(std::string_view relative) const {
  std::vector<Handle> pins;
  std::wstring path;
  if (!impl_->Parent(relative, pins, path)) return false;
  return RemoveEntryItself(path, /*folders=*/false);
}

bool Beneath::RemoveTree(std::string_view relative) const {
  std::vector<Handle> pins;
  std::wstring path;
  if (!impl_->Parent(relative, pins, path)) return false;
  return RemoveEntryItself(path, /*folders=*/true);
}

bool Beneath::SetTimes(std::string_view relative, FileTime time) const {
  if (time >= (std::uint64_t{1} << 63)) return false;
  std::vector<Handle> pins;
  std::wstring path;
  if (!impl_->Parent(relative, pins, path)) return false;
  const Handle file = OpenEntry(path, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  const DWORD attributes = AttributesOf(file);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  FILETIME value;
  value.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
  value.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return SetFileTime(file.get(), &value, &value, &value) != 0;
}

bool Beneath::SetLength(std::string_view relative, std::uint64_t length) const {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return false;
  std::vector<Handle> pins;
  std::wstring path;
  if (!impl_->Parent(relative, pins, path)) return false;
  const Handle file = OpenEntry(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  const DWORD attributes = AttributesOf(file);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return false;
  }
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
}

bool Beneath::MakeFolders(std::string_view relative) const {
  const auto parts = SplitBeneath(relative);
  if (!parts) return false;
  std::vector<Handle> pins;
  std::wstring path = impl_->root;
  for (const std::string_view part : *parts) {
    path += L"\\" + Wide(part);
    CreateDirectoryW(path.c_str(), nullptr);
    pins.push_back(PinFolder(path));
    if (!pins.back().valid()) return false;
  }
  return true;
}

}  // namespace ferrow::platform
