/*
 * Decides whether a game-folder text may be used. CheckGameFolder parses the text with WindowsPath
 * and refuses shares, drive roots, the application directory, system folders and their parents. It
 * then applies the GAMEROOTS list from CONFIG.INI through ParseGameRoots and IsBelow, and finally
 * refuses any link along the path. Each refusal returns at once with its reason; only a folder
 * that passes every step gets its canonical text.
 */
#include "common/path_authority.h"

#include "common/app_helpers.h"
#include "common/ini_mod.h"
#include "platform/fs.h"
#include "platform/system_folders.h"

namespace ferrow {
namespace {

std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // Blanks at both ends are cut, so "  D:\x " gives "D:\x". An all-blank entry becomes empty and
  // is skipped by the caller.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// True when `root` lies strictly above the folder: it is, or is above, one of the folder's
// parents. Each parent is asked in turn, so that a folder not made yet is judged by the
// nearest parent that exists.
bool IsBelow(const WindowsPath& folder, const std::string& root) {
  // Prefixes from 0 up to one fewer than all components are asked, so the folder's own full text
  // is never compared.
  for (std::size_t count = 0; count < folder.components().size(); ++count) {
    if (platform::IsSameOrAbove(root, folder.Prefix(count))) return true;
  }
  return false;
}

}  // namespace

GameRoots ParseGameRoots(std::string_view text) {
  GameRoots parsed;
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view entry = TrimSpaces(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Empty entries, such as those in "D:\;;", neither set `set` nor fail the list.
    if (entry.empty()) continue;
    parsed.set = true;
    std::string why;
    const std::optional<WindowsPath> root = WindowsPath::Parse(entry, &why);
    if (root && root->root_kind() == WindowsPath::Root::kShare) why = "not on a local drive";
    if (root && root->root_kind() == WindowsPath::Root::kRooted && root->components().empty()) {
      why = "the file system's root";
    }
    // One bad entry refuses the whole list: "D:\;\\srv\x" returns no roots and the reason for
    // \\srv\x.
    if (!why.empty()) {
      parsed.roots.clear();
      parsed.reason = "\"" + std::string(entry) + "\": " + why;
      return parsed;
    }
    parsed.roots.push_back(root->Text());
  }
  return parsed;
}

GameFolderCheck CheckGameFolder(std::string_view text) {
  GameFolderCheck check;
  const auto refuse = [&](std::string reason) {
    check.reason = std::move(reason);
    return check;
  };
  const std::optional<WindowsPath> path = WindowsPath::Parse(text, &check.reason);
  if (!path) return check;
  if (path->root_kind() == WindowsPath::Root::kShare) return refuse("not on a local drive");
  if (path->components().empty()) return refuse("drive root");
  const std::string folder = path->Text();
  if (platform::IsSameOrAbove(folder, AppPath())) {
    return refuse("the application directory or one of its parents");
  }
  for (const std::string& needed : platform::SystemFolders()) {
    if (platform::IsSameOrAbove(folder, needed)) {
      return refuse("a folder the system needs or one of its parents: " + needed);
    }
  }
  const GameRoots roots =
      ParseGameRoots(ReadIni(AppPath() + "\\CONFIG.INI", "SYSTEM", "GAMEROOTS"));
  if (!roots.reason.empty()) return refuse("GAMEROOTS in CONFIG.INI refused: " + roots.reason);
  if (roots.set) {
    bool below = false;
    // One root lying above the folder is enough; a list that is set but matches no root refuses
    // the folder.
    for (const std::string& root : roots.roots) below = below || IsBelow(*path, root);
    if (!below) return refuse("not below a folder of GAMEROOTS");
  }
  // A link or junction at any level below the root could lead anywhere.
  for (std::size_t count = 1; count <= path->components().size(); ++count) {
    if (platform::IsLink(path->Prefix(count))) {
      return refuse("reached through a link: " + path->Prefix(count));
    }
  }
  // The folder is filled only here, so every earlier return leaves the check false.
  check.folder = folder;
  return check;
}

}  // namespace ferrow
