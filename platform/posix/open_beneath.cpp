// Linux: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it (5.6 and
// later, when no seccomp filter refuses it), else one component at a time with O_NOFOLLOW.
// The engine compiles this file into its library: it uses nothing of the platform but
// SplitBeneath (platform/beneath.cpp).
#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/beneath.h"
#include "platform/posix/open_beneath_walk.h"

namespace ferrow::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Cleared once the kernel has refused openat2: every later open walks the components.
std::atomic<bool> openat2_usable{true};

// Keeps errno across the descriptors closed on the way out.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  void Update() { saved_ = errno; }

 private:
  int saved_;
};

int FileFlags(OpenBeneathOptions options) {
  // O_NONBLOCK: a FIFO planted in a file's place must not hold the opening thread; it is
  // refused as not a regular file right after.
  int flags =
      (options.mode == OpenMode::kRead ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (options.create) flags |= O_CREAT;
  return flags;
}

// The opened entry when it is a regular file; otherwise invalid with errno set.
OpenedEntry RegularOnly(int fd) {
  if (fd < 0) return OpenedEntry();
  OpenedEntry entry(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return OpenedEntry();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return OpenedEntry();
  }
  // Reads and writes of the file itself block as usual.
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return OpenedEntry();
  return entry;
}

// One openat2 call; -2 when the kernel cannot do it (the caller walks instead).
int OpenWithResolve(int folder, const std::string& path, int flags) {
  if (!openat2_usable.load(std::memory_order_relaxed)) return -2;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // Missing syscall, flags it does not know, or a seccomp filter that refuses it.
  if (errno == ENOSYS || errno == EINVAL || errno == EPERM) {
    openat2_usable.store(false, std::memory_order_relaxed);
    return -2;
  }
  return -1;
}

// Component by component from `folder`, each folder opened without following a link and
// made first when `create` is set and it is missing.
int OpenByWalk(int folder, const std::vector<std::string_view>& parts, int flags, bool create) {
  ErrnoKeeper keep;
  OpenedEntry current;
  int at = folder;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    int next = openat(at, name.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
        keep.Update();
        return -1;
      }
      next = openat(at, name.c_str(), kFolderFlags);
    }
    if (next < 0) {
      keep.Update();
      return -1;
    }
    current = OpenedEntry(next);
    at = next;
  }
  const std::string last(parts.back());
  const int fd = openat(at, last.c_str(), flags, 0666);
  keep.Update();
  return fd;
}

}  // namespace

void OpenedEntry::Close() {
  if (valid()) close(native_);
  native_ = Invalid();
}

OpenedEntry PinNativeFolder(std::string_view native_path) {
  std::string path(native_path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) {
    errno = ENOENT;
    return OpenedEntry();
  }
  return OpenedEntry(open(path.c_str(), kFolderFlags));
}

OpenedEntry OpenFileBeneath(const OpenedEntry& folder, std::string_view relative,
                            OpenBeneathOptions options) {
  const auto parts = SplitBeneath(relative);
  if (!folder.valid() || !parts || parts->empty()) {
    errno = EINVAL;
    return OpenedEntry();
  }
  const int flags = FileFlags(options);
  std::string joined;
  for (const std::string_view part : *parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  const int fd = OpenWithResolve(folder.native(), joined, flags);
  // A missing folder on the way is made by the walk; openat2 creates the last name only.
  if (fd >= 0 || (fd == -1 && !(errno == ENOENT && options.create && parts->size() > 1))) {
    if (fd == -1 && errno == EXDEV) errno = ELOOP;  // a way out of the folder
    return RegularOnly(fd);
  }
  return RegularOnly(OpenByWalk(folder.native(), *parts, flags, options.create));
}

OpenedEntry OpenFileBeneathByWalk(const OpenedEntry& folder, std::string_view relative,
                                  OpenBeneathOptions options) {
  const auto parts = SplitBeneath(relative);
  if (!folder.valid() || !parts || parts->empty()) {
    errno = EINVAL;
    return OpenedEntry();
  }
  return RegularOnly(OpenByWalk(folder.native(), *parts, FileFlags(options), options.create));
}

}  // namespace ferrow::platform
