#include "client/p2p/package_index.h"

#include "common/failure.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

// Windows drops trailing dots and spaces of a component, so a component of dots and spaces
// with two dots or more names the parent folder there.
bool ActsAsParent(std::string_view component) {
  int dots = 0;
  for (const char c : component) {
    if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

}  // namespace

std::string UpperPath(std::string_view path) {
  std::string upper(path);
  for (char& c : upper) {
    if (static_cast<unsigned char>(c) >= 0x80) return platform::UpperCase(path);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool IsSafeIndexPath(std::string_view path) {
  if (path.empty() || path.front() == '\\' || path.front() == '/') return false;
  if (path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (ActsAsParent(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

void RefuseIndexPath(std::string_view path) {
  throw Failure(kInvalidCall,
                "Package index path outside the game folder refused: " + std::string(path));
}

}  // namespace ferrow::client
