// The text form of a SHA-256 in the protocol (the keyed "downlist" and the sync list's
// [HASHES]): 64 hexadecimal digits, either case.
#pragma once

#include <string_view>

namespace ferrow::protocol {

// True when `text` is exactly 64 hexadecimal digits (upper or lower case).
bool IsSha256Hex(std::string_view text);

}  // namespace ferrow::protocol
