// The packet format, checked against zlib directly and with hostile input.
#include "protocol/packet_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>

namespace ferrow::protocol {
namespace {

// The eight-byte packet header: the claimed unpacked length as four little-endian bytes, then four
// zero bytes. For example, 10 gives 0a 00 00 00 followed by four zeros.
Bytes Header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 24),
          0,
          0,
          0,
          0};
}

// A packet made with zlib directly, as the server's side makes it.
Bytes PacketOf(const Bytes& payload, std::uint32_t claimed_length) {
  // compressBound leaves room for any input, and size is cut to what compress wrote. The claimed
  // length is passed apart from the payload, so tests can make it lie.
  uLongf size = compressBound(static_cast<uLong>(payload.size()));
  Bytes z(size);
  compress(z.data(), &size, payload.data(), static_cast<uLong>(payload.size()));
  z.resize(size);
  Bytes packet = Header(claimed_length);
  packet.insert(packet.end(), z.begin(), z.end());
  return packet;
}

// Encode adds a terminating NUL and stops at the first NUL in the text; Decode drops the last
// byte. A text without a NUL therefore comes back whole.
std::string RoundTrip(const std::string& text) {
  Bytes bytes = UTF8Encode(text);
  EXPECT_TRUE(CompressPacket(bytes));
  EXPECT_TRUE(UncompressPacket(bytes));
  return UTF8Decode(bytes);
}

// Each expected value equals the length plus one per cent plus 12, rounded half to even: 100 gives
// 113, and 50 gives 62.5, so 62. A negative length gives -1, which the random test below treats as
// refused.
TEST(PacketCodec, CapacityRoundsHalfToEven) {
  EXPECT_EQ(PacketCapacity(10), 22);
  EXPECT_EQ(PacketCapacity(100), 113);
  EXPECT_EQ(PacketCapacity(1000), 1022);
  EXPECT_EQ(PacketCapacity(50), 62);  // 62.5 -> 62
  EXPECT_EQ(PacketCapacity(-1), -1);
}

TEST(PacketCodec, LayoutOfAPacket) {
  Bytes bytes = UTF8Encode("gettasknu");
  ASSERT_EQ(bytes.size(), 10u);
  ASSERT_TRUE(CompressPacket(bytes));
  // The header claims 10, the encoded length with its NUL, not the nine characters. From byte 8
  // on, the packet is a plain zlib stream that uncompress reads alone.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), Header(10));
  EXPECT_EQ(bytes[8], 0x78);  // zlib header
  uLongf size = 64;
  Bytes out(size);
  ASSERT_EQ(uncompress(out.data(), &size, bytes.data() + 8, static_cast<uLong>(bytes.size() - 8)),
            Z_OK);
  EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(size)),
            std::string("gettasknu\0", 10));
}

TEST(PacketCodec, TextsRoundTrip) {
  EXPECT_EQ(RoundTrip(""), "");
  EXPECT_EQ(RoundTrip("taskstate|1\r\n57|45|1234.57|600.00|2048\r\n"),
            "taskstate|1\r\n57|45|1234.57|600.00|2048\r\n");
  const std::string chinese = "\xE5\x89\xA9\xE4\xBD\x99\xE4\xBB\xBB\xE5\x8A\xA1";  // UTF-8
  EXPECT_EQ(RoundTrip(chinese), chinese);
  EXPECT_EQ(RoundTrip(std::string("ab\0cd", 5)), "ab");  // sent up to the NUL
  EXPECT_EQ(UTF8Encode("").size(), 1u);
  std::string big;
  for (int i = 0; i < 6000; ++i) big += "x" + std::to_string(i * 7919 % 1000);
  EXPECT_EQ(RoundTrip(big), big);
}

