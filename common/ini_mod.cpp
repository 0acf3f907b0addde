#include "common/ini_mod.h"

#include "platform/profile.h"

namespace ferrow {
namespace {
constexpr std::uint32_t kValueArea = 65536;
constexpr std::uint32_t kSectionArea = 1048576;
}  // namespace

void WriteIni(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value) {
  try {
    platform::WriteProfileText(file, section, key, value);
  } catch (...) {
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
