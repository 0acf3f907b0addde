// Paths in the Windows form both programs use, parsed once into a canonical value.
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
//    "Ferrow"), and the reserved device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
//    COM0-COM9 and LPT0-LPT9 also with the digits "¹" "²" "³", in any letter case, with any
//    extension).
//
// Text only: nothing here asks the system, so the engine library uses it as well.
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

}  // namespace ferrow
