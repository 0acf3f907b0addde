/*
 * Checks ChannelAuth: Seal appends a trailer to a datagram, holding a big-endian microsecond stamp
 * followed by an HMAC-SHA256 tag, and Open verifies that trailer and strips it. The tag also
 * covers the direction and the recipient address, so a datagram opens only at its recipient and
 * only in its own direction. Open also refuses a stamp too far from its clock, and a stamp not
 * newer than the last one taken from the same sender. On refusal it gives a reason and leaves the
 * bytes as they were. Every instance reads the shared clock_us through SetClockForTesting, and
 * tests that shift it put it back.
 */
#include "protocol/channel_auth.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/content_hash.h"
#include "platform/socket_api.h"

namespace ferrow::protocol {
namespace {

// Shared fake clock, in microseconds, for every instance built by Side. Its starting value is the
// stamp the first test expects to see in big-endian form.
std::int64_t clock_us = 1'700'000'000'000'000;
std::int64_t TestClock() {
  return clock_us;
}

using Bytes = std::vector<std::uint8_t>;

// The parse result is dereferenced without a check, so only well-formed dotted literals are passed
// here.
std::uint32_t Ip(const char* dotted) {
  return *platform::ParseIPv4(dotted);
}

const std::uint32_t kServer = Ip("192.168.1.10");
const std::uint32_t kPcA = Ip("192.168.1.23");
const std::uint32_t kPcB = Ip("192.168.1.24");

// Each call gives a fresh instance with one own address that has opened nothing yet, so tests do
// not share stamps taken.
ChannelAuth Side(const std::string& key, ChannelSide side, std::uint32_t own) {
  ChannelAuth auth(key, side);
  auth.SetClockForTesting(&TestClock);
  auth.SetOwnAddresses({own});
  return auth;
}

// Two lowercase hex digits per byte, high nibble first; for example, byte 0x0a gives "0a".
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += "0123456789abcdef"[bytes[i] >> 4];
    hex += "0123456789abcdef"[bytes[i] & 15];
  }
  return hex;
}

// The bytes under the tag, as a server maker reads them in the wire form: direction 1
// (server to PC), the PC's address 192.168.1.23, the packet, the stamp. The expected tag is
// Python's hmac.new(b"cafe secret 42", b"\x01\xc0\xa8\x01\x17" + b"packet" + stamp, sha256).
TEST(ChannelAuth, TheTagCoversDirectionRecipientPacketAndStamp) {
  ChannelAuth server = Side("cafe secret 42", ChannelSide::kServer, kServer);
  Bytes datagram = {'p', 'a', 'c', 'k', 'e', 't'};
  server.Seal(datagram, kPcA);
  // The trailer follows the six packet bytes: the stamp starts at offset 6 and the 32-byte tag at
  // offset 14.
  ASSERT_EQ(datagram.size(), 6 + kChannelTrailerSize);
  EXPECT_EQ(Hex(datagram.data() + 6, 8), "00060a24181e4000");  // 1.7e15 big-endian
  EXPECT_EQ(Hex(datagram.data() + 14, 32),
            "620085307c0caa458a90672ed4a4bee2d2af0148ac03699c6624cfc88a8b73f2");
}

