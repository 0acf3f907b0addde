/*
 * Reads and writes INI-style profile files the way the Windows profile functions answer. Load
 * decodes the whole file (UTF-16LE with BOM, or UTF-8 with or without BOM) into lines, Classify
 * turns each line into a blank, section or entry, and FindSection with SectionEntries locates one
 * section's entries. The read functions count their answers in UTF-16 units and cut them to the
 * caller's size. WriteProfileText edits the line list in memory, and Save writes it back in the
 * encoding it was read in, through a temporary file renamed over the target. Each call loads the
 * file anew, so no state is shared between calls.
 */
#include "platform/profile.h"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/text.h"

namespace ferrow::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Names match case-insensitively through UpperCase. When the sizes agree, an exact match skips the
// conversion; differing sizes are still compared upper-cased rather than rejected outright.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() ? (a == b || UpperCase(a) == UpperCase(b))
                              : UpperCase(a) == UpperCase(b);
}

// One line of an INI file as the profile functions see it.
struct Line {
  enum Kind { kBlank, kSection, kEntry } kind = kBlank;
  std::string name;                  // section name, or key
  std::optional<std::string> value;  // entry value; none for a line without "="
};

// Leading blanks are skipped first. A "[" with a "]" anywhere after it makes a section whose name
// is the untrimmed text up to the last "]", so "  [Game] ;x" gives "Game". A "[" without any "]"
// falls through and becomes an entry.
Line Classify(std::string_view raw) {
  Line line;
  std::string_view text = raw;
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  if (text.empty()) return line;
  if (text.front() == '[') {
    const auto close = text.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = Line::kSection;
      line.name = std::string(text.substr(1, close - 1));
      return line;
    }
  }
  // Key and value are trimmed on either side of the first "=", so "a = b=c" gives key "a" and
  // value "b=c". A line with no "=", such as a ";" comment, is an entry with a name and no value.
  text = Trim(text);
  line.kind = Line::kEntry;
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) {
    line.name = std::string(text);
  } else {
    line.name = std::string(Trim(text.substr(0, eq)));
    line.value = std::string(Trim(text.substr(eq + 1)));
  }
  return line;
}

// The file's text lines, decoded (UTF-16LE with BOM, UTF-8 with or without BOM).
struct FileText {
  // False when the file could not be opened; every read function then behaves as for an empty
  // file.
  bool exists = false;
  bool utf16 = false;
  bool utf8_bom = false;  // kept on writing, so that the text after it keeps its meaning
  std::vector<std::string> lines;
};

// Lines are split on "\n" and a trailing "\r" is dropped. A final newline adds no empty last line,
// and an empty file yields no lines. For UTF-16, an odd trailing byte is ignored by the halving.
FileText Load(const std::string& file) {
  FileText result;
  std::ifstream in(NativePath(file), std::ios::binary);
  if (!in) return result;
  result.exists = true;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string bytes = buffer.str();
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    result.utf16 = true;
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      // Each unit is assembled little-endian: the low byte first, then the high byte shifted by 8.
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                       (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    }
    bytes = Utf16ToUtf8(units);
  } else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    result.utf8_bom = true;
    bytes.erase(0, 3);
  }
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.lines.push_back(std::move(line));
    start = end + 1;
  }
  return result;
}

bool Save(const std::string& file, const FileText& text) {
  std::string body;
  // Every line, the last included, ends in CRLF. Because Load adds no line for a final newline, a
  // load followed by a save keeps the line count.
  for (const auto& line : text.lines) body += line + "\r\n";
  std::string bytes;
  if (text.utf16) {
    bytes = "\xFF\xFE";
    for (const char16_t unit : Utf8ToUtf16(body)) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
  } else {
    bytes = text.utf8_bom ? "\xEF\xBB\xBF" + body : std::move(body);
  }
  // Write a sibling file and rename it over the old one: a crash never leaves half a file.
  const std::string target = NativePath(file);
  // The process id in the name keeps two processes saving the same file from writing one temporary
  // file.
  const std::string temp = target + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  // On a failed rename the temporary file is removed and the old file stays as it was.
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// Index of the first section line named `section`, or nothing.
std::optional<std::size_t> FindSection(const FileText& text, std::string_view section) {
  // Only the wanted name is trimmed; section names from the file are compared as Classify left
  // them.
  const std::string_view wanted = Trim(section);
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    const Line line = Classify(text.lines[i]);
    if (line.kind == Line::kSection && SameName(line.name, wanted)) return i;
  }
  return std::nullopt;
}

// The entry lines of the section that starts at line `start`.
std::vector<std::pair<std::size_t, Line>> SectionEntries(const FileText& text, std::size_t start) {
  std::vector<std::pair<std::size_t, Line>> entries;
  // The section ends at the next section line or the end of the file. Blank lines are skipped, but
  // each entry keeps its line index, so callers can rewrite or insert at that exact line.
  for (std::size_t i = start + 1; i < text.lines.size(); ++i) {
    Line line = Classify(text.lines[i]);
    if (line.kind == Line::kSection) break;
    if (line.kind == Line::kEntry) entries.emplace_back(i, std::move(line));
  }
  return entries;
}

