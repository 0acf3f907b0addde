/*
 * Keeps the read-only content store below the data folder and the trees that hard-link into it.
 * New contents are written through NewObject and made read-only on Close. MakeTreeReadOnly and
 * RemoveTree set folder modes without following links. StartWriteBack and FlushToDisk split the
 * trip to disk into an early, unwaited start for each file and one file-system flush. SweepStore
 * deletes store files whose link count shows no tree holds them.
 */
#include "server/catalog/content_store.h"

#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/folder_delete.h"
#include "platform/fs.h"
#include "server/catalog/catalog.h"

namespace ferrow::server {

namespace fs = std::filesystem;

namespace {

// These are 0444 for files and 0555 for folders: entries can be read and folders listed and
// entered, but nothing can be created, renamed or removed in them.
constexpr fs::perms kReadOnlyFile =
    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kReadOnlyFolder =
    kReadOnlyFile | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// The folders below `root` (not through links), deepest first, then `root`.
std::vector<fs::path> FoldersBottomUp(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code error;
  // symlink_status makes a link to a folder count as no folder, so a linked root gives an empty
  // list.
  if (!fs::is_directory(fs::symlink_status(root, error))) return folders;
  folders.push_back(root);
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory() && !it->is_symlink()) folders.push_back(it->path());
  }
  // The walk lists each folder before its children, so the reversed list puts every folder ahead
  // of its parent and the root last.
  return {folders.rbegin(), folders.rend()};
}

void SetFolderMode(const fs::path& folder, fs::perms mode) {
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(folder, error))) {
    fs::permissions(folder, mode, fs::perm_options::replace | fs::perm_options::nofollow, error);
  }
}

}  // namespace

std::mutex& StoreLock() {
  static std::mutex lock;
  return lock;
}

fs::path StoreFolder(const fs::path& data) {
  return data / "store";
}

fs::path ObjectPath(const fs::path& data, const std::string& tag) {
  return StoreFolder(data) / tag.substr(0, 2) / tag;
}

bool HasObject(const fs::path& data, const std::string& tag) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(ObjectPath(data, tag), error));
}

NewObject::NewObject(fs::path path) : path_(std::move(path)) {
  std::error_code error;
  // A dangling link at the path also counts as existing, because the link's own status is read.
  if (fs::exists(fs::symlink_status(path_, error))) {
    throw CatalogError("exists already: " + path_.string());
  }
  out_.open(path_, std::ios::binary | std::ios::trunc);
  if (!out_) throw CatalogError("cannot write " + path_.string());
}

void NewObject::Write(const char* data, std::size_t size) {
  // Write failures are not checked here; the stream's failbit stays set, and Close reports them.
  out_.write(data, static_cast<std::streamsize>(size));
}

void NewObject::Close() {
  out_.close();
  if (out_.fail()) throw CatalogError("cannot write " + path_.string());
  // Without an error_code argument this throws std::filesystem::filesystem_error, not
  // CatalogError, when the mode cannot be set.
  fs::permissions(path_, kReadOnlyFile, fs::perm_options::replace);
}

void MakeTreeReadOnly(const fs::path& root) {
  for (const fs::path& folder : FoldersBottomUp(root)) SetFolderMode(folder, kReadOnlyFolder);
}

bool RemoveTree(const fs::path& root) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(root, error);
  if (!fs::exists(status)) return true;
  // The folders take their owner's write permission back, top down, so that their entries
  // can go (an owner that is not root is bound by the read-only mode).
  std::vector<fs::path> folders = FoldersBottomUp(root);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    SetFolderMode(*it, kReadOnlyFolder | fs::perms::owner_write);
  }
  // A plain file or a link is removed as itself; fs::remove does not follow a link.
  if (!fs::is_directory(status)) return fs::remove(root, error);
  return platform::DeleteFolderTree(platform::ProgramPath(root.string()));
}

void StartWriteBack(const fs::path& file) {
#ifdef __linux__
  const int descriptor = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return;  // FlushToDisk waits for it then
  // A length of 0 means up to the end of the file; SYNC_FILE_RANGE_WRITE starts writing the dirty
  // pages without waiting for them, and the result is ignored.
  sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
  close(descriptor);
#else
  (void)file;
#endif
}

void FlushToDisk(const fs::path& data) {
#ifdef __linux__
  // One flush of the file system: the kernel has written much of it back while the publish
  // read, and one wait costs less than a wait per file.
  const int folder = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) throw CatalogError("cannot open " + data.string());
  // syncfs flushes the whole file system that holds the data folder, not only this folder.
  const int result = syncfs(folder);
  close(folder);
  if (result != 0) throw CatalogError("cannot flush " + data.string() + " to the disk");
#else
  (void)data;  // the server runs on Linux; another system needs its own flush here
#endif
}

StoreSweep SweepStore(const fs::path& data) {
  StoreSweep sweep;
  std::error_code error;
  const fs::path store = StoreFolder(data);
  if (!fs::is_directory(fs::symlink_status(store, error))) return sweep;
  for (const fs::directory_entry& group : fs::directory_iterator(store, error)) {
    if (!group.is_directory() || group.is_symlink()) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(group.path(), error)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      std::error_code file_error;
      // A failed count returns static_cast<uintmax_t>(-1), not 1, so a file that cannot be checked
      // is kept.
      if (fs::hard_link_count(entry.path(), file_error) != 1) continue;
      const std::uintmax_t size = fs::file_size(entry.path(), file_error);
      // The size is read before the removal and counted only when both steps succeed; nothing here
      // takes StoreLock, and CollectGarbage holds it around this call.
      if (!file_error && fs::remove(entry.path(), file_error)) {
        ++sweep.files;
        sweep.bytes += size;
      }
    }
  }
  return sweep;
}

}  // namespace ferrow::server