TEST(ChannelAuth, ADatagramOpensOnlyAtItsRecipientInItsDirection) {
  ChannelAuth server = Side("key", ChannelSide::kServer, kServer);
  ChannelAuth pc_a = Side("key", ChannelSide::kPc, kPcA);
  const Bytes packet = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    const char* name;
    ChannelAuth* sender;
    std::uint32_t recipient;
    ChannelAuth* receiver;
    std::uint32_t receiver_address;
    bool taken;
  };
  ChannelAuth pc_b = Side("key", ChannelSide::kPc, kPcB);
  ChannelAuth server_b = Side("key", ChannelSide::kServer, kServer);
  // Each row seals a fresh copy and opens it at one receiver; receiver_address is the address the
  // datagram is taken to come from. Every refusal gives the same wrong-tag reason, so direction
  // and recipient are checked only through the tag. kEveryPc opens at any PC, but only in the
  // server's direction.
  const std::vector<Case> cases = {
      {"server to A, at A", &server, kPcA, &pc_a, kServer, true},
      {"server to A, replayed to B", &server, kPcA, &pc_b, kServer, false},
      {"server to every PC, at B", &server, kEveryPc, &pc_b, kServer, true},
      {"A to the server, at the server", &pc_a, kServer, &server_b, kPcA, true},
      {"A to the server, sent back to A as the server's", &pc_a, kServer, &pc_a, kServer, false},
      {"A to B (a PC's direction), at B", &pc_a, kPcB, &pc_b, kServer, false},
      {"B to every PC, at the server", &pc_b, kEveryPc, &server_b, kPcB, false},
  };
  // Each seal is stamped anew, so rows that reach the same receiver (pc_b three times, server_b
  // twice) carry growing stamps. None of them is refused as a replay.
  for (const Case& c : cases) {
    Bytes bytes = packet;
    c.sender->Seal(bytes, c.recipient);
    std::string reason;
    EXPECT_EQ(c.receiver->Open(bytes, c.receiver_address, reason), c.taken) << c.name;
    if (c.taken) {
      EXPECT_EQ(bytes, packet) << c.name;
    } else {
      EXPECT_EQ(reason, "wrong authentication tag (another key, or meant for another computer)")
          << c.name;
    }
  }
}

