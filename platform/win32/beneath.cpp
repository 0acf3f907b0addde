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

std::optional<FileFacts> Beneath::Facts(std::string_view relative) const {
  if (!SplitBeneath(relative)) return std::nullopt;
  return QueryFileFacts(Narrow(impl_->root) + "\\" + std::string(relative));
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

// With the folders on the way held, the path operations finish the work: they open the
// file itself and refuse a link in its place.
bool Beneath::SetTimes(std::string_view relative, FileTime time) const {
  std::vector<Handle> pins;
  std::wstring path;
  return impl_->Parent(relative, pins, path) && SetAllFileTimes(Narrow(path), time);
}

bool Beneath::SetLength(std::string_view relative, std::uint64_t length) const {
  std::vector<Handle> pins;
  std::wstring path;
  return impl_->Parent(relative, pins, path) && SetFileLengthTo(Narrow(path), length);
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
