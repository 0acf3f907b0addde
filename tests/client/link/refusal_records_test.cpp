// The error-log records of refused datagrams when many senders flood the channel: sixteen
// senders are told apart, every further one shares one entry, and each entry writes at most
// one record a minute with the count of what it dropped since.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/link/command_channel.h"
#include "client/runtime/globals.h"
#include "common/ini_mod.h"
#include "platform/config.h"
#include "platform/socket_api.h"
#include "protocol/channel_auth.h"
#include "tests/client/link/udp_peer.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

using ::testing::HasSubstr;
using testing::UdpPeer;

class RefusalRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DropSock();
    ResetGlobals();
    DropTaskLists();
    ServerIP = "127.0.0.1";
    port_ = testing::FreeUdpPort();
    SetChannelPortsForTesting(port_, server_.Port());
    ASSERT_TRUE(SockInit(ServerIP));
  }

  void TearDown() override {
    DropSock();
    SetChannelPortsForTesting(kChannelLocalPort, kChannelServerPort);
    ResetGlobals();
    DropTaskLists();
  }

  // One refused datagram from `stranger`. The server's command sent after it is answered
  // only once the client has handled every datagram that came before it on its socket.
  void Refuse(UdpPeer& stranger) {
    stranger.Send("delgame|D:\\Games\\X", port_);
    ASSERT_EQ(server_.Ask("gettasknu", port_), "gettasknu|0");
  }

  std::string Log() const { return sandbox_.ReadFile("Error.Log"); }
  std::vector<std::string> Records() const {
    std::vector<std::string> keys, values;
    ReadIniSection(sandbox_.PathOf("Error.Log"), "Error", keys, values);
    return values;
  }

  testing::Sandbox sandbox_;
  // Each record's key is its second: the clock moves a second before every datagram, so that
  // no record can replace an earlier one unseen.
  testing::ManualClock clock_;
  UdpPeer server_;
  int port_ = 0;
};

TEST_F(RefusalRecordsTest, SixteenSendersApartTheRestTogetherOnceAMinute) {
  if (platform::kWindows) GTEST_SKIP() << "under Wine every datagram leaves from 127.0.0.1";
  constexpr int kSenders = 40;
  std::vector<std::unique_ptr<UdpPeer>> strangers;
  const auto address = [](int i) { return "127.0.0." + std::to_string(10 + i); };
  for (int i = 0; i < kSenders; ++i) strangers.push_back(std::make_unique<UdpPeer>(address(i)));

  // The first datagram of each of the first sixteen senders is recorded at once under its
  // own address; the first of all the others once, under one entry.
  for (int i = 0; i < kSenders; ++i) {
    clock_.Advance(1);
    Refuse(*strangers[i]);
  }
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 17u) << Log();
  for (int i = 0; i < 16; ++i) {
    EXPECT_THAT(records[i], HasSubstr("untrusted sender " + address(i) + ":" +
                                      std::to_string(strangers[i]->Port()) + " dropped (1 from " +
                                      address(i) + ")"));
  }
  EXPECT_THAT(records[16],
              HasSubstr("untrusted sender " + address(16) + ":" +
                        std::to_string(strangers[16]->Port()) + " dropped (1 from other senders)"));

  // Three more from every sender within the minute: counted, not written.
  const std::string before = Log();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kSenders; ++i) {
      clock_.Advance(round == 0 && i == 0 ? 1 : 0);
      Refuse(*strangers[i]);
    }
  }
  EXPECT_EQ(Log(), before);

  // A minute after its last record, an entry's next datagram writes it with the count since.
  clock_.Advance(60);
  Refuse(*strangers[0]);
  clock_.Advance(1);
  Refuse(*strangers[kSenders - 1]);
  records = Records();
  ASSERT_EQ(records.size(), 19u) << Log();
  EXPECT_THAT(records[17], HasSubstr("(4 from " + address(0) + " since the last record)"));
  // Senders 17 to 40: 23 after the first record, 3 x 24 within the minute, and this one.
  EXPECT_THAT(records[18], HasSubstr("(96 from other senders since the last record)"));
  // The channel never stopped obeying its server.
  EXPECT_EQ(All_MaxTaskNu, 0);
}

