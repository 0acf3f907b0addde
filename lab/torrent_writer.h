// Writes the BitTorrent v1 torrent of a package: the root folder is the package's root
// name, the files come in the package's order, and nothing varies between runs (no creation
// date, no creator, no file times), so the same folder always gives the same bytes.
#pragma once

#include <string>
#include <vector>

#include "lab/package_builder.h"

namespace ferrow::lab {

// The bencoded torrent; hashes the pieces from the files. Raises PackageError on failure.
std::vector<char> MakeTorrent(const Package& package);

}  // namespace ferrow::lab
