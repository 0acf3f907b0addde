/*
 * Raises the failure kInvalidCall whose text names the refused package index path.
 */
#include "client/p2p/package_index.h"

#include <string>

#include "common/failure.h"

namespace ferrow::client {

void RefuseIndexPath(std::string_view path) {
  throw Failure(kInvalidCall,
                "Package index path outside the game folder refused: " + std::string(path));
}

}  // namespace ferrow::client
