// The packet format of every datagram and of the package index files: the text in UTF-8
// with a terminating zero byte, compressed with zlib, behind an 8-byte header (the payload
// length L as 32-bit little-endian, then four zero bytes). Both directions size their output
// area as L + L * 0.01 + 12 rounded half to even; what does not fit is a failure.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::protocol {

using Bytes = std::vector<std::uint8_t>;

// The payload of a text: its UTF-8 bytes up to its first NUL, then one zero byte.
Bytes UTF8Encode(std::string_view text);

// The text of a payload: every byte but the last, as UTF-8 (a zero byte inside becomes a NUL
// character); empty when nothing decodes.
std::string UTF8Decode(const Bytes& bytes);

// Replaces the payload by its packet; false when zlib failed (the bytes must not be sent).
bool CompressPacket(Bytes& bytes);

// The most a datagram's text may unpack to. The server's commands are a few kilobytes;
// a datagram of 64 KB could otherwise claim, and inflate to, some tens of megabytes.
inline constexpr std::int64_t kMaxDatagramPayload = 1 << 20;

// Replaces the packet by its payload; false for a packet of fewer than 9 bytes or an
// impossible length (bytes unchanged), or a stream zlib cannot inflate into the capacity
// (bytes = what was inflated before the failure, unchanged when nothing was). A length
// whose capacity exceeds `max_payload` is impossible.
bool UncompressPacket(Bytes& bytes, std::int64_t max_payload = std::int64_t{1} << 30);

// UncompressPacket, then UTF8Decode, with no copy of the payload between them: `text` is
// the text of the payload, or of the packet's own bytes when nothing was inflated. True
// when the packet was inflated whole.
bool UnpackText(const Bytes& packet, std::int64_t max_payload, std::string& text);

// UnpackText for a packet of `size` bytes read from `in` a piece at a time, so that its
// packed bytes are never held whole.
bool UnpackTextFrom(std::istream& in, std::int64_t size, std::int64_t max_payload,
                    std::string& text);
// The payload length a packet's header claims; -1 for fewer than 9 bytes.
std::int64_t PacketLength(const Bytes& packet);
// The same for a packet of `size` bytes that begins with `header` (8 bytes when size > 8).
std::int64_t PacketLength(const std::uint8_t* header, std::size_t size);

// The working capacity for a payload of `length` bytes; negative when there is none.
std::int64_t PacketCapacity(std::int64_t length);

}  // namespace ferrow::protocol
