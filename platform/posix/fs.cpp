/*
 * Maps program paths, with backslashes and drive letters, to native POSIX paths and back, and runs
 * stat-based queries on the result. Drive letters resolve through one process-wide table guarded
 * by a mutex. The table is filled lazily on the first drive lookup from the DRIVES section of
 * CONFIG.INI beside the executable, keeping letters already set by SetDriveDirectory.
 * ResetDriveTable empties it so the next lookup reloads. IsSameOrAbove compares text first and
 * then falls back to comparing file identity.
 */
#include "platform/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/profile.h"

namespace ferrow::platform {
namespace {

struct DriveTable {
  std::mutex mutex;
  bool loaded = false;
  std::array<std::string, 26> dirs;
};

DriveTable& Drives() {
  static DriveTable table;
  return table;
}

std::string ExecutableDirNative() {
  std::string exe = NativePath(ExecutablePath());
  // A path with no '/' comes back whole, and a failed readlink gives an empty directory.
  return exe.substr(0, exe.rfind('/'));
}

void LoadDrivesLocked(DriveTable& table) {
  if (table.loaded) return;
  // Marked loaded before reading, so a missing or unreadable file is not retried until
  // ResetDriveTable.
  table.loaded = true;
  // NativePath only takes the mutex for drive-letter paths, and the executable path has none, so
  // this call under the lock cannot deadlock.
  const std::string ini = ProgramPath(ExecutableDirNative()) + "\\CONFIG.INI";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!table.dirs[letter - 'A'].empty()) continue;
    std::string dir;
    ProfileString(ini, "DRIVES", std::string(1, letter), "", 4096, dir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    table.dirs[letter - 'A'] = dir;
  }
}

}  // namespace

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  // One byte is kept back in the buffer. A failed readlink yields an empty path rather than an
  // error.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return ProgramPath(buffer);
}

// Example: with D mapped to "/srv/d", "D:\GAMES\X" becomes "/srv/d/GAMES/X". An unmapped D gives
// "/nonexistent-drive-D/GAMES/X", so later calls fail instead of touching a real path.
std::string NativePath(std::string_view path) {
  std::string out;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    auto& table = Drives();
    std::string dir;
    {
      std::lock_guard lock(table.mutex);
      LoadDrivesLocked(table);
      dir = table.dirs[letter - 'A'];
    }
    out = dir.empty() ? "/nonexistent-drive-" + std::string(1, letter) : dir;
    path.remove_prefix(2);
    // A drive mapped to "/" would otherwise give "//tmp" for "C:\tmp". Clearing it yields "/tmp".
    if (out == "/" && !path.empty() && (path[0] == '\\' || path[0] == '/')) out.clear();
  }
  for (const char c : path) out += c == '\\' ? '/' : c;
  return out;
}

std::string ProgramPath(std::string_view native_path) {
  std::string out(native_path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

void SetDriveDirectory(char letter, const std::string& native_dir) {
  auto& table = Drives();
  std::lock_guard lock(table.mutex);
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Letters outside A to Z are ignored without error.
  if (upper < 'A' || upper > 'Z') return;
  std::string dir = native_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  table.dirs[upper - 'A'] = dir;
}

void ResetDriveTable() {
  auto& table = Drives();
  std::lock_guard lock(table.mutex);
  table.loaded = false;
  table.dirs = {};
}

bool PathExists(std::string_view path) {
  struct stat st {};
  return stat(NativePath(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
  struct stat st {};
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(std::string_view path) {
  return mkdir(NativePath(path).c_str(), 0777) == 0;
}

bool RemoveFile(std::string_view path) {
  return unlink(NativePath(path).c_str()) == 0;
}

std::optional<std::uint64_t> FileSize(std::string_view path) {
  struct stat st {};
  if (stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool IsLink(std::string_view path) {
  struct stat st {};
  return lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// A native path for comparing texts: upper case, no trailing "/".
std::string TextKey(std::string_view native) {
  std::string key(native);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool TextAbove(std::string_view candidate, std::string_view folder) {
  const std::string a = TextKey(candidate);
  const std::string b = TextKey(folder);
  // Matches as a prefix ending on a component boundary. "/A" is above "/a/b" but not "/AB". The
  // single "/" key is above everything.
  return b.compare(0, a.size(), a) == 0 && (b.size() == a.size() || b[a.size()] == '/' || a == "/");
}

}  // namespace

// The textual test catches differing case and trailing slashes. Failing that, the candidate must
// exist, and the resolved folder and each of its parents are compared with it by device and inode.
// This catches links and other spellings of the same folder.
bool IsSameOrAbove(std::string_view candidate, std::string_view folder) {
  const std::string native_candidate = NativePath(candidate);
  const std::string native_folder = NativePath(folder);
  if (TextAbove(native_candidate, native_folder)) return true;
  struct stat target {};
  if (stat(native_candidate.c_str(), &target) != 0) return false;
  const std::unique_ptr<char, decltype(&std::free)> resolved(
      realpath(native_folder.c_str(), nullptr), &std::free);
  if (!resolved) return false;
  // The folder and each of its parents, compared with the candidate by identity.
  std::string dir = resolved.get();
  for (;;) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      return true;
    }
    if (dir == "/") return false;
    const std::size_t slash = dir.rfind('/');
    // Example: "/a/b" steps to "/a", then to "/", and the loop ends after testing "/".
    dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
  }
}

}  // namespace ferrow::platform
