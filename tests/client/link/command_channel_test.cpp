#include "client/link/command_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "client/folders/listed_folders.h"
#include "client/link/c_socket_master.h"
#include "client/runtime/globals.h"
#include "client/tasks/task_list_me.h"
#include "common/app_helpers.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/dynlib.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/socket_api.h"
#include "protocol/channel_auth.h"
#include "tests/client/link/plain_udp_socket.h"
#include "tests/client/link/udp_peer.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

using testing::Datagram;
using testing::EncodePacket;
using ::testing::HasSubstr;
using testing::UdpPeer;

void Pump(std::uint32_t ms) {
  const std::uint32_t start = platform::TickCount();
  while (static_cast<std::uint32_t>(platform::TickCount() - start) < ms) {
    platform::EventLoop::Current().ProcessPending();
    platform::SleepMs(1);
  }
}

class CommandChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGlobals();
    DropTaskLists();
    ServerIP = "127.0.0.1";
    port_ = testing::FreeUdpPort();
    SetChannelPortsForTesting(port_, server_.Port());
    ASSERT_TRUE(SockInit(ServerIP));
  }

  void TearDown() override {
    DropSock();
    Pump(5);  // lets replaced endpoints go
    SetChannelPortsForTesting(kChannelLocalPort, kChannelServerPort);
    platform::ResetDriveTable();
    ResetGlobals();
    DropTaskLists();
  }

  // The client is alive and answers: "gettasknu" is the next reply the server gets.
  void ExpectAnswering(UdpPeer& peer) {
    EXPECT_EQ(peer.Ask("gettasknu", port_), "gettasknu|" + std::to_string(TaskList().ListCount()));
  }

  std::string ErrorLog() const { return sandbox_.ReadFile("Error.Log"); }

  testing::Sandbox sandbox_;
  UdpPeer server_;
  int port_ = 0;
};

TEST_F(CommandChannelTest, GetTaskNuCountsEveryTask) {
  ExpectAnswering(server_);
  for (std::int32_t id = 1; id <= 7; ++id) {
    TaskList().Additem(id, id <= 3 ? 1 : 0, 0, "g", "", "", "", "D:\\g", "", false);
  }
  ActiveTaskNu = 3;
  EXPECT_EQ(server_.Ask("gettasknu", port_), "gettasknu|7");
  // The reply leaves from the channel's own port.
  EXPECT_EQ(server_.LastSenderPort(), port_);
}

TEST_F(CommandChannelTest, SendGoesToTheServerFirstThenToTheLastSender) {
  SockSend("taskscanfile|57");
  EXPECT_EQ(server_.Receive(), "taskscanfile|57");
  SockSend("中文 text");  // UTF-8 on the wire
  EXPECT_EQ(server_.Receive(), "中文 text");
  SockSend(std::string("cut\0here", 8));
  EXPECT_EQ(server_.Receive(), "cut");
}

