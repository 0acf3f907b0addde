/*
 * Judges texts as Windows paths without asking the system, and turns accepted ones into a root
 * plus components. Parse first recognises the root form: a share, a drive or a single leading
 * separator. SplitComponents then cuts the rest at either separator, drops empty pieces and runs
 * each piece through ComponentFault, whose first refusal becomes the reason. Text and Prefix
 * rebuild a canonical text from the stored root and components. IsSafeRelativePath applies the
 * same component rules to a text that must have no root.
 */
#include "common/windows_path.h"

#include <array>

#include "platform/config.h"

namespace ferrow {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// The digit of a numbered port name: "0".."9", or the UTF-8 of the superscripts "¹" "²" "³"
// (U+00B9, U+00B2, U+00B3), which Windows reads as digits there too.
bool IsPortNumber(std::string_view text) {
  if (text.size() == 1) return text[0] >= '0' && text[0] <= '9';
  return text.size() == 2 && text[0] == '\xC2' &&
         (text[1] == '\xB9' || text[1] == '\xB2' || text[1] == '\xB3');
}

// Names Windows opens as devices in any folder, in any letter case, whatever extension
// follows and with blanks before the extension.
bool IsDeviceName(std::string_view component) {
  // The name before the first dot, with trailing blanks cut, is what is compared. "com1.txt" and
  // "CON .log" are device names; "CONSOLE" is not.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view name : kPlain) {
    if (EqualsUpper(base, name)) return true;
  }
  // A port name is three letters and then one digit of one or two bytes. "LPT2" passes, and
  // "COM12" fails the digit test.
  if (base.size() < 4 || !IsPortNumber(base.substr(3))) return false;
  return EqualsUpper(base.substr(0, 3), "COM") || EqualsUpper(base.substr(0, 3), "LPT");
}

// Why a component is refused; empty when it is allowed.
std::string ComponentFault(std::string_view component) {
  // An empty text has nothing but dots and spaces too, so it is refused here before back() below
  // is read; "." and ".." also fall here.
  if (component.find_first_not_of(". ") == std::string_view::npos) {
    return "component of dots and spaces \"" + std::string(component) + "\"";
  }
  for (const char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    // The ':' test refuses stream names such as "file:stream" and any drive letter after the root.
    if (byte < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
        c == '*') {
      return "character not allowed in a name";
    }
  }
  if (component.back() == '.' || component.back() == ' ') {
    return "name ending in a dot or a space";
  }
  if (IsDeviceName(component)) return "device name \"" + std::string(component) + "\"";
  return {};
}

// Splits `rest` into components, dropping empty ones; false with `reason` on a refused one.
// Without `components` the path is only judged; `count` is the number of components.
bool SplitComponents(std::string_view rest, std::vector<std::string>* components,
                     std::string& reason, std::size_t& count) {
  count = 0;
  std::size_t start = 0;
  // Using <= lets the text after the last separator count. "a\b\" gives "a" and "b", the empty
  // pieces being dropped.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view component = rest.substr(start, end - start);
    if (!component.empty()) {
      reason = ComponentFault(component);
      if (!reason.empty()) return false;
      if (components != nullptr) components->emplace_back(component);
      ++count;
    }
    start = end + 1;
  }
  return true;
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::optional<WindowsPath> WindowsPath::Parse(std::string_view text, std::string* reason) {
  std::string why;
  const auto refuse = [&](std::string r) -> std::optional<WindowsPath> {
    if (reason) *reason = std::move(r);
    return std::nullopt;
  };
  if (text.find('\0') != std::string_view::npos) return refuse("NUL in the path");
  WindowsPath path;
  std::string_view rest;
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    // "\\server\share\...": device and long forms ("\\?\", "\\.\") are refused here too,
    // their server part being "?" or ".".
    const std::string_view after = text.substr(2);
    std::size_t server_end = 0;
    while (server_end < after.size() && !IsSeparator(after[server_end])) ++server_end;
    std::size_t share_end = server_end + 1;
    while (share_end < after.size() && !IsSeparator(after[share_end])) ++share_end;
    // "\\srv\games\x" gives server "srv", share "games" and rest "\x". "\\srv" has no separator
    // after the server and "\\srv\" has an empty share, so both are refused.
    if (server_end >= after.size() || share_end == server_end + 1) {
      return refuse("share without a server and a share name");
    }
    const std::string_view server = after.substr(0, server_end);
    const std::string_view share = after.substr(server_end + 1, share_end - server_end - 1);
    // An empty server, as in "\\\share", is refused by ComponentFault's dots-and-spaces test. Long
    // forms fail here too, their server being "?" or ".".
    if (!ComponentFault(server).empty() || !ComponentFault(share).empty()) {
      return refuse("not a plain absolute path");
    }
    path.root_kind_ = Root::kShare;
    path.root_ = "\\\\" + std::string(server) + "\\" + std::string(share);
    rest = share_end < after.size() ? after.substr(share_end) : std::string_view();
  } else if (text.size() >= 2 && IsLetter(text[0]) && text[1] == ':') {
    // "C:" alone and "C:games" are refused. The letter is stored upper case, so "c:\x" and "C:/x"
    // get the same root "C:".
    if (text.size() == 2 || !IsSeparator(text[2])) return refuse("drive without a root");
    path.root_kind_ = Root::kDrive;
    path.root_ = {Upper(text[0]), ':'};
    rest = text.substr(2);
  } else if (!text.empty() && IsSeparator(text[0])) {
    if (platform::kWindows) return refuse("path relative to the current drive");
    if (text.size() >= 4 && text[1] == '?' && text[2] == '?' && IsSeparator(text[3])) {
      return refuse("not a plain absolute path");
    }
    path.root_kind_ = Root::kRooted;
    rest = text;
  } else {
    return refuse("relative path");
  }
  std::size_t count = 0;
  if (!SplitComponents(rest, &path.components_, why, count)) return refuse(why);
  return path;
}

std::string WindowsPath::Text() const {
  return Prefix(components_.size());
}

std::string WindowsPath::Prefix(std::size_t count) const {
  std::string text = root_;
  // A root alone ends in a separator: "C:\", "\\srv\games\", or "\" for a rooted path, whose root
  // is empty.
  if (count == 0) return text + "\\";
  for (std::size_t i = 0; i < count && i < components_.size(); ++i) {
    text += "\\";
    text += components_[i];
  }
  return text;
}

bool IsSafeRelativePath(std::string_view text) {
  // A leading separator would make the text rooted; a drive such as "C:x" is refused by the ':'
  // test in ComponentFault.
  if (text.empty() || IsSeparator(text.front())) return false;
  std::string reason;
  std::size_t count = 0;
  return SplitComponents(text, nullptr, reason, count) && count > 0;
}

}  // namespace ferrow
