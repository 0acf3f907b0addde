// The link against a UDP peer that plays a PC: commands out in the packet format (sealed on
// the keyed channel, to the PC's address), reports in, refusals counted, the last stamps
// surviving a restart, and the pace of a long queue.
#include "server/link/pc_link.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "protocol/channel_auth.h"
#include "tests/server/link/link_test_peer.h"

namespace ferrow::server {
namespace {

using namespace testing;

// The server and the PC on loopback addresses of their own, on free ports.
constexpr const char* kServer = "127.0.0.61";
constexpr const char* kPc = "127.0.0.62";
constexpr const char* kKey = "the café's key";

struct Received {
  std::uint32_t pc;
  Report report;
};

class PcLinkTest : public ::testing::Test {
 protected:
  std::unique_ptr<PcLink> MakeLink(const std::string& key, int per_second = 200) {
    PcLinkSettings settings;
    settings.address = kServer;
    settings.port = 0;
    settings.pc_port = pc.Port();
    settings.channel_key = key;
    settings.datagrams_per_second = per_second;
    return std::make_unique<PcLink>(io, settings, db, [this](std::uint32_t from, const Report& r) {
      reports.push_back({from, r});
      if (throw_in_handler) throw std::runtime_error("handler failed");
    });
  }

  // A PC's datagram of `text`, sealed under `key` (plain when empty); each key's stamps
  // increase from one datagram to the next.
  Bytes FromPc(const std::string& text, const std::string& key) {
    Bytes datagram = Pack(text);
    pc_auth.try_emplace(key, key, protocol::ChannelSide::kPc)
        .first->second.Seal(datagram, NetworkOrder(kServer));
    return datagram;
  }

  // Sends and runs until the link has counted the datagram.
  void Deliver(PcLink& link, const Bytes& datagram) {
    const std::uint64_t before = link.Stats().received;
    pc.SendTo(datagram, kServer, link.LocalPort());
    ASSERT_TRUE(RunUntil(io, [&] { return link.Stats().received > before; }));
  }

  boost::asio::io_context io;
  ferrow::testing::Sandbox folder;
  Database db{(std::filesystem::path(folder.NativePath()) / "state.db").string()};
  Peer pc{io, kPc};
  std::vector<Received> reports;
  bool throw_in_handler = false;
  std::map<std::string, protocol::ChannelAuth> pc_auth;
};

TEST_F(PcLinkTest, PlainChannelCarriesCommandsAndReports) {
  auto link = MakeLink("");
  link->Send(HostOrder(kPc), "stoptask||||7\r\n9");
  ASSERT_TRUE(RunUntil(io, [&] { return pc.received.size() == 1; }));
  EXPECT_EQ(Unpack(pc.received[0]), "stoptask||||7\r\n9");

  Deliver(*link, FromPc("gettasknu|2", ""));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].pc, HostOrder(kPc));
  EXPECT_EQ(reports[0].report.kind, Report::Kind::kTaskCount);
  EXPECT_EQ(reports[0].report.count, 2);
}

TEST_F(PcLinkTest, RefusesWhatIsNotAPacketAndHandsOnUnknownTexts) {
  auto link = MakeLink("");
  Deliver(*link, Bytes{1, 2, 3});
  // A header claiming 64 MiB: past the 1 MiB a datagram may unpack to.
  Bytes claims_large = Pack("gettasknu|1");
  claims_large[3] = 0x04;
  Deliver(*link, claims_large);
  EXPECT_EQ(link->Stats().refused_packet, 2u);
  EXPECT_TRUE(reports.empty());

  Deliver(*link, FromPc("hello", ""));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].report.kind, Report::Kind::kUnknown);
  EXPECT_EQ(link->Stats().unknown, 1u);

  // A handler that throws is counted; the link takes the next datagram.
  throw_in_handler = true;
  Deliver(*link, FromPc("syncstate", ""));
  throw_in_handler = false;
  Deliver(*link, FromPc("syncstate", ""));
  EXPECT_EQ(reports.size(), 3u);
  EXPECT_EQ(link->Stats().handler_failures, 1u);
}