TEST(ChannelAuth, SealedDatagramsOpenOnceWithinTheWindow) {
  ChannelAuth server = Side("key", ChannelSide::kServer, kServer);
  ChannelAuth client = Side("key", ChannelSide::kPc, kPcA);
  const Bytes packet = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Opening first and then second leaves second's stamp as the last one taken from kServer. That
  // is what later makes first a replay.
  Bytes first = packet;
  server.Seal(first, kPcA);
  Bytes second = packet;
  server.Seal(second, kPcA);  // same clock reading: the stamp still grows
  std::string reason;
  Bytes opened = first;
  EXPECT_TRUE(client.Open(opened, kServer, reason)) << reason;
  EXPECT_EQ(opened, packet);
  opened = second;
  EXPECT_TRUE(client.Open(opened, kServer, reason)) << reason;

  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  Bytes flipped = second;
  flipped[0] ^= 1;
  ChannelAuth other = Side("other", ChannelSide::kServer, kServer);
  Bytes foreign = packet;
  other.Seal(foreign, kPcA);
  ChannelAuth late = Side("key", ChannelSide::kServer, kServer);
  Bytes future = packet;
  // The clock moves one microsecond past the window only while late seals, and then moves back, so
  // the client judges future against the usual reading.
  clock_us += kChannelStampWindowUs + 1;
  late.Seal(future, kPcA);
  clock_us -= kChannelStampWindowUs + 1;
  const char* wrong = "wrong authentication tag (another key, or meant for another computer)";
  // Rows run in order against the same client. "replayed" relies on second having been taken
  // above, and the short row is one byte below kChannelTrailerSize, so it cannot hold a tag at
  // all.
  const std::vector<Case> cases = {
      {"replayed", first, "replayed datagram"},
      {"changed byte", flipped, wrong},
      {"other key", foreign, wrong},
      {"stamp ahead of the window", future, "time stamp too far from this computer's clock"},
      {"too short", Bytes(kChannelTrailerSize - 1, 0), "no authentication tag"},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.bytes;
    // Cleared so that each row's reason comes from its own failed Open. Each refusal must also
    // hand back the bytes untouched.
    reason.clear();
    EXPECT_FALSE(client.Open(bytes, kServer, reason)) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

// Each sender's stamps are its own: a second trusted sender whose clock is behind the
// server's is taken, and still cannot replay its own datagrams.
TEST(ChannelAuth, StampsAreKeptPerSender) {
  // A second sealer whose clock runs 30 s behind; the test relies on 30 s lying inside the stamp
  // window.
  const std::uint32_t second_sender = Ip("192.168.1.11");
  ChannelAuth server = Side("key", ChannelSide::kServer, kServer);
  ChannelAuth behind = Side("key", ChannelSide::kServer, second_sender);
  ChannelAuth client = Side("key", ChannelSide::kPc, kPcA);
  const Bytes packet = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes late = packet;
  clock_us -= 30'000'000;
  behind.Seal(late, kPcA);
  clock_us += 30'000'000;
  Bytes now = packet;
  server.Seal(now, kPcA);
  std::string reason;
  Bytes bytes = now;
  // Taking the newer stamp from kServer first does not raise the bar for second_sender. Its older
  // stamp is still accepted once, and then called a replay.
  EXPECT_TRUE(client.Open(bytes, kServer, reason)) << reason;
  bytes = late;
  EXPECT_TRUE(client.Open(bytes, second_sender, reason)) << reason;
  bytes = late;
  EXPECT_FALSE(client.Open(bytes, second_sender, reason));
  EXPECT_EQ(reason, "replayed datagram");
}

// The receiver's stamp book (a file on a PC, the database on the server) decides what is
// new, and a stamp it cannot keep refuses the datagram.
TEST(ChannelAuth, TheStampBookDecidesWhatIsNew) {
  // An in-memory stamp book. Last gives 0 for a sender never seen, Take stores the stamp unless
  // writable is false, and Place names the book in the refusal reason.
  class Book final : public StampBook {
   public:
    std::int64_t Last(std::uint32_t sender) const override {
      const auto found = last.find(sender);
      return found == last.end() ? 0 : found->second;
    }
    bool Take(std::uint32_t sender, std::int64_t stamp, std::int64_t /*now_us*/) override {
      if (!writable) return false;
      last[sender] = stamp;
      return true;
    }
    std::string Place() const override { return "the book"; }
    std::map<std::uint32_t, std::int64_t> last;
    bool writable = true;
  };
  // ChannelAuth takes ownership of the book. The reference stays valid while server lives, so the
  // test can read and change the book afterwards.
  auto owned = std::make_unique<Book>();
  Book& book = *owned;
  book.last[kPcA] = clock_us;  // taken before a restart
  ChannelAuth server("key", ChannelSide::kServer, std::move(owned));
  server.SetClockForTesting(&TestClock);
  server.SetOwnAddresses({kServer});
  ChannelAuth pc = Side("key", ChannelSide::kPc, kPcA);
  const Bytes packet = {1, 2, 3};
  std::string reason;

  Bytes bytes = packet;
  pc.Seal(bytes, kServer);  // stamped clock_us: already taken
  // A stamp equal to the last one taken is refused: it must be strictly greater.
  EXPECT_FALSE(server.Open(bytes, kPcA, reason));
  EXPECT_EQ(reason, "replayed datagram");

  bytes = packet;
  pc.Seal(bytes, kServer);
  EXPECT_TRUE(server.Open(bytes, kPcA, reason)) << reason;
  // The PC's second seal at the same clock reading was stamped clock_us + 1, and that value is
  // what the book now holds.
  EXPECT_EQ(book.last[kPcA], clock_us + 1);

  // With Take failing, Open refuses and names the book through Place. It leaves the datagram
  // sealed and the book's last stamp unchanged.
  book.writable = false;
  bytes = packet;
  pc.Seal(bytes, kServer);
  const Bytes sealed = bytes;
  EXPECT_FALSE(server.Open(bytes, kPcA, reason));
  EXPECT_EQ(reason, "its time stamp could not be kept (the book)");
  EXPECT_EQ(bytes, sealed);
  EXPECT_EQ(book.last[kPcA], clock_us + 1);
}

TEST(ChannelAuth, TheHmacIsHmacSha256) {
  // RFC 4231, test case 2: what the server's own HMAC gives for the same bytes.
  const std::string data = "what do ya want for nothing?";
  // The key comes first, then the data pointer and its length; Hex prints the resulting tag.
  const platform::HmacSha256Tag tag = platform::HmacSha256("Jefe", data.data(), data.size());
  EXPECT_EQ(Hex(tag.data(), tag.size()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(ChannelAuth, WithoutAKeyPacketsPassUnchanged) {
  // A default-constructed ChannelAuth has no key: Seal adds nothing, and Open accepts and leaves
  // the bytes alone.
  ChannelAuth none;
  Bytes bytes = {1, 2, 3};
  none.Seal(bytes, kServer);
  std::string reason;
  EXPECT_TRUE(none.Open(bytes, kServer, reason));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace ferrow::protocol
