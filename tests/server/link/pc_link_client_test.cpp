// The link against the real client (FerrowService of the native build), plain and keyed:
// the command words that need no game files, each with the answer the client gives (or
// none), and on the keyed channel datagrams the client must refuse (another key, a replay)
// and a forged PC datagram the link must refuse.
//
// The client's ports are fixed (it binds UDP 11442 on every address, and takes commands from
// SERVERIP:11441), so these tests run alone: ctest runs them as ferrow_server_client_link_tests
// (RUN_SERIAL), with FERROW_BIN naming the folder of FerrowService; without FERROW_BIN they
// are skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "protocol/channel_auth.h"
#include "server/link/pc_link.h"
#include "tests/server/link/link_test_peer.h"

namespace ferrow::server {
namespace {

using namespace testing;

// The server's address, and two further senders the client trusts (each gets its own
// refusal records in the client's log, which writes one a minute per sender).
constexpr const char* kServer = "127.0.0.23";
constexpr const char* kOtherKeySender = "127.0.0.24";
constexpr const char* kReplayingSender = "127.0.0.25";
// The PC: the client takes datagrams on every address; a keyed datagram names the address
// the client reaches its senders from.
constexpr const char* kPc = "127.0.0.1";
constexpr const char* kKey = "link test key";

struct Mode {
  const char* name;
  const char* key;  // empty: the plain channel
  // A "delgame" the client refuses, and the words of its refusal in the client's log: an
  // unknown folder without a key; with the key (which lets any game folder go) a drive root.
  const char* delgame;
  const char* refusal;
};

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PcLinkClientTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("FERROW_BIN");
    if (bin == nullptr) GTEST_SKIP() << "FERROW_BIN names no client (ctest runs these alone)";
    const std::filesystem::path programs(bin);
    client_folder = std::filesystem::path(folder.NativePath()) / "client";
    drive_e = std::filesystem::path(folder.NativePath()) / "E";
    std::filesystem::create_directories(client_folder);
    std::filesystem::create_directories(drive_e / "Games");
    for (const char* name : {"FerrowService", "libLumoraP2P.so", "libDravik.so"}) {
      std::filesystem::copy_file(programs / name, client_folder / name);
    }
    const std::string key = GetParam().key;
    std::ofstream(client_folder / "CONFIG.INI", std::ios::binary)
        << "[SYSTEM]\r\nP2PPort=16931\r\nSERVERIP=" << kServer
        << "\r\nTRUSTEDSENDERS=" << kOtherKeySender << "," << kReplayingSender << "\r\n"
        << (key.empty() ? "" : "CHANNELKEY=" + key + "\r\n") << "[DRIVES]\r\nE=" << drive_e.string()
        << "\r\n";

    PcLinkSettings settings;
    settings.address = kServer;
    settings.channel_key = key;
    link = std::make_unique<PcLink>(io, settings, db, [this](std::uint32_t from, const Report& r) {
      if (from == HostOrder(kPc)) reports.push_back(r);
    });
    auto started =
        platform::ChildProcess::Start((client_folder / "FerrowService").string(),
                                      client_folder.string(), false, platform::kHideWindow);
    ASSERT_TRUE(started) << "FerrowService did not start";
    client = std::move(*started);
    // The liveness ping until the client has bound its port and answers.
    auto next = std::chrono::steady_clock::time_point{};
    ASSERT_TRUE(RunUntil(
        io,
        [&] {
          if (!reports.empty()) return true;
          if (std::chrono::steady_clock::now() >= next) {
            link->Send(HostOrder(kPc), "gettasknu");
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
          }
          return false;
        },
        60))
        << "the client never answered gettasknu";
    reports.clear();
  }

  void TearDown() override {
    if (!client.Held()) return;
    platform::RequestWindowClose(client.ProcessId(), 0);
    if (client.Wait(30000) != platform::ChildProcess::WaitResult::kEnded) {
      client.Terminate(1);
      client.Wait(30000);
      ADD_FAILURE() << "the client did not stop on SIGTERM";
    }
  }

