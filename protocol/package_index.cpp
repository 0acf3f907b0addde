/*
 * Formats file times as the index writes them and upper-cases paths for the index's case-blind
 * path matching.
 */
#include "protocol/package_index.h"

#include "platform/text.h"

namespace ferrow::protocol {

std::string FileTimeText(std::uint64_t file_time) {
  // The low 32 bits are taken, then read as signed: 0x80000000 becomes -2147483648.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(file_time));
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(file_time >> 32));
  return std::to_string(low) + "*" + std::to_string(high);
}

std::string UpperPath(std::string_view path) {
  std::string upper;
  AppendUpperPath(upper, path);
  return upper;
}

void AppendUpperPath(std::string& to, std::string_view path) {
  const std::size_t at = to.size();
  to += path;
  for (auto c = to.begin() + static_cast<std::ptrdiff_t>(at); c != to.end(); ++c) {
    // At the first non-ASCII byte the in-place pass is undone, and the whole path goes through
    // platform::UpperCase.
    if (static_cast<unsigned char>(*c) >= 0x80) {
      to.resize(at);
      to += platform::UpperCase(path);
      return;
    }
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
}

}  // namespace ferrow::protocol
