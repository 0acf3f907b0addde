/*
 * Path and wait helpers that wrap platform calls. AppPath caches the executable's folder in a
 * function-local optional, which the test hook can replace or reset. The other helpers swallow
 * every exception.
 */
#include "common/app_helpers.h"

#include <optional>

#include "common/text_helpers.h"
#include "platform/event_loop.h"
#include "platform/fs.h"

namespace ferrow {
namespace {

std::optional<std::string>& CachedAppPath() {
  static std::optional<std::string> path;
  return path;
}

}  // namespace

const std::string& AppPath() {
  auto& cached = CachedAppPath();
  if (!cached) {
    std::string exe = CutAtNul(platform::ExecutablePath());
    // The folder is the text before the last backslash, so C:\Prog\app.exe gives C:\Prog. A path
    // without a backslash gives empty text.
    const auto slash = exe.rfind('\\');
    cached = slash == std::string::npos ? std::string() : exe.substr(0, slash);
  }
  return *cached;
}

void SetAppPathForTesting(const std::string& path) {
  if (path.empty()) {
    CachedAppPath().reset();
  } else {
    CachedAppPath() = path;
  }
}

bool FileExists(const std::string& path) {
  try {
    return platform::PathExists(path);
  } catch (...) {
    return false;
  }
}

void CreateFolderTree(const std::string& path) {
  try {
    std::string folder = path;
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    if (platform::PathExists(folder)) return;
    // Every "\" after the third character ends a folder to create, so the drive root
    // ("D:\") is never created itself.
    for (std::size_t i = 3; i < folder.size(); ++i) {
      if (folder[i] == '\\') platform::MakeDirectory(folder.substr(0, i + 1));
    }
  } catch (...) {
  }
}

void WaitWithEvents(std::uint32_t ms) {
  try {
    platform::PumpFor(ms);
  } catch (...) {
  }
}

}  // namespace ferrow