TEST_F(CommandChannelTest, BadInputIsIgnoredAndTheClientKeepsAnswering) {
  const int port = port_;
  std::vector<Datagram> bad;
  // Random bytes of many sizes.
  std::mt19937 random(20261213);
  for (const std::size_t size : {0u, 1u, 8u, 9u, 17u, 100u, 1400u, 65000u}) {
    Datagram bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    bad.push_back(bytes);
  }
  // Every truncation of a valid command packet.
  const Datagram valid = EncodePacket("gettasknu");
  for (std::size_t n = 0; n < valid.size(); ++n) {
    bad.emplace_back(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Absurd header lengths in front of a valid stream whose payload (211 bytes) does not fit
  // what they claim. (A length only a little short still works: the capacity has room.)
  const Datagram long_valid = EncodePacket("gettasknu|" + std::string(200, 'x'));
  for (const std::uint32_t length : {0u, 1u, 100u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    Datagram bytes = long_valid;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
    bad.push_back(bytes);
  }
  // A zlib bomb: a few kilobytes that inflate to 30 MB, claiming a small and a large payload.
  {
    std::string zeros(30u << 20, '\0');
    uLongf size = compressBound(static_cast<uLong>(zeros.size()));
    Datagram stream(size);
    compress2(stream.data(), &size, reinterpret_cast<const Bytef*>(zeros.data()),
              static_cast<uLong>(zeros.size()), 9);
    ASSERT_LT(size, 60000u);
    for (const std::uint32_t length : {100u, 0x3FFFFFFFu}) {
      Datagram packet(8);
      for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(length >> (8 * i));
      packet.insert(packet.end(), stream.begin(),
                    stream.begin() + static_cast<std::ptrdiff_t>(size));
      bad.push_back(packet);
    }
  }
  // A payload without its final zero byte loses its last character ("gettasknu" decodes
  // to "gettaskn").
  {
    const std::string payload = "gettasknu";
    uLongf size = compressBound(static_cast<uLong>(payload.size()));
    Datagram packet(8 + size);
    compress(packet.data() + 8, &size, reinterpret_cast<const Bytef*>(payload.data()),
             static_cast<uLong>(payload.size()));
    packet.resize(8 + size);
    packet[0] = static_cast<std::uint8_t>(payload.size());
    bad.push_back(packet);
  }
  // Unknown, wrong-case and malformed commands, and commands with missing fields.
  for (const char* text :
       {"", "|", "GETTASKNU", "GetTaskNu", " gettasknu", "gettasknu ", "gettask", "unknown|1|2",
        "p2pinfo", "p2pinfo|99999999999|1", "p2pinfo|3|99999999", "delgame", "delgame|", "stoptask",
        "stoptask|1|2|3", "downlist2", "\xff\xfe\xfd"}) {
    bad.push_back(EncodePacket(text));
  }

  for (const auto& datagram : bad) server_.SendRaw(datagram, port);
  // Every bad datagram was handled before this one: no reply came for any of them. With a
  // task more the next answer differs from any reply a bad datagram could have had.
  EXPECT_EQ(server_.Ask("gettasknu", port, 20000), "gettasknu|0");
  TaskList().Additem(1, 0, 0, "g", "", "", "", "D:\\g", "", false);
  ExpectAnswering(server_);
}

TEST_F(CommandChannelTest, P2PInfoSetsTheLimits) {
  testing::ManualClock clock;
  server_.Send("p2pinfo|3|8", port_);
  ExpectAnswering(server_);
  EXPECT_EQ(All_MaxTaskNu, 3);
  EXPECT_EQ(All_MaxSpeed, 8);
  server_.Send("p2pinfo|2.5", port_);  // halves to even; a missing field reads 0
  ExpectAnswering(server_);
  EXPECT_EQ(All_MaxTaskNu, 2);
  EXPECT_EQ(All_MaxSpeed, 0);
  // A speed whose KB/s do not fit 32 bits is logged, the task count is already set. (The
  // engine this program lacks may have made the sender's record of the minute.)
  clock.Advance(61);
  server_.Send("p2pinfo|4|20000000", port_);
  ExpectAnswering(server_);
  EXPECT_EQ(All_MaxTaskNu, 4);
  EXPECT_THAT(ErrorLog(), HasSubstr("Path:Sock_DataArrival"));
  EXPECT_THAT(ErrorLog(), HasSubstr("sCom=p2pinfo"));
}

TEST_F(CommandChannelTest, BusyHandlerDropsCommands) {
  CommandBusy = true;
  server_.Send("gettasknu", port_);
  EXPECT_FALSE(server_.Receive(200));
  CommandBusy = false;
  ExpectAnswering(server_);
}

// Under Wine every datagram leaves from 127.0.0.1, whatever address its socket is bound to.
// So the server of these tests is 127.0.0.9, which sends nothing, and the peers that send
// are at 127.0.0.1: trusted only when CONFIG.INI lists them.
class TrustTest : public CommandChannelTest {
 protected:
  void SetUp() override {
    CommandChannelTest::SetUp();
    ServerIP = "127.0.0.9";
    SetChannelPortsForTesting(port_, far_server_.Port());
  }
  UdpPeer far_server_{"127.0.0.9"};
};

TEST_F(TrustTest, UntrustedSendersAreDroppedAndRepliesStayWithTheServer) {
  ASSERT_TRUE(SockInit(ServerIP));
  UdpPeer stranger;
  for (const char* command : {"gettasknu", "p2pinfo|7|7", "delgame|D:\\Games\\X"}) {
    EXPECT_FALSE(stranger.Ask(command, port_, 200)) << command;
    EXPECT_THAT(ErrorLog(), HasSubstr("Datagram from untrusted sender 127.0.0.1:" +
                                      std::to_string(stranger.Port()) + " dropped"));
  }
  EXPECT_EQ(All_MaxTaskNu, 0);
  // The stranger did not become the remote side: notices still go to the server.
  SockSend("taskscanfile|1");
  EXPECT_EQ(far_server_.Receive(), "taskscanfile|1");
  EXPECT_FALSE(stranger.Receive(100));
}

TEST_F(TrustTest, TrustedSendersFromConfigAndRepliesFollowTheLastSender) {
  sandbox_.WriteFile("CONFIG.INI", "[SYSTEM]\r\nTRUSTEDSENDERS=127.0.0.7, localhost\r\n");
  ASSERT_TRUE(SockInit(ServerIP));
  // A datagram from a second server: the reply and all later notices go to it.
  UdpPeer second_server;
  ExpectAnswering(second_server);
  SockSend("taskstate|0\r\n");
  EXPECT_EQ(second_server.Receive(), "taskstate|0\r\n");
  EXPECT_FALSE(far_server_.Receive(100));
  // And then to the next one that sends.
  UdpPeer third;
  ExpectAnswering(third);
  SockSend("taskover||5");
  EXPECT_EQ(third.Receive(), "taskover||5");
  EXPECT_FALSE(second_server.Receive(100));
  if (!platform::kWindows) {
    // A stranger's datagram does not move the remote side away from the last sender.
    UdpPeer stranger("127.0.0.2");
    EXPECT_FALSE(stranger.Ask("gettasknu", port_, 200));
    SockSend("taskremove||6");
    EXPECT_EQ(third.Receive(), "taskremove||6");
    EXPECT_FALSE(stranger.Receive(100));
  }
}

TEST_F(CommandChannelTest, SockInitRebindsThePortAgain) {
  // The old socket is closed before the new one binds the same port.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SockInit(ServerIP));
  ExpectAnswering(server_);
  // Without a server address the endpoint is still bound; nobody is trusted.
  ASSERT_TRUE(SockInit(""));
  while (server_.Receive(100)) {
  }  // a late answer to the last question is not an answer to the next
  EXPECT_FALSE(server_.Ask("gettasknu", port_, 200));
  ASSERT_TRUE(SockInit(ServerIP));
  ExpectAnswering(server_);
}

// The command port is the client's alone: bound, no other socket gets it, on the PC's own
// address or any; taken by another program first, the client's bind fails with a record
// instead of sharing the port with it.
TEST_F(CommandChannelTest, TheCommandPortIsTheClientsAlone) {
  for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
    testing::PlainUdpSocket squatter;
    EXPECT_FALSE(squatter.Bind(address, port_)) << address;
  }
  ExpectAnswering(server_);

  DropSock();
  {
    testing::PlainUdpSocket squatter;
    ASSERT_TRUE(squatter.Bind("127.0.0.1", port_));
    EXPECT_FALSE(SockInit(ServerIP));
    EXPECT_THAT(ErrorLog(), HasSubstr("Path:SockInit"));
    EXPECT_THAT(ErrorLog(), HasSubstr("(UDP port " + std::to_string(port_) + ")"));
  }
  ASSERT_TRUE(SockInit(ServerIP));
  ExpectAnswering(server_);
}

TEST_F(CommandChannelTest, SockInitInsideTheEventOfTheObjectItReplaces) {
  CSocketMaster* old = Sock();
  bool rebound = false;
  old->on.DataArrival = [&](std::int32_t bytes) {
    Sock_DataArrival(bytes);       // answers from the old object
    rebound = SockInit(ServerIP);  // then replaces it while its event runs
    Pump(20);                      // handlers pump; the old object must survive this
    SockSend("after");
  };
  EXPECT_EQ(server_.Ask("gettasknu", port_), "gettasknu|0");
  EXPECT_EQ(server_.Receive(), "after");
  EXPECT_TRUE(rebound);
  EXPECT_NE(Sock(), nullptr);
  Pump(20);
  ExpectAnswering(server_);
}

// --- delgame ---

class DelGameTest : public CommandChannelTest {
 protected:
  // Sends "delgame" with the path, then waits until the client has handled it. A minute
  // passes before each, so that every refusal is written (a sender's refusals are recorded
  // at most once a minute).
  void DelGame(const std::string& path) {
    clock_.Advance(61);
    server_.Send("delgame|" + path, port_);
    ExpectAnswering(server_);
  }

  testing::ManualClock clock_;
};

TEST_F(DelGameTest, RefusesDangerousPaths) {
  const std::string holder = sandbox_.Path().substr(0, sandbox_.Path().rfind('\\'));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {"Games\\X", "relative path"},
      {"D:Games", "drive without a root"},
      {"D:\\", "drive root"},
      {"D:\\\\.\\", "component of dots and spaces"},
      {"\\\\server\\share\\Game", "not on a local drive"},
      {"\\\\127.0.0.1\\C$\\Ferrow", "not on a local drive"},
      {"D:\\Games\\..\\Windows", "component of dots and spaces"},
      {"D:/Games/../", "component of dots and spaces"},
      {"D:\\Games\\x/..", "component of dots and spaces"},
      {"D:\\Games\\...\\x", "component of dots and spaces"},
      {"D:\\Games\\. .\\x", "component of dots and spaces"},
      {"D:\\Games\\Ferrow.", "name ending in a dot or a space"},
      {"D:\\Games\\CON.txt", "device name"},
      {"\\\\?\\C:\\Games", "not a plain absolute path"},
      {"\\\\.\\C:\\Games", "not a plain absolute path"},
      {"D:\\Games\\X:stream", "character not allowed in a name"},
      {"D:\\Games\\a\r\nb", "character not allowed in a name"},
      {sandbox_.Path(), "the application directory or one of its parents"},
      {sandbox_.Path() + "\\", "the application directory or one of its parents"},
      {holder, "the application directory or one of its parents"},
      // Never listed by the server, though one holds the index a sync would leave: anyone
      // who can write a folder can plant that file.
      {sandbox_.PathOf("games\\Stranger"), "not a game folder of this client"},
      {sandbox_.PathOf("games\\Planted"), "not a game folder of this client"},
  };
  sandbox_.WriteFile("games\\Stranger\\letter.doc", "mine");
  sandbox_.WriteFile("games\\Planted\\letter.doc", "mine");
  sandbox_.WriteFile("games\\Planted\\LumoraPkg.idx", "");
  RecordListedFolders({sandbox_.PathOf("games\\Listed")});
  for (const auto& c : cases) {
    DelGame(c.path);
    const std::string log = ErrorLog();
    // The path is recorded on one line, whatever it holds.
    std::string recorded = c.path;
    for (char& ch : recorded) {
      if (ch == '\r' || ch == '\n') ch = ' ';
    }
    EXPECT_THAT(log, HasSubstr("Refused to delete \"" + recorded + "\": " + c.reason)) << c.path;
  }
  EXPECT_EQ(sandbox_.ReadFile("games\\Stranger\\letter.doc"), "mine");
  EXPECT_EQ(sandbox_.ReadFile("games\\Planted\\letter.doc"), "mine");
  if (!platform::kWindows) {
    // A game folder reached through a link is refused, whatever the link points to.
    std::filesystem::create_directory_symlink(sandbox_.NativeOf("games"),
                                              sandbox_.NativeOf("linked"));
    DelGame(sandbox_.PathOf("linked\\Stranger"));
    EXPECT_THAT(ErrorLog(), HasSubstr("reached through a link"));
  }
}

TEST_F(DelGameTest, MissingLibraryIsLogged) {
  RecordListedFolders({sandbox_.PathOf("games\\X")});
  DelGame(sandbox_.PathOf("games\\X"));
  EXPECT_THAT(ErrorLog(), HasSubstr("sCom=delgame (1 from 127.0.0.1) Path:Sock_DataArrival"));
  EXPECT_THAT(ErrorLog(), HasSubstr(platform::LibraryFileName("Dravik")));
}

// The folder-deletion library built beside the test program, copied into the sandbox.
void CopyDravik(const testing::Sandbox& sandbox) {
  const std::filesystem::path built =
      std::filesystem::path(platform::NativePath(platform::ExecutablePath())).parent_path() /
      platform::LibraryFileName("Dravik");
  if (!std::filesystem::exists(built)) GTEST_SKIP() << "Dravik not built";
  std::filesystem::copy_file(built, sandbox.NativeOf(platform::LibraryFileName("Dravik")));
}

bool GoneWithin(const std::string& native, std::uint32_t ms) {
  const std::uint32_t start = platform::TickCount();
  while (std::filesystem::exists(native) && platform::TickCount() - start < ms) {
    platform::SleepMs(10);
  }
  return !std::filesystem::exists(native);
}

// A folder the server listed in any earlier sync list goes: the record is a file in the
// application directory, read at each "delgame" (so also after a restart).
TEST_F(DelGameTest, DeletesGameFoldersTheServerListed) {
  CopyDravik(sandbox_);
  if (HasFatalFailure() || IsSkipped()) return;
  sandbox_.WriteFile("games\\Game 1\\data\\a.bin", "abc");
  sandbox_.WriteFile("games\\Game 2\\b.txt", "b");
  RecordListedFolders({sandbox_.PathOf("games\\Game 1")});
  RecordListedFolders({sandbox_.PathOf("games\\Game 2")});  // a later list without Game 1
  for (const char* game : {"games\\Game 1", "games\\GAME 2"}) {
    DelGame(sandbox_.PathOf(game));
    EXPECT_TRUE(GoneWithin(sandbox_.NativeOf(game), 30000)) << game << ErrorLog();
  }
  EXPECT_TRUE(std::filesystem::exists(sandbox_.NativeOf("games")));
}

// --- the keyed channel ---

std::int64_t TenMinutesAgo() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() -
         600'000'000;
}

