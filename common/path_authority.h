// The one place that decides whether a path from the network or a server file (the sync
// list, a "delgame" command, a package index) may reach the file system.
//
// A path text is parsed once, in the Windows form both programs use, into a canonical value;
// every question callers ask is answered on that value:
//  - is it a game folder: a folder below a drive root, neither the application directory
//    nor one of its parents, reached through no link or junction;
//  - is an index entry relative and beneath its folder.
//
// Parsing rules (what Windows itself would make of the text decides what is refused):
//  - "\" and "/" both separate components; empty components are dropped.
//  - Roots: "X:\" (a drive), "\\server\share" (a share). On Linux a text that begins with
//    one "\" is rooted in the file system's root (the program's form of "/opt/ferrow"); on
//    Windows such a text is relative to the current drive and refused.
//  - Refused: device and long forms ("\\?\", "\\.\", "\??\"), "X:" not followed by a
//    separator, a ":" anywhere after the drive (streams), control characters and the
//    characters < > " | ? *, components of only dots and spaces ("." and ".." among them),
//    components ending in a dot or a space (Windows drops those, so "Ferrow." would be
//    "Ferrow"), and the reserved device names (CON, NUL, COM1, ... with any extension).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

class WindowsPath {
 public:
  enum class Root {
    kDrive,   // "X:"
    kShare,   // "\\server\share"
    kRooted,  // Linux only: "\" stands for the file system's root
  };

  // The parsed path, or nothing with the reason in `reason` (when given).
  static std::optional<WindowsPath> Parse(std::string_view text, std::string* reason = nullptr);

  Root root_kind() const { return root_kind_; }
  // "X:" (upper case), "\\server\share", or empty for a rooted path.
  const std::string& root() const { return root_; }
  const std::vector<std::string>& components() const { return components_; }

  // The canonical text: the root, then "\" and each component; a root alone ends in "\".
  std::string Text() const;
  // The canonical text of the root and the first `count` components.
  std::string Prefix(std::size_t count) const;

 private:
  Root root_kind_ = Root::kDrive;
  std::string root_;
  std::vector<std::string> components_;
};

// True when `text` is a relative path that stays beneath the folder it is taken from (an
// index entry): not empty, not rooted, no drive, every component allowed by the rules above.
bool IsSafeRelativePath(std::string_view text);

// The answer for a game folder: its canonical text, or why it was refused.
struct GameFolderCheck {
  std::optional<std::string> folder;
  std::string reason;
  explicit operator bool() const { return folder.has_value(); }
};

// Checks a game folder (with or without a trailing separator): parsed by the rules above, a
// drive root (on Linux also the rooted form) followed by at least one component, not the
// application directory nor one of its parents, and not reached through a link or junction
// in any existing component below its root. The application directory is compared as the
// system resolves both paths (links, letter case, short names and the like cannot disguise
// it). A folder that does not exist yet passes when its text passes.
GameFolderCheck CheckGameFolder(std::string_view text);

}  // namespace ferrow