// The text cut to at most `units` UTF-16 units.
std::string CutToUnits(const std::string& text, std::size_t units, std::size_t* count) {
  // The limit counts UTF-16 units, not bytes. For example, ProfileString with size 5 keeps at most
  // 4 units and reports how many it kept.
  std::u16string wide = Utf8ToUtf16(text);
  if (wide.size() > units) wide.resize(units);
  *count = wide.size();
  return Utf16ToUtf8(wide);
}

// A list of NUL-terminated items plus the final NUL, cut the way the list functions cut it.
std::uint32_t CopyList(const std::vector<std::string>& items, std::uint32_t size,
                       std::string& out) {
  out.clear();
  // Below 2 units there is no room for even one item terminator plus the final NUL, so the answer
  // is empty and 0.
  if (size < 2) return 0;
  std::u16string all;
  for (const auto& item : items) {
    all += Utf8ToUtf16(item);
    all += u'\0';
  }
  // The list fits when all items, their NULs and the final NUL fit in size. The count returned
  // excludes the final NUL. For "a" and "bc" the list "a\0bc\0" is 5 units; with size 4 it is cut
  // to "a\0", padded with two NULs, and 2 is returned.
  if (all.size() + 1 <= size) {
    out = Utf16ToUtf8(all) + '\0';
    return static_cast<std::uint32_t>(all.size());
  }
  all.resize(size - 2);
  out = Utf16ToUtf8(all) + std::string(2, '\0');
  return size - 2;
}

}  // namespace

std::uint32_t ProfileString(const std::string& file, const std::string& section,
                               const std::string& key, const std::string& default_value,
                               std::uint32_t size, std::string& out) {
  // The default stands when the section or the key is missing.
  std::string value = default_value;
  const FileText text = Load(file);
  if (const auto start = FindSection(text, section)) {
    const std::string_view wanted = Trim(key);
    for (const auto& [index, line] : SectionEntries(text, *start)) {
      if (!SameName(line.name, wanted)) continue;
      // A key written without "=" yields an empty value, not the default.
      value = line.value.value_or("");
      // One pair of matching outer quotes is removed, so "\"x\"" gives x; a value like "\"x'" is
      // kept as written.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      // The first matching key of the section wins; later duplicates are never read.
      break;
    }
  }
  std::size_t count = 0;
  // With size 0 nothing is copied and 0 is returned. Otherwise one unit is kept back for the
  // terminator.
  out = size == 0 ? std::string() : CutToUnits(value, size - 1, &count);
  return static_cast<std::uint32_t>(count);
}

std::uint32_t ProfileSection(const std::string& file, const std::string& section,
                                std::uint32_t size, std::string& out) {
  out.clear();
  const FileText text = Load(file);
  const auto start = FindSection(text, section);
  if (!start) return 0;
  std::vector<std::string> items;
  for (const auto& [index, line] : SectionEntries(text, *start)) {
    if (line.name.empty() && !line.value) continue;
    // Lines starting with ";" are comments and not listed; entries without "=" are listed by name
    // alone.
    if (!line.name.empty() && line.name.front() == ';') continue;  // a comment
    items.push_back(line.value ? line.name + "=" + *line.value : line.name);
  }
  if (items.empty()) return 0;
  return CopyList(items, size, out);
}

std::uint32_t ProfileSectionNames(const std::string& file, std::uint32_t size,
                                     std::string& out) {
  out.clear();
  std::vector<std::string> names;
  for (const auto& raw : Load(file).lines) {
    const Line line = Classify(raw);
    // A "[]" line names nothing and is left out of the list.
    if (line.kind == Line::kSection && !line.name.empty()) names.push_back(line.name);
  }
  if (names.empty()) return 0;
  return CopyList(names, size, out);
}

bool WriteProfileText(const std::string& file, const std::string& section,
                        const std::string& key, const std::string& value) {
  FileText text = Load(file);
  const std::string entry = std::string(Trim(key)) + "=" + std::string(Trim(value));
  if (const auto start = FindSection(text, section)) {
    const auto entries = SectionEntries(text, *start);
    for (const auto& [index, line] : entries) {
      if (SameName(line.name, Trim(key))) {
        // The first match keeps its stored key spelling and gets the new value; any later
        // duplicates of the key are left untouched.
        text.lines[index] = line.name + "=" + std::string(Trim(value));
        return Save(file, text);
      }
    }
    // A new key goes right after the section's last entry, or right after its header when it has
    // none. Blank lines after the last entry therefore stay below the new one.
    const std::size_t after = entries.empty() ? *start : entries.back().first;
    text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(after) + 1, entry);
  } else {
    // A missing section, or a missing file (Load then gives no lines), gets the header and the
    // entry appended at the end.
    text.lines.push_back("[" + std::string(Trim(section)) + "]");
    text.lines.push_back(entry);
  }
  return Save(file, text);
}

}  // namespace ferrow::platform
