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
//   tag    HMAC-SHA256 under the key of: direction (1 byte) | recipient (4 bytes) | packet |
//          stamp
//
//   direction  1 from the server to a PC, 2 from a PC to the server
//   recipient  the IPv4 address the datagram is sent to, as the sender addresses it (the
//              four numbers of the dotted form, in that order): the PC's address, or the
//              server's (SERVERIP, or the trusted sender a reply goes to); 255.255.255.255
//              for a datagram the server means for every PC
//
// A receiver takes a datagram only when its tag is right for one of its own addresses (a PC
// also for 255.255.255.255) and the direction towards it, its stamp lies within 120 seconds
// of the receiver's clock and is greater than the last stamp it took from that sender: a
// datagram recorded on the network and sent again, to the same PC or another, or back to
// its sender, is refused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/content_hash.h"

namespace ferrow::protocol {

inline constexpr std::size_t kChannelTrailerSize = 8 + 32;
inline constexpr std::int64_t kChannelStampWindowUs = 120'000'000;
// The recipient of a datagram the server means for every PC.
inline constexpr std::uint32_t kEveryPc = 0xFFFFFFFF;

// The memory of the last stamp taken from each sender. The client keeps it in a file, the
// server per PC in its database; either way it must outlive a restart, or a datagram
// recorded before it could be sent again within the window.
class StampBook {
 public:
  virtual ~StampBook() = default;
  // The last stamp taken from `sender` (network byte order); a datagram whose stamp is at or
  // below it is refused. 0 when none was taken.
  virtual std::int64_t Last(std::uint32_t sender) const = 0;
  // Keeps `stamp` as the last of `sender`, before the datagram's command runs; `now_us` is
  // the receiver's clock (a book may forget stamps older than the window). False, nothing
  // kept, when it cannot be kept: the datagram is then refused.
  virtual bool Take(std::uint32_t sender, std::int64_t stamp, std::int64_t now_us) = 0;
  // Where the stamps are kept, named in the refusal when Take fails.
  virtual std::string Place() const = 0;
};

// A StampBook in memory only, gone with the program.
class MemoryStampBook final : public StampBook {
 public:
  std::int64_t Last(std::uint32_t sender) const override;
  bool Take(std::uint32_t sender, std::int64_t stamp, std::int64_t now_us) override;
  std::string Place() const override { return "memory"; }

 private:
  std::map<std::uint32_t, std::int64_t> last_;
};

// Which end of the channel a ChannelAuth serves; the value is the direction byte of the
// datagrams that end sends.
enum class ChannelSide : std::uint8_t { kServer = 1, kPc = 2 };

// The tag of `signed_part` (packet and stamp) sent in `direction` to `recipient` (network
// byte order, as the socket layer keeps addresses).
platform::HmacSha256Tag ChannelTag(const std::string& key, std::uint8_t direction,
                                   std::uint32_t recipient, const std::uint8_t* signed_part,
                                   std::size_t size);

// One end of the channel. A PC has one for its server; the server has one for all its PCs
// (ChannelSide::kServer, its own address as SetOwnAddresses), sealing each datagram with the
// PC's address as recipient and opening each with the PC's address as sender. Not safe for
// use from two threads at once.
class ChannelAuth {
 public:
  // An empty key: no authentication. The last stamps live in `stamps` (null: in memory).
  explicit ChannelAuth(std::string key = {}, ChannelSide side = ChannelSide::kPc,
                       std::unique_ptr<StampBook> stamps = nullptr);

  bool Keyed() const { return !key_.empty(); }

  // The addresses this end is reached at (network byte order).
  void SetOwnAddresses(std::set<std::uint32_t> addresses) { own_ = std::move(addresses); }

  // Appends stamp and tag for a datagram sent to `recipient` (nothing when not keyed).
  void Seal(std::vector<std::uint8_t>& datagram, std::uint32_t recipient);
  // Checks and strips the trailer of a datagram from `sender`. True when not keyed, or when
  // the datagram is authentic, meant for this end and new (its stamp then kept); otherwise
  // false with the reason, the bytes unchanged.
  bool Open(std::vector<std::uint8_t>& datagram, std::uint32_t sender, std::string& reason);

  // The clock in microseconds since 1970 UTC; tests move it.
  void SetClockForTesting(std::int64_t (*now_us)()) { now_us_ = now_us; }

  // The clock of the program (tests: the one set).
  std::int64_t Now() const;

 private:
  // True when the tag fits one of the recipients this end answers to.
  bool TagFits(const std::vector<std::uint8_t>& datagram, std::size_t signed_size) const;

  std::string key_;
  ChannelSide side_;
  std::unique_ptr<StampBook> stamps_;
  std::set<std::uint32_t> own_;
  std::int64_t last_sent_ = 0;
  std::int64_t (*now_us_)() = nullptr;
};

}  // namespace ferrow::protocol
