#include "client/p2p/package_index.h"

#include "common/failure.h"
#include "platform/text.h"

namespace ferrow::client {

std::string UpperPath(std::string_view path) {
  std::string upper(path);
  for (char& c : upper) {
    if (static_cast<unsigned char>(c) >= 0x80) return platform::UpperCase(path);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

void RefuseIndexPath(std::string_view path) {
  throw Failure(kInvalidCall,
                "Package index path outside the game folder refused: " + std::string(path));
}

}  // namespace ferrow::client
