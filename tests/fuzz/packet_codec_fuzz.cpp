// The packet codec given any bytes: unpacking never costs more than the capacity the header
// allows, decoding never fails, unpacking from a stream gives what unpacking the bytes gives,
// and packing any text unpacks to exactly its payload.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/text.h"
#include "protocol/packet_codec.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ferrow;
using namespace ferrow::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As a datagram: unpacked within the datagram limit, then decoded.
  const Bytes packet(data, data + size);
  Bytes unpacked = packet;
  const bool complete = UncompressPacket(unpacked, kMaxDatagramPayload);
  if (complete || unpacked != packet) {
    const std::int64_t capacity = PacketCapacity(PacketLength(packet));
    FUZZ_EXPECT(capacity >= 0 && capacity <= kMaxDatagramPayload, "unpacked past the limit");
    FUZZ_EXPECT(static_cast<std::int64_t>(unpacked.size()) <= capacity,
                "unpacked more than the capacity");
  } else {
    FUZZ_EXPECT(unpacked == packet, "a refused packet was changed");
  }
  const std::string text = UTF8Decode(unpacked);

  // As a package index file: unpacking it as it is read gives what unpacking its bytes gives.
  std::string from_bytes, from_stream;
  const bool whole = UnpackText(packet, kMaxDatagramPayload, from_bytes);
  std::istringstream in(std::string(packet.begin(), packet.end()));
  FUZZ_EXPECT(UnpackTextFrom(in, static_cast<std::int64_t>(size), kMaxDatagramPayload,
                             from_stream) == whole,
              "the stream unpacked otherwise than the bytes");
  FUZZ_EXPECT(from_stream == from_bytes, "the stream gave another text than the bytes");

  // The same bytes as a text: packed, then unpacked to exactly the payload.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Bytes payload = UTF8Encode(input);
  Bytes round = payload;
  FUZZ_EXPECT(CompressPacket(round), "a small payload was not packed");
  FUZZ_EXPECT(PacketLength(round) == static_cast<std::int64_t>(payload.size()),
              "the header does not hold the payload's length");
  FUZZ_EXPECT(UncompressPacket(round), "a packed payload did not unpack");
  FUZZ_EXPECT(round == payload, "the round trip changed the payload");
  // The text back, malformed sequences replaced as the system's conversion replaces them.
  const std::string upto_nul = input.substr(0, input.find('\0'));
  FUZZ_EXPECT(UTF8Decode(round) == platform::Utf16ToUtf8(platform::Utf8ToUtf16(upto_nul)),
              "the text did not come back");
  return 0;
}
