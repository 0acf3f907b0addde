#include "common/ini_mod.h"

#include "platform/profile.h"
#include "platform/text.h"

namespace ferrow {
namespace {
constexpr std::uint32_t kValueArea = 65536;
constexpr std::uint32_t kSectionArea = 1048576;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// True when the text survives a line of the file unchanged: no line end or NUL, and
// well-formed UTF-8 (the profile functions convert to UTF-16 and back).
bool FitsOnALine(const std::string& text) {
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  return platform::IsUtf8(text);
}

// True when ReadIni gives `value` back exactly after it was written under `key`.
bool ReadsBack(const std::string& section, const std::string& key, const std::string& value) {
  if (!FitsOnALine(section) || !FitsOnALine(key) || !FitsOnALine(value)) return false;
  const auto first = key.find_first_not_of(" \t\v\f");
  if (first == std::string::npos || key[first] == '[' || key.find('=') != std::string::npos) {
    return false;
  }
  if (!value.empty()) {
    if (IsBlank(value.front()) || IsBlank(value.back())) return false;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      return false;
    }
  }
  return platform::Utf8ToUtf16(value).size() < kValueArea;
}

}  // namespace

bool WriteIni(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value) {
  try {
    if (!ReadsBack(section, key, value)) return false;
    return platform::WriteProfileText(file, section, key, value);
  } catch (...) {
    return false;
  }
}

std::string ReadIni(const std::string& file, const std::string& section, const std::string& key) {
  try {
    std::string value;
    // The key's own name is the default, so a missing key is told apart from an empty one
    // the way the profile function allows: both read as empty.
    platform::ProfileString(file, section, key, key, kValueArea, value);
    return value == key ? std::string() : value;
  } catch (...) {
    return {};
  }
}

bool ReadIniSection(const std::string& file, const std::string& section,
                    std::vector<std::string>& keys, std::vector<std::string>& values) {
  try {
    std::string text;
    if (platform::ProfileSection(file, section, kSectionArea, text) == 0) return false;
    // Entries are NUL-terminated; the piece after the final terminator is dropped.
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\0') {
        entries.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    if (!entries.empty() && entries.back().empty()) entries.pop_back();
    keys.assign(entries.size(), std::string());
    values.assign(entries.size(), std::string());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto eq = entries[i].find('=');
      if (eq == std::string::npos) return false;
      keys[i] = entries[i].substr(0, eq);
      values[i] = entries[i].substr(eq + 1);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ferrow
