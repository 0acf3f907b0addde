/*
 * Turns a keep list file into cleaned lines: ReadKeepList checks, reads and decodes the file, then
 * KeepListLines splits the text and normalizes each line.
 */
#include "client/folders/keep_list.h"

#include <cstdint>

#include "client/folders/file_helpers.h"
#include "common/failure.h"
#include "common/text_file.h"
#include "platform/fs.h"

namespace ferrow::client {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// One line as the clean-up reads it.
std::string KeepListLine(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  std::string entry(line);
  for (char& c : entry) {
    if (c == '/') c = '\\';
  }
  // A line of only backslashes gives npos here, and erase(0, npos) empties it, so it is dropped.
  entry.erase(0, entry.find_first_not_of('\\'));
  return entry;
}

}  // namespace

std::vector<std::string> KeepListLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string line = KeepListLine(text.substr(0, end));
    if (!line.empty()) lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    // CR followed by LF counts as one break; a lone CR or LF is one break too, so "a\r\rb" leaves
    // an empty line between, which is dropped.
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return lines;
}

std::vector<std::string> ReadKeepList(const std::string& path) {
  if (!platform::PathExists(path)) return {};
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) {
    const auto size = platform::FileSize(path);
    // An empty file makes ReadFileBytes fail too; only its size of 0 tells it apart from a file
    // that cannot be read.
    if (size && *size == 0) return {};
    throw Failure(kFileNotFound, "Keep list cannot be read: " + path);
  }
  const DecodedText decoded =
      DecodeTextFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     TextEncoding::kUtf8OrAnsi);
  if (!decoded) {
    throw Failure(kInvalidCall, "Keep list is no text (" + decoded.reason + "): " + path);
  }
  return KeepListLines(*decoded.text);
}

}  // namespace ferrow::client
