#include "protocol/packet_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <memory>

#include "platform/text.h"

namespace ferrow::protocol {
namespace {

constexpr std::size_t kHeaderSize = 8;
// The largest area a packet may claim. Datagrams are far smaller; package indexes of the
// largest games unpack to some tens of megabytes.
constexpr std::int64_t kMaxCapacity = std::int64_t{1} << 30;

std::int32_t ReadLength(const std::uint8_t* bytes) {
  const std::uint32_t value =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::int64_t PacketCapacity(std::int64_t length) {
  if (length < 0) return -1;
  const double capacity =
      std::nearbyint(static_cast<double>(length) + static_cast<double>(length) * 0.01 + 12.0);
  return static_cast<std::int64_t>(capacity);
}

Bytes UTF8Encode(std::string_view text) {
  const std::string_view upto_nul = text.substr(0, text.find('\0'));
  Bytes payload(upto_nul.begin(), upto_nul.end());
  payload.push_back(0);
  return payload;
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF).
bool IsWellFormedUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Thirty-two, then eight ASCII bytes at a time: an index text is mostly ASCII.
    if (i + 32 <= s.size()) {
      std::uint64_t words[4];
      std::memcpy(words, s.data() + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
        i += 32;
        continue;
      }
    }
    std::uint64_t word = 0;
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), word & kHighBits) == 0) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;  // cut short
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// Malformed sequences become U+FFFD, as the system's conversion makes them.
void RepairUtf8(std::string& text) {
  if (!IsWellFormedUtf8(text)) text = platform::Utf16ToUtf8(platform::Utf8ToUtf16(text));
}

}  // namespace

std::string UTF8Decode(const Bytes& bytes) {
  if (bytes.size() < 2) return {};
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
  RepairUtf8(text);
  return text;
}

bool CompressPacket(Bytes& bytes) {
  try {
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    const std::int64_t capacity = PacketCapacity(length);
    if (length > INT32_MAX || capacity > kMaxCapacity) return false;
    Bytes packet(kHeaderSize + static_cast<std::size_t>(capacity));
    uLongf compressed = static_cast<uLongf>(capacity);
    if (compress(packet.data() + kHeaderSize, &compressed, bytes.data(),
                 static_cast<uLong>(bytes.size())) != Z_OK) {
      return false;
    }
    packet.resize(kHeaderSize + compressed);
    const auto l = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) {
      packet[i] = static_cast<std::uint8_t>(l >> (8 * i));
      packet[4 + i] = 0;
    }
    bytes.swap(packet);
    return true;
  } catch (...) {
    return false;
  }
}

std::int64_t PacketLength(const Bytes& packet) {
  return PacketLength(packet.data(), packet.size());
}

std::int64_t PacketLength(const std::uint8_t* header, std::size_t size) {
  return size <= kHeaderSize ? -1 : ReadLength(header);
}

namespace {

enum class Inflated { kNothing, kCut, kWhole };

// A piece of a compressed stream: its bytes and how many.
struct Piece {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

// Inflates a packet into `area` (left as the bytes inflated): kNothing when the packet is
// short, claims an impossible length or inflates to nothing before failing; kCut when the
// stream fails after some bytes; kWhole when it ends within the capacity. The packet is
// `size` bytes long, its first bytes are `header`, and `next()` gives the next piece of its
// compressed stream (an empty one at its end).
template <typename Area, typename Next>
Inflated InflateStream(const std::uint8_t* header, std::size_t size, std::int64_t max_payload,
                       Area& area, const Next& next) {
  if (size <= kHeaderSize) return Inflated::kNothing;
  const std::int64_t capacity = PacketCapacity(ReadLength(header));
  if (capacity < 0 || capacity > std::min(kMaxCapacity, max_payload)) return Inflated::kNothing;

  // One area of the capacity, but never larger than what the bytes can inflate to (deflate
  // packs at most 1032 bytes into one): a packet that claims a large payload costs only
  // what it can hold. A stream that does not end within the area is a failure.
  const std::size_t input = size - kHeaderSize;
  const std::size_t area_size = static_cast<std::size_t>(
      std::min<std::int64_t>(capacity, static_cast<std::int64_t>(input) * 1032 + 64));
  area.resize(area_size + 1);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return Inflated::kNothing;
  stream.next_out = reinterpret_cast<Bytef*>(area.data());
  stream.avail_out = static_cast<uInt>(area_size);
  // Every call makes progress or ends the loop (Z_BUF_ERROR): the area is full, or the
  // stream is cut or damaged.
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.avail_in == 0) {
      const Piece piece = next();
      if (piece.size == 0) break;
      stream.next_in = const_cast<Bytef*>(piece.bytes);
      stream.avail_in = static_cast<uInt>(piece.size);
    }
    status = inflate(&stream, Z_NO_FLUSH);
  }
  const std::size_t produced = area_size - stream.avail_out;
  inflateEnd(&stream);
  area.resize(produced);
  if (status == Z_STREAM_END) return Inflated::kWhole;
  return produced > 0 ? Inflated::kCut : Inflated::kNothing;
}

// InflateStream over a packet held whole.
template <typename Area>
Inflated InflateInto(const Bytes& packet, std::int64_t max_payload, Area& area) {
  bool given = false;
  return InflateStream(packet.data(), packet.size(), max_payload, area, [&] {
    if (given) return Piece{};
    given = true;
    return Piece{packet.data() + kHeaderSize, packet.size() - kHeaderSize};
  });
}

// The text's end: the last byte (the payload's zero) goes, and malformed UTF-8 is repaired.
void FinishText(std::string& text) {
  if (text.size() < 2) {
    text.clear();
  } else {
    text.pop_back();
    RepairUtf8(text);
  }
}

}  // namespace

bool UncompressPacket(Bytes& bytes, std::int64_t max_payload) {
  try {
    Bytes area;
    const Inflated result = InflateInto(bytes, max_payload, area);
    if (result != Inflated::kNothing) bytes.swap(area);
    return result == Inflated::kWhole;
  } catch (...) {
    return false;
  }
}

bool UnpackText(const Bytes& packet, std::int64_t max_payload, std::string& text) {
  bool whole = false;
  try {
    const Inflated result = InflateInto(packet, max_payload, text);
    whole = result == Inflated::kWhole;
    if (result == Inflated::kNothing) text.assign(packet.begin(), packet.end());
  } catch (...) {
    text.assign(packet.begin(), packet.end());
  }
  FinishText(text);
  return whole;
}

bool UnpackTextFrom(std::istream& in, std::int64_t size, std::int64_t max_payload,
                    std::string& text) {
  bool whole = false;
  const auto read_all = [&] {
    text.assign(static_cast<std::size_t>(size), '\0');
    in.clear();
    in.seekg(0);
    if (!in.read(text.data(), size)) text.clear();
  };
  try {
    std::uint8_t header[kHeaderSize] = {};
    in.seekg(0);
    in.read(reinterpret_cast<char*>(header), kHeaderSize);
    std::vector<std::uint8_t> buffer(64 * 1024);
    const Inflated result =
        InflateStream(header, static_cast<std::size_t>(size), max_payload, text, [&] {
          in.read(reinterpret_cast<char*>(buffer.data()),
                  static_cast<std::streamsize>(buffer.size()));
          return Piece{buffer.data(), static_cast<std::size_t>(in.gcount())};
        });
    whole = result == Inflated::kWhole;
    if (result == Inflated::kNothing) read_all();
  } catch (...) {
    read_all();
  }
  FinishText(text);
  return whole;
}

}  // namespace ferrow::protocol
