/*
 * Checks only the length and the digit set, so mixed case passes.
 */
#include "protocol/sha256_hex.h"

namespace ferrow::protocol {

bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace ferrow::protocol
