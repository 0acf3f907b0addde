// What the client does with a package index it refuses (the format: protocol/package_index.h).
#pragma once

#include <string_view>

namespace ferrow::client {

// Raises the failure that refuses an index naming `path` (number 5, the path in the text).
[[noreturn]] void RefuseIndexPath(std::string_view path);

}  // namespace ferrow::client
