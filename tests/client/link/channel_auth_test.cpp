/*
 * Tests ChannelAuth, which seals a datagram by appending a trailer of kChannelTrailerSize bytes
 * and opens it by checking and stripping that trailer. Every keyed object reads the same settable
 * clock through SetClockForTesting, so time stamps are predictable and a test can move time by
 * changing clock_us. Open must accept each sealed datagram once and reject replays, changed bytes,
 * other keys, stamps outside the window and too-short input, giving a reason and leaving the bytes
 * unchanged. A keyless object passes packets through untouched.
 */
#include "client/link/channel_auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/content_hash.h"

namespace ferrow::client {
namespace {

// Shared by every Keyed object; the window case moves it forward and then back, so later Opens see
// the original reading.
std::int64_t clock_us = 1'700'000'000'000'000;
std::int64_t TestClock() {
  return clock_us;
}

using Bytes = std::vector<std::uint8_t>;

ChannelAuth Keyed(const std::string& key) {
  ChannelAuth auth(key);
  auth.SetClockForTesting(&TestClock);
  return auth;
}

TEST(ChannelAuth, SealedDatagramsOpenOnceWithinTheWindow) {
  ChannelAuth server = Keyed("key");
  ChannelAuth client = Keyed("key");
  const Bytes packet = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes first = packet;
  server.Seal(first);
  ASSERT_EQ(first.size(), packet.size() + kChannelTrailerSize);
  Bytes second = packet;
  server.Seal(second);  // same clock reading: the stamp still grows
  std::string reason;
  Bytes opened = first;
  EXPECT_TRUE(client.Open(opened, reason)) << reason;
  EXPECT_EQ(opened, packet);
  opened = second;
  EXPECT_TRUE(client.Open(opened, reason)) << reason;

  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  Bytes flipped = second;
  flipped[0] ^= 1;
  ChannelAuth other = Keyed("other");
  Bytes foreign = packet;
  other.Seal(foreign);
  ChannelAuth late = Keyed("key");
  Bytes future = packet;
  // Sealing one microsecond past the window puts the stamp outside it once the clock is moved back
  // for the client's Open.
  clock_us += kChannelStampWindowUs + 1;
  late.Seal(future);
  clock_us -= kChannelStampWindowUs + 1;
  const std::vector<Case> cases = {
      {"replayed", first, "replayed datagram"},
      {"changed byte", flipped, "wrong authentication tag"},
      {"other key", foreign, "wrong authentication tag"},
      {"stamp ahead of the window", future, "time stamp too far from this computer's clock"},
      {"too short", Bytes(kChannelTrailerSize - 1, 0), "no authentication tag"},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.bytes;
    reason.clear();
    EXPECT_FALSE(client.Open(bytes, reason)) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    // A refused datagram keeps its trailer: Open changes the caller's bytes only on success.
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

TEST(ChannelAuth, TheTagIsHmacSha256) {
  // RFC 4231, test case 2: what the server's own HMAC gives for the same bytes.
  const std::string data = "what do ya want for nothing?";
  const platform::HmacSha256Tag tag = platform::HmacSha256("Jefe", data.data(), data.size());
  std::string hex;
  // Hex-encodes each byte, high nibble first, to compare the tag with the expected text.
  for (const std::uint8_t byte : tag) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(ChannelAuth, WithoutAKeyPacketsPassUnchanged) {
  ChannelAuth none;
  Bytes bytes = {1, 2, 3};
  none.Seal(bytes);
  std::string reason;
  EXPECT_TRUE(none.Open(bytes, reason));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace ferrow::client