TEST(PacketCodec, DecodeDropsTheLastByteWhateverItHolds) {
  EXPECT_EQ(UTF8Decode(Bytes{'a', 'b', 'c'}), "ab");
  EXPECT_EQ(UTF8Decode(Bytes{'a', 0, 'b', 0}), std::string("a\0b", 3));
  EXPECT_EQ(UTF8Decode(Bytes{0}), "");
  EXPECT_EQ(UTF8Decode(Bytes{}), "");
  // An invalid byte decodes to the replacement character U+FFFD, and the trailing NUL is the
  // dropped byte.
  EXPECT_EQ(UTF8Decode(Bytes{0xFF, 'a', 0}),
            "\xEF\xBF\xBD"
            "a");
}

// Each case must be refused. They are a header with nothing after it, bytes that are not zlib, and
// a claim of 10 whose capacity of 22 is below the 201 encoded bytes. Also refused are a length
// with its top bit set, 0x7FFFFFFF, and a stream missing its last six bytes.
TEST(PacketCodec, RejectsBadPackets) {
  const Bytes payload = UTF8Encode("downlist");
  struct Case {
    const char* name;
    Bytes packet;
  } const cases[] = {
      {"empty", {}},
      {"eight bytes", Header(9)},
      {"not zlib",
       [] {
         Bytes b = Header(9);
         b.insert(b.end(), {'n', 'o', 't', 'z', 'l', 'i', 'b'});
         return b;
       }()},
      {"length too small for the payload", PacketOf(UTF8Encode(std::string(200, 'a')), 10)},
      {"negative length", PacketOf(payload, 0x80000000u)},
      {"absurd length", PacketOf(payload, 0x7FFFFFFFu)},
      {"truncated stream",
       [&] {
         Bytes b = PacketOf(UTF8Encode(std::string(5000, 'q') + "tail"), 5005);
         b.resize(b.size() - 6);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    Bytes bytes = c.packet;
    EXPECT_FALSE(UncompressPacket(bytes)) << c.name;
  }
}

// UnpackText reads a buffer and UnpackTextFrom reads a stream of the given size, both with a 1 <<
// 27 byte limit. For every case they must agree on success and yield the same text, even an empty
// one.
TEST(PacketCodec, UnpackingFromAStreamGivesWhatUnpackingTheBytesGives) {
  // A text that packs to more than one piece of the stream's reading, whole and cut.
  std::string long_text;
  std::mt19937 random(7);
  while (long_text.size() < 600000) long_text += std::to_string(random()) + "=x|y\r\n";
  const auto long_length = static_cast<std::uint32_t>(UTF8Encode(long_text).size());
  const Bytes long_packet = PacketOf(UTF8Encode(long_text), long_length);
  ASSERT_GT(long_packet.size(), 200000u);
  // Seven bytes at their true length: a lone lead byte 0xC3, a line end, an invalid 0xFF and a
  // final NUL.
  const Bytes bad_utf8 = PacketOf({'a', 0xC3, '\r', '\n', 0xFF, 'b', 0}, 7);
  struct Case {
    const char* name;
    Bytes packet;
  } const cases[] = {
      {"empty", {}},
      {"short", {'a', 'b', 'c'}},
      {"eight bytes", Header(9)},
      {"not zlib: the bytes themselves", Bytes{'[', 'A', ']', '\r', '\n', 'k', '=', 'v', 0, 1}},
      {"small", PacketOf(UTF8Encode("[A]\r\nk=v"), 9)},
      {"long", long_packet},
      {"long, cut", Bytes(long_packet.begin(), long_packet.begin() + 150000)},
      {"long, length too small", PacketOf(UTF8Encode(long_text), 100000)},
      {"malformed UTF-8", bad_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string from_bytes, from_stream;
    const bool whole = UnpackText(c.packet, std::int64_t{1} << 27, from_bytes);
    std::istringstream in(std::string(c.packet.begin(), c.packet.end()));
    EXPECT_EQ(UnpackTextFrom(in, static_cast<std::int64_t>(c.packet.size()), std::int64_t{1} << 27,
                             from_stream),
              whole);
    EXPECT_EQ(from_stream, from_bytes);
  }
}

TEST(PacketCodec, ZlibBombStopsAtTheCapacity) {
  // 64 MB of zeros in a packet that claims 100 bytes: inflating stops at 113 bytes.
  z_stream s{};
  deflateInit(&s, 9);
  // The sixty-four 1 MiB blocks of zeros are deflated into a single 1 MiB buffer, which holds them
  // because zeros pack tightly. The packet then claims only 100 bytes.
  Bytes zeros(1 << 20, 0), z(1 << 20);
  s.next_out = z.data();
  s.avail_out = static_cast<uInt>(z.size());
  for (int i = 0; i < 64; ++i) {
    s.next_in = zeros.data();
    s.avail_in = static_cast<uInt>(zeros.size());
    deflate(&s, i == 63 ? Z_FINISH : Z_NO_FLUSH);
  }
  z.resize(z.size() - s.avail_out);
  deflateEnd(&s);
  Bytes packet = Header(100);
  packet.insert(packet.end(), z.begin(), z.end());
  // Unlike a refused header, a failure during inflation replaces the packet with its partial
  // output.
  EXPECT_FALSE(UncompressPacket(packet));
  EXPECT_EQ(packet.size(), 113u);  // what was inflated before the failure
}

// Random bytes, and valid packets with random bytes changed: the codec never claims more
// than zlib itself finds in the stream, never yields more than the capacity, and what it
// accepts packs and unpacks again to the same bytes; a decoded text is valid UTF-8.
TEST(PacketCodec, RandomAndDamagedPacketsKeepTheirBounds) {
  // With a fixed seed, every run sees the same 4000 inputs. Even rounds are up to 299 random
  // bytes; odd rounds are real packets of up to 199 random characters with zero to two bits
  // flipped.
  std::mt19937 random(42);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes;
    if (round % 2 == 0) {
      bytes.resize(random() % 300);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    } else {
      std::string text(random() % 200, 'a');
      for (auto& c : text) c = static_cast<char>(random());
      bytes = PacketOf(UTF8Encode(text), static_cast<std::uint32_t>(UTF8Encode(text).size()));
      for (int flips = static_cast<int>(random() % 3); flips > 0; --flips) {
        bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      }
    }
    SCOPED_TRACE(round);
    const Bytes original = bytes;
    // The capacity is taken from the untouched packet, since a failed UncompressPacket may
    // overwrite bytes.
    const std::int64_t capacity = PacketCapacity(PacketLength(original));
    const bool ok = UncompressPacket(bytes);
    // A packet of at most eight bytes, or one whose claimed length gives no capacity, is refused
    // before anything changes. Otherwise, whatever was written, whole or partial, must stay within
    // the capacity.
    if (original.size() <= 8 || capacity < 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(bytes, original);
    } else if (bytes != original || ok) {
      EXPECT_LE(static_cast<std::int64_t>(bytes.size()), capacity);
    }
    if (ok) {
      ++accepted;
      // zlib alone inflates the stream to the same bytes.
      Bytes direct(static_cast<std::size_t>(capacity) + 1);
      uLongf size = static_cast<uLongf>(direct.size());
      ASSERT_EQ(uncompress(direct.data(), &size, original.data() + 8,
                           static_cast<uLong>(original.size() - 8)),
                Z_OK);
      direct.resize(size);
      EXPECT_EQ(bytes, direct);
      Bytes again = bytes;
      ASSERT_TRUE(CompressPacket(again));
      ASSERT_TRUE(UncompressPacket(again));
      EXPECT_EQ(again, bytes);
    }
    const std::string text = UTF8Decode(bytes);
    // Encoding stops at the first NUL, so the round trip gives the decoded text only up to that
    // NUL.
    EXPECT_EQ(UTF8Decode(UTF8Encode(text)), text.substr(0, text.find('\0')));
  }
  EXPECT_GT(accepted, 500);  // the damaged packets include many intact ones
}

}  // namespace
}  // namespace ferrow::protocol
