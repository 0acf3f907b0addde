/*
 * Keeps the game folders listed so far in ListedFolders.dat in the application directory: a header
 * line, one folder per line and an end line giving their count, each ended by a newline.
 * RecordListedFolders reads the record, merges the new list into it and replaces the file whole.
 * IsListedGameFolder reads the record and compares folders without regard to case. A missing
 * record counts as empty; an unreadable or unparsable one counts as empty when recording and as no
 * match when asking.
 */
#include "client/folders/listed_folders.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "client/folders/file_helpers.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/windows_path.h"
#include "platform/file_write.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

constexpr std::string_view kHeader = "Ferrow listed game folders 1";
constexpr std::string_view kEnd = "end ";

std::string RecordFile() {
  return AppPath() + "\\ListedFolders.dat";
}

// The record as read, or nothing when it is missing or incomplete.
std::optional<std::vector<std::string>> ReadRecord(bool* unreadable) {
  *unreadable = false;
  const std::string file = RecordFile();
  // A missing file is an empty record, not an unreadable one.
  if (!FileExists(file)) return std::vector<std::string>();
  std::vector<std::uint8_t> bytes;
  std::optional<std::vector<std::string>> folders;
  if (ReadFileBytes(file, bytes)) {
    folders = ParseListedFolders(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  *unreadable = !folders.has_value();
  return folders;
}

}  // namespace

std::string FormatListedFolders(const std::vector<std::string>& folders) {
  std::string text = std::string(kHeader) + "\n";
  for (const std::string& folder : folders) text += folder + "\n";
  return text + std::string(kEnd) + std::to_string(folders.size()) + "\n";
}

std::optional<std::vector<std::string>> ParseListedFolders(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // Every line, the end line included, must end in a newline, so a file cut short anywhere is
    // refused.
    if (end == std::string_view::npos) return std::nullopt;  // cut inside a line
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  if (lines.size() < 2 || lines.front() != kHeader) return std::nullopt;
  const std::string expected_end = std::string(kEnd) + std::to_string(lines.size() - 2);
  // Example: a header, three folders and "end 3" make five lines; the count must equal the line
  // count minus two and stay within kListedFoldersKept.
  if (lines.back() != expected_end || lines.size() - 2 > kListedFoldersKept) return std::nullopt;
  std::vector<std::string> folders;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    // Only what FormatListedFolders wrote: a game folder in its canonical text.
    const std::optional<WindowsPath> path = WindowsPath::Parse(lines[i]);
    // The line must equal its parsed path's canonical text, so any other spelling of a valid path,
    // or a path without components, refuses the whole record.
    if (!path || path->components().empty() || path->Text() != lines[i]) return std::nullopt;
    folders.emplace_back(lines[i]);
  }
  return folders;
}

std::vector<std::string> MergeListedFolders(const std::vector<std::string>& recorded,
                                            const std::vector<std::string>& listed,
                                            std::size_t kept) {
  std::vector<std::string> merged;
  std::vector<std::string> keys;  // upper case, beside `merged`
  for (const auto* part : {&recorded, &listed}) {
    for (const std::string& folder : *part) {
      const std::string key = platform::UpperCase(folder);
      const auto same = std::find(keys.begin(), keys.end(), key);
      if (same != keys.end()) {
        // A folder seen again moves to the end with its latest spelling: recorded [A, B] and
        // listed [a] merge to [B, a].
        merged.erase(merged.begin() + (same - keys.begin()));
        keys.erase(same);
      }
      merged.push_back(folder);
      keys.push_back(key);
    }
  }
  // Only the newest folders stay, dropped from the front: 5 folders with kept 3 leave the last
  // three.
  if (merged.size() > kept) merged.erase(merged.begin(), merged.end() - static_cast<long>(kept));
  return merged;
}

void RecordListedFolders(const std::vector<std::string>& listed) {
  bool unreadable = false;
  const std::vector<std::string> recorded =
      ReadRecord(&unreadable).value_or(std::vector<std::string>());
  // An unreadable record is logged, and the new record is built from this list alone.
  if (unreadable) WriteErrorLog("DownList", 0, "ListedFolders.dat unreadable: started anew");
  const std::string text = FormatListedFolders(MergeListedFolders(recorded, listed));
  if (!platform::ReplaceWholeFile(
          RecordFile(),
          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
    WriteErrorLog("DownList", 0, "Write " + RecordFile() + " Error!");
  }
}

bool IsListedGameFolder(const std::string& folder) {
  bool unreadable = false;
  const std::optional<std::vector<std::string>> recorded = ReadRecord(&unreadable);
  if (!recorded) return false;
  const std::string wanted = platform::UpperCase(folder);
  return std::any_of(recorded->begin(), recorded->end(), [&](const std::string& listed) {
    return platform::UpperCase(listed) == wanted;
  });
}

}  // namespace ferrow::client
