#include "platform/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/open_beneath.h"
#include "platform/posix/folder_walk.h"

namespace ferrow::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using Fd = OpenedEntry;

}  // namespace

struct Beneath::Impl {
  Fd root;
  // The folder of the last operation's entry, by its relative path: the clean-up and the
  // fast check go through a game in path order, so most entries share it. Held open, it
  // stays the folder that was opened without a link whatever is renamed meanwhile.
  std::string cached_path;
  Fd cached_folder;
  // The last entry's path up to its name, as the caller spelled it, when that named the
  // cached folder: a path spelled alike up to a plain name needs neither split nor open.
  std::optional<std::string> cached_spelling;

  // The open folder that the first `count` components name, each opened without following
  // a link.
  Fd OpenFolder(const std::vector<std::string_view>& parts, std::size_t count) const {
    Fd folder(dup(root.native()));
    for (std::size_t i = 0; i < count && folder.valid(); ++i) {
      const std::string name(parts[i]);
      folder = Fd(openat(folder.native(), name.c_str(), kFolderFlags));
    }
    return folder;
  }

  // The folder holding the last component (owned by the cache, valid until the next call),
  // and that component's name; -1 when it cannot be opened.
  int Parent(std::string_view relative, std::string& name) {
    const std::size_t cut = relative.find_last_of("\\/");
    const std::string_view spelling =
        relative.substr(0, cut == std::string_view::npos ? 0 : cut + 1);
    const std::string_view last = relative.substr(spelling.size());
    const bool plain = !last.empty() && last != "." && last != "..";
    if (plain && cached_folder.valid() && cached_spelling && spelling == *cached_spelling) {
      name.assign(last);
      return cached_folder.native();
    }
    const auto parts = SplitBeneath(relative);
    if (!parts || parts->empty()) return -1;
    std::string path;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
      path += (*parts)[i];
      path += '/';
    }
    name = std::string(parts->back());
    if (!cached_folder.valid() || path != cached_path) {
      cached_folder = OpenFolder(*parts, parts->size() - 1);
      cached_path = cached_folder.valid() ? path : std::string();
    }
    // With a plain name last, the parts before it are those of the spelling before it.
    if (plain && cached_folder.valid()) {
      cached_spelling = spelling;
    } else {
      cached_spelling.reset();
    }
    return cached_folder.native();
  }

  // Folders were made or removed: what the cache names may no longer be there.
  void Forget() {
    cached_folder = Fd();
    cached_path.clear();
    cached_spelling.reset();
  }
};

Beneath::Beneath(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Beneath::~Beneath() = default;

std::unique_ptr<Beneath> Beneath::Open(std::string_view folder) {
  std::string native = NativePath(folder);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  Fd root(open(native.c_str(), kFolderFlags));
  if (!root.valid()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->root = std::move(root);
  return std::unique_ptr<Beneath>(new Beneath(std::move(impl)));
}

bool Beneath::List(std::string_view relative, std::vector<FolderEntry>& entries) const {
  entries.clear();
  const auto parts = SplitBeneath(relative);
  if (!parts) return false;
  Fd folder;
  if (parts->empty()) {
    // A descriptor of its own: a duplicate would share the reading position of the last
    // listing, at its end.
    folder = Fd(openat(impl_->root.native(), ".", kFolderFlags));
  } else {
    // A walk lists the subfolders of one folder in a row: their parent stays open.
    std::string name;
    const int parent = impl_->Parent(relative, name);
    if (parent >= 0) folder = Fd(openat(parent, name.c_str(), kFolderFlags));
  }
  if (!folder.valid()) return false;
  ListOpenFolder(folder.native(), entries);
  return true;
}

std::optional<FileFacts> Beneath::Facts(std::string_view relative) const {
  std::string name;
  const int parent = impl_->Parent(relative, name);
  if (parent < 0) return std::nullopt;
  return FactsAt(parent, name.c_str(), /*follow=*/false);
}

bool Beneath::RemoveFile(std::string_view relative) const {
  std::string name;
  const int parent = impl_->Parent(relative, name);
  // unlinkat without AT_REMOVEDIR removes a link itself and refuses folders.
  return parent >= 0 && unlinkat(parent, name.c_str(), 0) == 0;
}

bool Beneath::RemoveTree(std::string_view relative) const {
  std::string name;
  const int parent = impl_->Parent(relative, name);
  if (parent < 0) return false;
  struct stat st {};
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name.c_str(), 0) == 0;
  const int folder = openat(parent, name.c_str(), kFolderFlags);
  if (folder < 0) return false;
  const bool emptied = EmptyOpenFolder(folder);
  const bool removed = unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
  impl_->Forget();
  return removed && emptied;
}

bool Beneath::SetTimes(std::string_view relative, FileTime time) const {
  std::string name;
  const int parent = impl_->Parent(relative, name);
  return parent >= 0 && SetTimesAt(parent, name.c_str(), time);
}

bool Beneath::SetLength(std::string_view relative, std::uint64_t length) const {
  std::string name;
  const int parent = impl_->Parent(relative, name);
  return parent >= 0 && SetLengthAt(parent, name.c_str(), length);
}

bool Beneath::MakeFolders(std::string_view relative) const {
  const auto parts = SplitBeneath(relative);
  if (!parts) return false;
  impl_->Forget();
  Fd folder(dup(impl_->root.native()));
  for (const std::string_view part : *parts) {
    if (!folder.valid()) return false;
    const std::string name(part);
    if (mkdirat(folder.native(), name.c_str(), 0777) != 0 && errno != EEXIST) return false;
    folder = Fd(openat(folder.native(), name.c_str(), kFolderFlags));
  }
  return folder.valid();
}

bool Beneath::WriteFile(std::string_view relative, std::span<const std::uint8_t> bytes) const {
  std::string name;
  const int parent = impl_->Parent(relative, name);
  if (parent < 0) return false;
  static std::atomic<unsigned> count{0};
  const std::string temporary =
      name + "." + std::to_string(getpid()) + "-" + std::to_string(++count) + ".part";
  Fd file(openat(parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0644));
  if (!file.valid()) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t wrote = write(file.native(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    written = wrote > 0;
    if (written) done += static_cast<std::size_t>(wrote);
  }
  // renameat replaces a link in the name's place itself, and refuses a folder there.
  if (written && fsync(file.native()) == 0 &&
      renameat(parent, temporary.c_str(), parent, name.c_str()) == 0) {
    return true;
  }
  unlinkat(parent, temporary.c_str(), 0);
  return false;
}

}  // namespace ferrow::platform