  // Sends `command`, then a marker ("getclientstate|mark|n|E", again each second while the
  // client is busy), and returns what the client answered before the marker's answer.
  std::vector<Report> Exchange(const std::string& command) {
    const std::size_t from = reports.size();
    if (!command.empty()) link->Send(HostOrder(kPc), command);
    const int first_marker = marker + 1;
    auto next = std::chrono::steady_clock::time_point{};
    auto answered = [&] {
      for (std::size_t i = from; i < reports.size(); ++i) {
        const Report& r = reports[i];
        if (r.kind == Report::Kind::kClientState && r.correlation.rfind("mark|", 0) == 0 &&
            std::stoi(r.correlation.substr(5)) >= first_marker) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(RunUntil(
        io,
        [&] {
          if (answered()) return true;
          if (std::chrono::steady_clock::now() >= next) {
            link->Send(HostOrder(kPc), "getclientstate|mark|" + std::to_string(++marker) + "|E");
            next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
          }
          return false;
        },
        60))
        << "no answer to the marker after " << command;
    std::vector<Report> answers;
    for (std::size_t i = from; i < reports.size(); ++i) {
      if (reports[i].correlation.rfind("mark|", 0) != 0) answers.push_back(reports[i]);
    }
    return answers;
  }

  // Runs until the client's log holds `text`.
  bool LogSays(const std::string& text) {
    return RunUntil(
        io, [&] { return ReadAll(client_folder / "Error.Log").find(text) != std::string::npos; });
  }

  // A datagram from the server's side sealed under `key` for the PC.
  static Bytes Sealed(const std::string& text, const std::string& key) {
    Bytes datagram = Pack(text);
    protocol::ChannelAuth auth(key, protocol::ChannelSide::kServer);
    auth.Seal(datagram, NetworkOrder(kPc));
    return datagram;
  }

  boost::asio::io_context io;
  ferrow::testing::Sandbox folder;
  std::filesystem::path client_folder, drive_e;
  Database db{(std::filesystem::path(folder.NativePath()) / "state.db").string()};
  std::unique_ptr<PcLink> link;
  platform::ChildProcess client;
  std::vector<Report> reports;
  int marker = 0;
};

TEST_P(PcLinkClientTest, CommandsGetTheClientsAnswers) {
  using Kind = Report::Kind;
  struct Row {
    std::string command;
    std::vector<Kind> answers;
    std::string log = {};  // what the client's log says after it
  };
  const Row table[] = {
      {"gettasknu", {Kind::kTaskCount}},
      {"gettaskstate", {}},     // no tasks: no answer
      {"getnowtaskstate", {}},  // no active task: no answer
      {"getclientstate|41|7|E", {Kind::kClientState}},
      {"p2pinfo|2|8", {}},
      {"stoptask||||7\r\n9", {}},
      {GetParam().delgame, {}, GetParam().refusal},
      // Last: the client fetches the list (from nobody here) and is busy meanwhile.
      {"downlist", {Kind::kSyncState}},
  };
  for (const Row& row : table) {
    const std::vector<Report> answers = Exchange(row.command);
    std::vector<Kind> kinds;
    for (const Report& r : answers) kinds.push_back(r.kind);
    // Read at once: the log keys its records by the second, so a later one may replace it.
    if (!row.log.empty()) {
      EXPECT_TRUE(LogSays(row.log)) << ReadAll(client_folder / "Error.Log");
    }
    EXPECT_EQ(kinds, row.answers) << row.command;
    if (kinds != row.answers) continue;
    if (row.command == "gettasknu") {
      EXPECT_EQ(answers[0].count, 0);
    }
    if (row.command.rfind("getclientstate", 0) == 0) {
      EXPECT_EQ(answers[0].correlation, "41|7");
      EXPECT_EQ(answers[0].drive, "E");
      EXPECT_GE(answers[0].used_gb, 0);
      EXPECT_GT(answers[0].free_gb, 0);
    }
  }
  EXPECT_EQ(link->Stats().refused_keyed + link->Stats().refused_packet, 0u);
}

// The keyed channel's refusals.
class PcLinkKeyedClientTest : public PcLinkClientTest {};

TEST_P(PcLinkKeyedClientTest, ClientRefusesAnotherKeyAndReplaysAndTheLinkRefusesForgery) {
  // Another key: no answer (it would go to the sender), a record in the client's log.
  Peer other_key(io, kOtherKeySender);
  other_key.SendTo(Sealed("getclientstate|forged|1|E", "another key"), kPc, kClientCommandPort);
  EXPECT_TRUE(Exchange("").empty());
  EXPECT_TRUE(other_key.received.empty());
  EXPECT_TRUE(LogSays("wrong authentication tag"));

  // A datagram taken once and sent again: answered once.
  Peer replaying(io, kReplayingSender);
  const Bytes datagram = Sealed("getclientstate|replayed|1|E", kKey);
  replaying.SendTo(datagram, kPc, kClientCommandPort);
  ASSERT_TRUE(RunUntil(io, [&] { return replaying.received.size() == 1; }));
  replaying.SendTo(datagram, kPc, kClientCommandPort);
  EXPECT_TRUE(Exchange("").empty());
  EXPECT_EQ(replaying.received.size(), 1u);
  EXPECT_TRUE(LogSays("replayed datagram"));

  // A PC's datagram under another key reaches the link from the PC's address: refused.
  Peer forger(io, kPc);
  Bytes forged = Pack("gettasknu|9");
  protocol::ChannelAuth("another key", protocol::ChannelSide::kPc)
      .Seal(forged, NetworkOrder(kServer));
  forger.SendTo(forged, kServer, kMainServicePort);
  ASSERT_TRUE(RunUntil(io, [&] { return link->Stats().refused_keyed == 1; }));
  // The client still answers the link.
  const std::vector<Report> answers = Exchange("gettasknu");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].count, 0);
}

const Mode kPlain{"Plain", "", "delgame|E:\\Games\\Unknown", "not a game folder of this client"};
const Mode kKeyed{"Keyed", kKey, "delgame|E:\\", "drive root"};

std::string ModeName(const ::testing::TestParamInfo<Mode>& mode) {
  return mode.param.name;
}

INSTANTIATE_TEST_SUITE_P(Channels, PcLinkClientTest, ::testing::Values(kPlain, kKeyed), ModeName);
INSTANTIATE_TEST_SUITE_P(Channels, PcLinkKeyedClientTest, ::testing::Values(kKeyed), ModeName);

}  // namespace
}  // namespace ferrow::server
