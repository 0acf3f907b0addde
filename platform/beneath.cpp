/*
 * Splits a relative path on either separator, dropping empty parts and refusing "." or ".."
 * anywhere.
 */
#include "platform/beneath.h"

namespace ferrow::platform {

std::optional<std::vector<std::string_view>> SplitBeneath(std::string_view relative) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running up to start == size lets "a//b/" yield {"a", "b"}; empty input gives no parts.
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace ferrow::platform
