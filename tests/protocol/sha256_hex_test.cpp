/*
 * Checks that IsSha256Hex accepts only text of exactly 64 hexadecimal digits, in upper or lower
 * case, and refuses 63 or 65 characters, a non-hex letter, a space, a NUL and the empty string.
 */
#include "protocol/sha256_hex.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrow::protocol {
namespace {

TEST(Sha256Hex, ExactlySixtyFourHexDigitsOfEitherCase) {
  const std::string lower(64, 'a');
  const struct {
    std::string text;
    bool hex;
  } cases[] = {
      {lower, true},
      {std::string(32, 'F') + std::string(32, '0'), true},
      {std::string(63, 'a'), false},
      {lower + "a", false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
      {std::string(63, 'a') + '\0', false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSha256Hex(c.text), c.hex) << c.text;
}

}  // namespace
}  // namespace ferrow::protocol