TEST_F(PcLinkTest, KeyedChannelSealsForThePcAndRefusesForgedAndReplayedDatagrams) {
  auto link = MakeLink(kKey);
  link->Send(HostOrder(kPc), "gettasknu");
  ASSERT_TRUE(RunUntil(io, [&] { return pc.received.size() == 1; }));
  // The PC opens it as meant for its own address, and only so.
  {
    Bytes datagram = pc.received[0];
    protocol::ChannelAuth elsewhere(kKey, protocol::ChannelSide::kPc);
    elsewhere.SetOwnAddresses({NetworkOrder("127.0.0.63")});
    std::string reason;
    EXPECT_FALSE(elsewhere.Open(datagram, NetworkOrder(kServer), reason));
    protocol::ChannelAuth own(kKey, protocol::ChannelSide::kPc);
    own.SetOwnAddresses({NetworkOrder(kPc)});
    ASSERT_TRUE(own.Open(datagram, NetworkOrder(kServer), reason)) << reason;
    EXPECT_EQ(Unpack(datagram), "gettasknu");
  }

  const Bytes first = FromPc("gettasknu|0", kKey);
  const Bytes second = FromPc("gettasknu|1", kKey);
  Deliver(*link, second);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].report.count, 1);
  // Forged (another key, no trailer), replayed, or older than the last one taken.
  Deliver(*link, FromPc("gettasknu|5", "another key"));
  Deliver(*link, Pack("gettasknu|5"));
  Deliver(*link, second);
  Deliver(*link, first);
  EXPECT_EQ(link->Stats().refused_keyed, 4u);
  EXPECT_EQ(reports.size(), 1u);

  // A restarted server remembers the PC's last stamp.
  link.reset();
  link = MakeLink(kKey);
  Deliver(*link, second);
  EXPECT_EQ(link->Stats().refused_keyed, 1u);
  Deliver(*link, FromPc("gettasknu|2", kKey));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].report.count, 2);

  // The key changed: the old key's datagrams are refused, the new key's taken.
  link->SetChannelKey("a new key");
  Deliver(*link, FromPc("gettasknu|3", kKey));
  Deliver(*link, FromPc("gettasknu|4", "a new key"));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].report.count, 4);
}

TEST_F(PcLinkTest, LongQueueGoesOutPacedAndInOrder) {
  auto link = MakeLink("", 100);
  constexpr int kCount = 30;
  for (int i = 0; i < kCount; ++i) link->Send(HostOrder(kPc), "gettasknu|" + std::to_string(i));
  EXPECT_EQ(link->Backlog(), std::size_t{kCount});
  ASSERT_TRUE(RunUntil(io, [&] { return pc.received.size() == kCount; }));
  EXPECT_EQ(link->Backlog(), 0u);
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(Unpack(pc.received[i]), "gettasknu|" + std::to_string(i));
  EXPECT_EQ(link->Stats().sent, std::uint64_t{kCount});

  // Unpaced, from another thread.
  link->SetDatagramsPerSecond(0);
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) link->Send(HostOrder(kPc), "p2pinfo|1|" + std::to_string(i));
  });
  sender.join();
  ASSERT_TRUE(RunUntil(io, [&] { return pc.received.size() == 2 * kCount; }));
}

TEST(PcLink, BadAddressOrTakenPortThrows) {
  boost::asio::io_context io;
  ferrow::testing::Sandbox folder;
  Database db((std::filesystem::path(folder.NativePath()) / "state.db").string());
  PcLinkSettings settings;
  settings.address = "not an address";
  EXPECT_ANY_THROW((PcLink{io, settings, db, nullptr}));
  settings.address = kServer;
  settings.port = 0;
  PcLink first(io, settings, db, nullptr);
  settings.port = first.LocalPort();
  EXPECT_THROW((PcLink{io, settings, db, nullptr}), boost::system::system_error);
}

}  // namespace
}  // namespace ferrow::server