class KeyedChannelTest : public DelGameTest {
 protected:
  void SetUp() override {
    DelGameTest::SetUp();
    sandbox_.WriteFile("CONFIG.INI", "[SYSTEM]\r\nCHANNELKEY=cafe secret 42\r\n");
    ASSERT_TRUE(SockInit(ServerIP));
  }
  // A datagram sealed for this PC (127.0.0.1 as the server addresses it), or for
  // `recipient`.
  testing::Datagram Sealed(const std::string& text, protocol::ChannelAuth& auth,
                           const char* recipient = "127.0.0.1") {
    testing::Datagram bytes = EncodePacket(text);
    auth.Seal(bytes, *platform::ParseIPv4(recipient));
    return bytes;
  }
  // The reply to a sealed command, opened with the server's key; nothing when none came or
  // its tag is wrong.
  std::optional<std::string> SealedAsk(const std::string& text) {
    server_.SendRaw(Sealed(text, server_auth_), port_);
    auto reply = server_.ReceiveRaw(3000);
    std::string reason;
    if (!reply || !server_auth_.Open(*reply, *platform::ParseIPv4("127.0.0.1"), reason)) {
      return std::nullopt;
    }
    return testing::DecodePacket(*reply);
  }
  // Runs the event loop, without pausing, until the channel's socket holds nothing more;
  // false when it still does after a minute.
  bool DrainChannel() {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
      std::uint32_t pending = 0;
      if (platform::PendingBytes(Sock()->SocketHandle(), pending) != 0) return false;
      if (pending == 0) return true;
      if (platform::TickCount() - start > 60000) return false;
      platform::EventLoop::Current().ProcessPending();
    }
  }
  static protocol::ChannelAuth ServerSide(const std::string& key) {
    protocol::ChannelAuth auth(key, protocol::ChannelSide::kServer);
    auth.SetOwnAddresses({*platform::ParseIPv4("127.0.0.1")});
    return auth;
  }
  protocol::ChannelAuth server_auth_ = ServerSide("cafe secret 42");
};

