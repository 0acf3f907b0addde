// The optional authentication of the command channel.
//
// Without a key every datagram is a bare packet (packet_codec.h), as the server's main
// service has always sent it. With a key (CONFIG.INI, section "SYSTEM", key "CHANNELKEY",
// its UTF-8 bytes) every datagram in both directions carries a trailer after the packet:
//
//   packet | stamp (8 bytes) | tag (32 bytes)
//
//   stamp  microseconds since 1970-01-01 00:00 UTC, unsigned, big-endian; each sender makes
//          its stamps strictly increasing (the clock, or the last stamp + 1 when the clock
//          has not moved on)
//   tag    HMAC-SHA256 under the key of packet and stamp together
//
// A receiver takes a datagram only when its tag is right, its stamp lies within 120 seconds
// of the receiver's clock and is greater than the last stamp it took: a datagram recorded on
// the network and sent again is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ferrow::client {

inline constexpr std::size_t kChannelTrailerSize = 8 + 32;
inline constexpr std::int64_t kChannelStampWindowUs = 120'000'000;

class ChannelAuth {
 public:
  // An empty key: no authentication.
  explicit ChannelAuth(std::string key = {}) : key_(std::move(key)) {}

  bool Keyed() const { return !key_.empty(); }

  // Appends stamp and tag (nothing when not keyed).
  void Seal(std::vector<std::uint8_t>& datagram);
  // Checks and strips the trailer. True when not keyed, or when the datagram is authentic
  // and new; otherwise false with the reason, the bytes unchanged.
  bool Open(std::vector<std::uint8_t>& datagram, std::string& reason);

  // The clock in microseconds since 1970 UTC; tests move it.
  void SetClockForTesting(std::int64_t (*now_us)()) { now_us_ = now_us; }

 private:
  std::int64_t Now() const;

  std::string key_;
  std::int64_t last_sent_ = 0;
  std::int64_t last_taken_ = 0;
  std::int64_t (*now_us_)() = nullptr;
};

}  // namespace ferrow::client
