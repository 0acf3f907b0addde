/*
 * Implements the trailer of the authenticated channel. Seal appends a big-endian stamp and an
 * HMAC-SHA256 tag. Open checks the tag, then the clock window, then replay, before stripping both.
 * The tag binds the direction and the recipient, so a datagram verifies only at the end and
 * address it was sealed for. Open reads the StampBook's Last, then records the new stamp with Take
 * before the caller acts on the datagram, while last_sent_ keeps this end's own outgoing stamps
 * rising.
 */
#include "protocol/channel_auth.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ferrow::protocol {
namespace {

// Compares without leaving early, so the time taken tells nothing about the right tag.
bool SameTag(const platform::HmacSha256Tag& a, const std::uint8_t* b) {
  // Every byte is XORed and ORed in, so b must hold at least a.size() bytes.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

// The direction byte of the datagrams this end receives: a PC checks tags against kServer (1), the
// server against kPc (2).
std::uint8_t Other(ChannelSide side) {
  return side == ChannelSide::kPc ? static_cast<std::uint8_t>(ChannelSide::kServer)
                                  : static_cast<std::uint8_t>(ChannelSide::kPc);
}

}  // namespace

std::int64_t MemoryStampBook::Last(std::uint32_t sender) const {
  const auto found = last_.find(sender);
  return found == last_.end() ? 0 : found->second;
}

// Always succeeds and ignores now_us, so the map keeps one entry per distinct sender for the
// program's life.
bool MemoryStampBook::Take(std::uint32_t sender, std::int64_t stamp, std::int64_t /*now_us*/) {
  last_[sender] = stamp;
  return true;
}

ChannelAuth::ChannelAuth(std::string key, ChannelSide side, std::unique_ptr<StampBook> stamps)
    : key_(std::move(key)),
      side_(side),
      stamps_(stamps ? std::move(stamps) : std::make_unique<MemoryStampBook>()) {}

platform::HmacSha256Tag ChannelTag(const std::string& key, std::uint8_t direction,
                                   std::uint32_t recipient, const std::uint8_t* signed_part,
                                   std::size_t size) {
  std::vector<std::uint8_t> message(5 + size);
  message[0] = direction;
  std::memcpy(message.data() + 1, &recipient, 4);  // network byte order: the dotted order
  if (size > 0) std::memcpy(message.data() + 5, signed_part, size);
  return platform::HmacSha256(key, message.data(), message.size());
}

std::int64_t ChannelAuth::Now() const {
  if (now_us_) return now_us_();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ChannelAuth::Seal(std::vector<std::uint8_t>& datagram, std::uint32_t recipient) {
  if (!Keyed()) return;
  // If the clock reads 1000 for two sends in a row, the stamps are 1000 and 1001, so they stay
  // strictly increasing even when the clock stalls or steps back.
  const std::int64_t stamp = std::max(Now(), last_sent_ + 1);
  last_sent_ = stamp;
  for (int shift = 56; shift >= 0; shift -= 8) {
    datagram.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(stamp) >> shift));
  }
  // The tag covers the packet and the stamp just appended; it is then added itself as the last 32
  // bytes.
  const platform::HmacSha256Tag tag = ChannelTag(key_, static_cast<std::uint8_t>(side_), recipient,
                                                 datagram.data(), datagram.size());
  datagram.insert(datagram.end(), tag.begin(), tag.end());
}

bool ChannelAuth::TagFits(const std::vector<std::uint8_t>& datagram,
                          std::size_t signed_size) const {
  // Every candidate is tried without stopping at a match. A server end with no own addresses
  // accepts no tag.
  std::set<std::uint32_t> recipients = own_;
  if (side_ == ChannelSide::kPc) recipients.insert(kEveryPc);
  bool fits = false;
  for (const std::uint32_t recipient : recipients) {
    fits |= SameTag(ChannelTag(key_, Other(side_), recipient, datagram.data(), signed_size),
                    datagram.data() + signed_size);
  }
  return fits;
}

bool ChannelAuth::Open(std::vector<std::uint8_t>& datagram, std::uint32_t sender,
                       std::string& reason) {
  if (!Keyed()) return true;
  if (datagram.size() < kChannelTrailerSize) {
    reason = "no authentication tag";
    return false;
  }
  // The 8 bytes just before the tag are the stamp, read big-endian below.
  const std::size_t signed_size = datagram.size() - 32;
  if (!TagFits(datagram, signed_size)) {
    reason = "wrong authentication tag (another key, or meant for another computer)";
    return false;
  }
  std::uint64_t raw = 0;
  for (std::size_t i = signed_size - 8; i < signed_size; ++i) raw = (raw << 8) | datagram[i];
  // A stamp with the top bit set would turn negative as int64_t, so it is refused here.
  if (raw > static_cast<std::uint64_t>(INT64_MAX)) {
    reason = "time stamp out of range";
    return false;
  }
  const auto stamp = static_cast<std::int64_t>(raw);
  const std::int64_t now = Now();
  // The window is ±120 s: with now at 1,000,000,000 µs, stamps from 880,000,000 to 1,120,000,000
  // pass.
  if (stamp < now - kChannelStampWindowUs || stamp > now + kChannelStampWindowUs) {
    reason = "time stamp too far from this computer's clock";
    return false;
  }
  // Last is 0 for an unknown sender, so any positive first stamp from it passes.
  if (stamp <= stamps_->Last(sender)) {
    reason = "replayed datagram";
    return false;
  }
  if (!stamps_->Take(sender, stamp, now)) {
    reason = "its time stamp could not be kept (" + stamps_->Place() + ")";
    return false;
  }
  // Drops the stamp and the tag, leaving the bare packet; on every refusal above, the bytes stay
  // as received.
  datagram.resize(signed_size - 8);
  return true;
}

}  // namespace ferrow::protocol
