#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "platform/open_beneath.h"
#include "platform/posix/folder_walk.h"

namespace ferrow::platform {
namespace {

using Descriptor = OpenedEntry;

// Opens without blocking on a FIFO or device that happens to sit in a game folder.
Descriptor OpenFile(std::string_view path, int flags) {
  return Descriptor(
      open(NativePath(path).c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
}

bool IsRegular(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The Windows error numbers the shell operation reports for what fails here.
constexpr std::int32_t kErrorFileNotFound = 2;
constexpr std::int32_t kErrorAccessDenied = 5;
constexpr std::int32_t kErrorInvalidParameter = 87;

// The facts of a file of `size` bytes with these times as Linux keeps them, in nanoseconds:
// the access time is left 0 when either time falls between two ticks, which no FileTime
// tells exactly.
FileFacts FactsOf(std::uint64_t size, UnixTime write, UnixTime access) {
  const bool whole_ticks = write.nanoseconds % 100 == 0 && access.nanoseconds % 100 == 0;
  return FileFacts{size, FromUnixTime(write).value_or(0),
                   whole_ticks ? FromUnixTime(access).value_or(0) : 0, 0, kLinuxTimes};
}

}  // namespace

std::optional<DiskFigures> QueryDiskSpace(std::string_view root) {
  struct statvfs figures {};
  if (statvfs(NativePath(root).c_str(), &figures) != 0) return std::nullopt;
  const std::uint64_t unit = figures.f_frsize ? figures.f_frsize : figures.f_bsize;
  return DiskFigures{static_cast<std::uint64_t>(figures.f_blocks) * unit,
                     static_cast<std::uint64_t>(figures.f_bfree) * unit};
}

std::optional<FileFacts> QueryFileFacts(std::string_view path) {
  return FactsAt(AT_FDCWD, NativePath(path).c_str(), /*follow=*/true);
}

std::optional<FileFacts> FactsAt(int dir_fd, const char* name, bool follow) {
  // One statx of the type, size and modification time: what opening, reading the size and
  // the time and closing come to, in one call per file of a game folder.
  struct statx st {};
  const int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (statx(dir_fd, name, flags, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_ATIME, &st) != 0 ||
      !S_ISREG(st.stx_mode)) {
    return std::nullopt;
  }
  return FactsOf(static_cast<std::uint64_t>(st.stx_size),
                 {static_cast<std::int64_t>(st.stx_mtime.tv_sec),
                  static_cast<std::int64_t>(st.stx_mtime.tv_nsec)},
                 {static_cast<std::int64_t>(st.stx_atime.tv_sec),
                  static_cast<std::int64_t>(st.stx_atime.tv_nsec)});
}

bool SetAllFileTimes(std::string_view path, FileTime time) {
  return SetTimesAt(AT_FDCWD, NativePath(path).c_str(), time);
}

bool SetTimesAt(int dir_fd, const char* name, FileTime time) {
  if (time >= (std::uint64_t{1} << 63)) return false;
  // One call by name: a clean-up sets the times of every file of a game.
  timespec times[2];
  if (time == 0) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
  } else {
    const UnixTime unix_time = ToUnixTime(time);
    times[0].tv_sec = static_cast<time_t>(unix_time.seconds);
    times[0].tv_nsec = static_cast<long>(unix_time.nanoseconds);
  }
  times[1] = times[0];
  // A link is never followed: the times of what it points to are not this file's to set.
  struct stat st {};
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return false;
  // A file that has the times already is left as it is: a look costs far less than a write
  // of its inode, and a clean-up finds most files of a game unchanged.
  const FileFacts facts =
      FactsOf(static_cast<std::uint64_t>(st.st_size), {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
              {st.st_atim.tv_sec, st.st_atim.tv_nsec});
  if (HasAllFileTimes(facts, time)) return true;
  return utimensat(dir_fd, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetFileLengthTo(std::string_view path, std::uint64_t length) {
  return SetLengthAt(AT_FDCWD, NativePath(path).c_str(), length);
}

bool SetLengthAt(int dir_fd, const char* name, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return false;
  // O_NOFOLLOW: a link in the file's place is refused, never its target cut.
  const Descriptor file(openat(
      dir_fd, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  if (!file.valid() || !IsRegular(file.native())) return false;
  return ftruncate(file.native(), static_cast<off_t>(length)) == 0;
}

bool CreateOrTruncateFile(std::string_view path) {
  return SetFileLengthTo(path, 0);
}

bool ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const Descriptor file = OpenFile(path, O_RDONLY);
  struct stat st {};
  if (!file.valid() || fstat(file.native(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    return false;
  }
  std::vector<std::uint8_t> content(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = read(file.native(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  bytes = std::move(content);
  return true;
}

bool CopyFileOver(std::string_view source, std::string_view destination) {
  // A link in the destination's place is replaced, never written through.
  struct stat st {};
  const std::string target = NativePath(destination);
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && unlink(target.c_str()) != 0) {
    return false;
  }
  std::error_code error;
  return std::filesystem::copy_file(NativePath(source), NativePath(destination),
                                    std::filesystem::copy_options::overwrite_existing, error) &&
         !error;
}

bool RemoveFileOrLink(std::string_view path) {
  // unlink removes a symbolic link itself and refuses folders.
  return unlink(NativePath(path).c_str()) == 0;
}

bool ListFolder(std::string_view folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  const Descriptor dir(open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return false;
  ListOpenFolder(dir.native(), entries);
  return true;
}

void ListOpenFolder(int dir_fd, std::vector<FolderEntry>& entries) {
  entries.clear();
  // Read straight from the descriptor: a directory stream would first check it with calls
  // of its own, for every folder of a walk.
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(dir_fd, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      EntryKind kind = EntryKind::kFile;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
      }
      if (type == DT_DIR) kind = EntryKind::kFolder;
      if (type == DT_LNK) kind = EntryKind::kLink;
      entries.push_back({std::string(name), kind});
    }
  }
}

std::int32_t ShellFileOperation(std::int32_t operation, std::string_view source,
                                std::string_view destination) {
  namespace fs = std::filesystem;
  const fs::path from = NativePath(source);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(from, error))) return kErrorFileNotFound;
  switch (operation) {
    case kShellDelete:
      // remove_all removes links themselves and never descends through them.
      fs::remove_all(from, error);
      break;
    case kShellMove:
    case kShellRename:
      fs::rename(from, NativePath(destination), error);
      break;
    case kShellCopy:
      fs::copy(from, NativePath(destination),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                   fs::copy_options::overwrite_existing,
               error);
      break;
    default:
      return kErrorInvalidParameter;
  }
  return error ? kErrorAccessDenied : 0;
}

}  // namespace ferrow::platform
