#include "protocol/package_index.h"

#include "platform/text.h"

namespace ferrow::protocol {

std::string UpperPath(std::string_view path) {
  std::string upper;
  AppendUpperPath(upper, path);
  return upper;
}

void AppendUpperPath(std::string& to, std::string_view path) {
  const std::size_t at = to.size();
  to += path;
  for (auto c = to.begin() + static_cast<std::ptrdiff_t>(at); c != to.end(); ++c) {
    if (static_cast<unsigned char>(*c) >= 0x80) {
      to.resize(at);
      to += platform::UpperCase(path);
      return;
    }
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
}

}  // namespace ferrow::protocol