TEST_F(KeyedChannelTest, OnlyAuthenticNewDatagramsAreTaken) {
  if (!platform::kWindows) {
    // The key is a secret: only the owner (root) reads the file that holds it.
    EXPECT_EQ(std::filesystem::status(sandbox_.NativeOf("CONFIG.INI")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  const std::string answer = "gettasknu|0";
  EXPECT_EQ(SealedAsk("gettasknu"), answer);

  protocol::ChannelAuth wrong_key = ServerSide("guess");
  protocol::ChannelAuth stale = ServerSide("cafe secret 42");
  stale.SetClockForTesting(&TenMinutesAgo);
  const testing::Datagram replay = Sealed("gettasknu", server_auth_);
  server_.SendRaw(replay, port_);
  EXPECT_TRUE(server_.ReceiveRaw(3000));  // taken once
  // A reply of this PC's, sent back to it: right key, right stamp, wrong direction.
  protocol::ChannelAuth pc_side("cafe secret 42", protocol::ChannelSide::kPc);
  const testing::Datagram reflected = Sealed("gettasknu", pc_side);
  const struct {
    const char* name;
    testing::Datagram bytes;
  } refused[] = {
      {"bare packet", EncodePacket("gettasknu")},
      {"other key", Sealed("gettasknu", wrong_key)},
      {"old stamp", Sealed("gettasknu", stale)},
      {"replayed", replay},
      {"short", testing::Datagram{1, 2, 3}},
      {"meant for another PC", Sealed("gettasknu", server_auth_, "127.0.0.9")},
      {"a PC's direction", reflected},
  };
  // Each refused datagram is followed by a sealed question whose answer differs from any
  // earlier one (a task more each time): a reply to the refused datagram would come first.
  std::int32_t tasks = 0;
  for (const auto& r : refused) {
    server_.SendRaw(r.bytes, port_);
    ++tasks;
    TaskList().Additem(tasks, 0, 0, "g", "", "", "", "D:\\g", "", false);
    EXPECT_EQ(SealedAsk("gettasknu"), "gettasknu|" + std::to_string(tasks)) << r.name;
  }
  // The first refusal is recorded at once; the others are counted for the next record.
  EXPECT_THAT(ErrorLog(), HasSubstr("refused: no authentication tag (1 from 127.0.0.1)"))
      << ErrorLog();
}

// A datagram the server means for every PC is taken.
TEST_F(KeyedChannelTest, ADatagramForEveryPcIsTaken) {
  EXPECT_EQ(SealedAsk("gettasknu"), "gettasknu|0");
  server_.SendRaw(Sealed("gettasknu", server_auth_, "255.255.255.255"), port_);
  auto reply = server_.ReceiveRaw(3000);
  std::string reason;
  ASSERT_TRUE(reply);
  EXPECT_TRUE(server_auth_.Open(*reply, *platform::ParseIPv4("127.0.0.1"), reason)) << reason;
}

// A client restarted (its endpoint and channel state dropped, as at shutdown) refuses what
// it took before: the last stamps come back from ChannelStamps.dat.
TEST_F(KeyedChannelTest, ARestartedClientRefusesARecordedDatagram) {
  const testing::Datagram recorded = Sealed("gettasknu", server_auth_);
  server_.SendRaw(recorded, port_);
  ASSERT_TRUE(server_.ReceiveRaw(3000));
  DropSock();
  ASSERT_TRUE(SockInit(ServerIP));
  server_.SendRaw(recorded, port_);
  TaskList().Additem(1, 0, 0, "g", "", "", "", "D:\\g", "", false);
  EXPECT_EQ(SealedAsk("gettasknu"), "gettasknu|1");
  EXPECT_THAT(ErrorLog(), HasSubstr("refused: replayed datagram")) << ErrorLog();
  EXPECT_THAT(sandbox_.ReadFile("ChannelStamps.dat"), HasSubstr("127.0.0.1="));
}

TEST_F(KeyedChannelTest, DelGameDeletesAnyGameFolder) {
  CopyDravik(sandbox_);
  if (HasFatalFailure() || IsSkipped()) return;
  sandbox_.WriteFile("games\\Unlisted\\a.txt", "a");
  server_.SendRaw(Sealed("delgame|" + sandbox_.PathOf("games\\Unlisted"), server_auth_), port_);
  EXPECT_TRUE(SealedAsk("gettasknu"));
  EXPECT_TRUE(GoneWithin(sandbox_.NativeOf("games\\Unlisted"), 30000)) << ErrorLog();
}

// Refused datagrams from the server's own address (the tag is what tells them apart),
// ten thousand of them: the client keeps answering, and the log keeps its older records.
TEST_F(KeyedChannelTest, FloodOfRefusedDatagramsKeepsTheClientAndTheLog) {
  sandbox_.WriteFile("Error.Log",
                     "[Error]\r\n2020-01-01 00:00:00=ID:1 Description:older Path:X\r\n");
  UdpPeer forger;
  const testing::Datagram junk = EncodePacket("delgame|D:\\Games\\X");
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 1000; ++i) forger.SendRaw(junk, port_);
    // The system drops what does not fit the socket's buffer; the client must read all that
    // did (refusing each) and then answer the server.
    ASSERT_TRUE(DrainChannel()) << "round " << round;
    EXPECT_EQ(SealedAsk("gettasknu"), "gettasknu|0") << "round " << round;
  }
  const std::string log = ErrorLog();
  EXPECT_THAT(log, HasSubstr("Description:older"));
  EXPECT_THAT(log, HasSubstr("refused: no authentication tag (1 from 127.0.0.1)"));
  EXPECT_LT(log.size(), 2000u);
}

}  // namespace
}  // namespace ferrow::client