// Unkeyed, anyone can send "delgame" with the server's address: a flood of refused ones,
// and of other commands that fail, is summarised like refused datagrams, one record a
// minute with the count.
TEST_F(RefusalRecordsTest, RefusedCommandsFromOneSenderOnceAMinute) {
  const std::string refused = "delgame|" + sandbox_.PathOf("games\\Stranger");
  sandbox_.WriteFile("games\\Stranger\\letter.doc", "mine");
  clock_.Advance(1);
  server_.Send(refused, port_);
  ASSERT_EQ(server_.Ask("gettasknu", port_), "gettasknu|0");
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 1u) << Log();
  EXPECT_THAT(records[0],
              HasSubstr("not a game folder of this client sCom=delgame (1 from " + ServerIP + ")"));

  // Within the minute: 58 more refusals and a failing "p2pinfo" (a speed past 32 bits) are
  // counted, not written.
  const std::string before = Log();
  for (int i = 0; i < 58; ++i) {
    clock_.Advance(1);
    server_.Send(refused, port_);
  }
  server_.Send("p2pinfo|2|20000000", port_);
  ASSERT_EQ(server_.Ask("gettasknu", port_), "gettasknu|0");
  EXPECT_EQ(Log(), before);
  EXPECT_EQ(All_MaxTaskNu, 2);  // the commands still ran

  // A minute after the record, the next refusal writes the count since.
  clock_.Advance(2);
  server_.Send(refused, port_);
  ASSERT_EQ(server_.Ask("gettasknu", port_), "gettasknu|0");
  records = Records();
  ASSERT_EQ(records.size(), 2u) << Log();
  EXPECT_THAT(records[1],
              HasSubstr("sCom=delgame (60 from " + ServerIP + " since the last record)"));
  EXPECT_EQ(sandbox_.ReadFile("games\\Stranger\\letter.doc"), "mine");
}

// With the channel key a trusted address may still send a datagram without the right tag:
// its record names that sender, even after the server's own command made the server the
// side replies go to.
TEST_F(RefusalRecordsTest, KeyedRefusalNamesItsSender) {
  if (platform::kWindows) GTEST_SKIP() << "under Wine every datagram leaves from 127.0.0.1";
  sandbox_.WriteFile("CONFIG.INI",
                     "[SYSTEM]\r\nCHANNELKEY=cafe secret 42\r\nTRUSTEDSENDERS=127.0.0.5\r\n");
  ASSERT_TRUE(SockInit(ServerIP));
  protocol::ChannelAuth server_auth("cafe secret 42", protocol::ChannelSide::kServer);
  const std::uint32_t client = *platform::ParseIPv4("127.0.0.1");
  testing::Datagram sealed = testing::EncodePacket("gettasknu");
  server_auth.Seal(sealed, client);
  server_.SendRaw(sealed, port_);
  ASSERT_TRUE(server_.ReceiveRaw());  // the server is now where replies go

  UdpPeer second("127.0.0.5");
  second.Send("gettasknu", port_);  // a bare packet: no tag
  clock_.Advance(1);
  sealed = testing::EncodePacket("gettasknu");
  server_auth.Seal(sealed, client);
  server_.SendRaw(sealed, port_);
  ASSERT_TRUE(server_.ReceiveRaw());
  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 1u) << Log();
  EXPECT_THAT(records[0], HasSubstr("Datagram from 127.0.0.5:" + std::to_string(second.Port()) +
                                    " refused: no authentication tag (1 from 127.0.0.5)"));
}

}  // namespace
}  // namespace ferrow::client
