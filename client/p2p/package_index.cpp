#include "client/p2p/package_index.h"

#include "common/failure.h"
#include "platform/text.h"

namespace ferrow::client {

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

void RefuseIndexPath(std::string_view path) {
  throw Failure(kInvalidCall,
                "Package index path outside the game folder refused: " + std::string(path));
}

}  // namespace ferrow::client
