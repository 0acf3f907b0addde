// Real transfers: a libtorrent seeder (or aria2c) on 127.0.0.1 and the LumoraP2P engine,
// driven through the client's P2P module exactly as the task pipeline drives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "client/p2p/lumora_engine.h"
#include "client/p2p/p2p.h"
#include "common/app_helpers.h"
#include "common/failure.h"
#include "common/ini_mod.h"
#include "platform/config.h"
#include "platform/process.h"
#include "tests/engine/knocker.h"
#include "tests/engine/loopback_seeder.h"
#include "tests/support/sandbox.h"

namespace ferrow::testing {
namespace {
namespace fs = std::filesystem;
namespace lt = libtorrent;
using namespace std::chrono_literals;
using client::GetDownState;
using Clock = std::chrono::steady_clock;

constexpr int kPiece = 64 * 1024;

// The engine runs once per test program, as in the client: started before the first test
// and stopped after the last. It listens on 127.0.0.1 only and does no local discovery, so
// that nothing leaves the loopback interface even outside a private network namespace.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    client::LumoraEngine& engine = client::Engine();  // from the test program's folder
    engine.AddAppSettings("ListenInterface", "127.0.0.1");
    engine.AddAppSettings("LocalDiscovery", "0");
    client::StartEngine(static_cast<std::int16_t>(FreeLoopbackPort()));
    client::SetPerformance();
  }
  void TearDown() override { client::StopEngine(); }
};
[[maybe_unused]] ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// A game of four files, 3.8 MB, not aligned to pieces.
GameFiles SampleGame() {
  return {{"data/a.dat", PatternBytes(1024 * 1024 + 1000, 1)},
          {"data/b.dat", PatternBytes(700 * 1024, 2)},
          {"maps/c.map", PatternBytes(2 * 1024 * 1024, 3)},
          {"readme.txt", "read me!\r\n"}};
}

// The names of the files whose content differs between the two games (a short message
// instead of megabytes of bytes when a test fails).
std::vector<std::string> Differences(const GameFiles& actual, const GameFiles& expected) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      names.push_back(name + " missing");
    } else if (found->second != bytes) {
      names.push_back(name + " differs");
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (expected.count(name) == 0) names.push_back(name + " extra");
  }
  return names;
}

std::int64_t TotalSize(const GameFiles& game) {
  std::int64_t total = 0;
  for (const auto& [name, bytes] : game) total += static_cast<std::int64_t>(bytes.size());
  return total;
}

// Flips the bytes [offset, offset + length) of the game as the torrent lays its files out
// (sorted, back to back), in the folder and in `game`, keeping every file's size.
void CorruptRange(const std::string& root_native, GameFiles& game, std::int64_t offset,
                  std::int64_t length) {
  std::int64_t start = 0;
  for (auto& [name, bytes] : game) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t i = std::max(offset, start); i < std::min(offset + length, start + size);
         ++i) {
      bytes[static_cast<std::size_t>(i - start)] ^= 0x5A;
    }
    start += size;
  }
  WriteGame(root_native, game);
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = SampleGame();
    WriteGame(box_.NativeOf("src\\Game"), game_);
    MakeTorrent(box_.NativeOf("src\\Game"), box_.NativeOf("SyncTemp\\7.torrent"), kPiece);
  }

  void TearDown() override {
    client::ReleaseDown(handle_);
    client::SetDownSpeed(0);
    client::SetLocalLimit(-1, 0, 0);
  }

  std::string Torrent() const { return box_.PathOf("SyncTemp\\7.torrent"); }
  // The game folder of the client; its name differs from the torrent's top folder.
  std::string Folder() const { return box_.PathOf("games\\CS"); }
  std::string FolderNative() const { return box_.NativeOf("games\\CS"); }
  std::string SourceParent() const { return box_.NativeOf("src"); }

  // Polls until `done` holds; false after `limit`.
  static bool WaitUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Waits for the engine state to leave the checking states, as the task start does.
  std::string WaitChecked() {
    std::string state;
    const bool left = WaitUntil(
        [&] {
          state = GetDownState(handle_);
          return std::stoi(state) > 2;
        },
        60s);
    EXPECT_TRUE(left) << "still checking, state " << state;
    return state;
  }

  void WaitComplete(Clock::duration limit = 120s) {
    std::string state;
    const bool complete = WaitUntil(
        [&] {
          state = GetDownState(handle_);
          return state == "5" || state == "6" || state == "8";
        },
        limit);
    ASSERT_TRUE(complete) << "state " << state << ", " << client::GetPercent(handle_) << "%";
    ASSERT_NE(state, "8") << client::GetErrorText(handle_);
  }

  // Waits until the engine's helper thread has gone through `rounds` more rounds of
  // reconnecting: a second downloader, of a torrent of its own, whose only source is a
  // Knocker, counts them. Whatever a round would do to the other downloaders it has done by
  // then.
  void WaitHelperRounds(int rounds) {
    if (!fs::exists(box_.NativeOf("SyncTemp\\8.torrent"))) {
      WriteGame(box_.NativeOf("side\\Side"), {{"side.dat", PatternBytes(3 * kPiece, 8)}});
      MakeTorrent(box_.NativeOf("side\\Side"), box_.NativeOf("SyncTemp\\8.torrent"), kPiece);
    }
    Knocker source;
    CreateFolderTree(box_.PathOf("games\\Side"));
    std::int32_t side =
        client::CreateNewDown(box_.PathOf("SyncTemp\\8.torrent"), box_.PathOf("games\\Side"));
    ASSERT_NE(side, 0);
    client::RemoveTrackers(side);
    client::AddPeer(side, "127.0.0.1", static_cast<std::int16_t>(source.Port()));
    // The first knock may come from adding the source; each later one is a round's.
    EXPECT_TRUE(WaitUntil([&] { return source.Knocks() >= rounds + 1; }, 120s))
        << source.Knocks() << " knocks";
    client::ReleaseDown(side);
  }

  // The task start's steps after a check wait: the café server as the only peer, then go.
  void Connect(std::uint16_t port, bool resume) {
    client::RemoveTrackers(handle_);
    client::AddPeer(handle_, "127.0.0.1", static_cast<std::int16_t>(port));
    if (resume) client::ResumeDown(handle_);
  }

  Sandbox box_;
  GameFiles game_;
  std::int32_t handle_ = 0;
};

TEST_F(TransferTest, NewFolderDownloadsEverythingIntoTheGameFolder) {
  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent());
  CreateFolderTree(Folder());
  handle_ = client::CreateNewDown(Torrent(), Folder() + "\\");
  ASSERT_NE(handle_, 0);
  Connect(seeder.Port(), false);  // new-folder downloaders start without ResumeDown
  WaitComplete();

  EXPECT_THAT(Differences(ReadGame(FolderNative()), game_), ::testing::IsEmpty());
  EXPECT_EQ(client::GetPercent(handle_), "100");
  const client::DownInfo info = client::GetDownInfo(handle_);
  EXPECT_EQ(info.DonePercent, "100");
  EXPECT_EQ(info.Speed + info.LeftTime + info.TotalSize + info.LeftSize + info.Peers, "");
  EXPECT_EQ(client::GetFileName(handle_, 0), "data\\a.dat");
  EXPECT_EQ(client::GetFileName(handle_, 3), "readme.txt");

  // Release keeps the files, and the folder is free for the clean-up at once.
  client::ReleaseDown(handle_);
  EXPECT_EQ(handle_, 0);
  EXPECT_THAT(Differences(ReadGame(FolderNative()), game_), ::testing::IsEmpty());
  EXPECT_TRUE(fs::remove(FolderNative() + "/readme.txt"));
}

// Hosts a hostile torrent names besides the café: a tracker over HTTP and one over UDP, a
// URL seed and an HTTP seed, each a listener on loopback that counts who knocks.
struct Strangers {
  Knocker http_tracker, url_seed, http_seed;
  DatagramKnocker udp_tracker;

  TorrentSources Sources() const {
    const auto at = [](const char* scheme, std::uint16_t port, const char* path) {
      return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    };
    return {
        {at("http", http_tracker.Port(), "/announce"), at("udp", udp_tracker.Port(), "/announce")},
        {at("http", url_seed.Port(), "/")},
        {at("http", http_seed.Port(), "/seed")}};
  }
  std::string Counts() const {
    return "http tracker " + std::to_string(http_tracker.Knocks()) + ", udp tracker " +
           std::to_string(udp_tracker.Knocks()) + ", url seed " +
           std::to_string(url_seed.Knocks()) + ", http seed " + std::to_string(http_seed.Knocks());
  }
};

// The torrent of the sample game carrying the strangers; its info hash is 7.torrent's, so
// the loopback seeder serves it.
std::string TorrentNamingStrangers(Sandbox& box, const Strangers& strangers) {
  MakeTorrent(box.NativeOf("src\\Game"), box.NativeOf("SyncTemp\\70.torrent"), kPiece,
              strangers.Sources());
  return box.PathOf("SyncTemp\\70.torrent");
}

// The fixture is able to see the fault: plain libtorrent, given the same torrent, knocks on
// every stranger.
TEST_F(TransferTest, PlainLibtorrentContactsWhatTheTorrentNames) {
  Strangers strangers;
  const std::string torrent = TorrentNamingStrangers(box_, strangers);
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_bool(lt::settings_pack::announce_to_all_trackers, true);
  pack.set_bool(lt::settings_pack::announce_to_all_tiers, true);
  pack.set_int(lt::settings_pack::alert_mask, 0);
  lt::session session{lt::session_params(std::move(pack))};
  lt::add_torrent_params params;
  params.ti = std::make_shared<lt::torrent_info>(box_.NativeOf("SyncTemp\\70.torrent"));
  params.save_path = box_.NativeOf("plain");
  session.add_torrent(std::move(params));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return strangers.http_tracker.Knocks() > 0 && strangers.udp_tracker.Knocks() > 0 &&
               strangers.url_seed.Knocks() > 0 && strangers.http_seed.Knocks() > 0;
      },
      60s))
      << strangers.Counts();
}

// The engine talks to the café server and the café's PCs only. In every mode, before the
// client's RemoveTrackers and with no peer yet, it goes through helper rounds (each well
// over libtorrent's second tick, at which web seeds are tried), then syncs from the server:
// none of the strangers the torrent names was contacted.
TEST_F(TransferTest, TrackersAndWebSeedsAreNeverContacted) {
  Strangers strangers;
  const std::string torrent = TorrentNamingStrangers(box_, strangers);
  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent());
  const struct {
    const char* folder;
    std::function<std::int32_t(const std::string&)> create;
  } modes[] = {
      {"games\\New", [&](const std::string& f) { return client::CreateNewDown(torrent, f); }},
      {"games\\Full", [&](const std::string& f) { return client::CreateFullDown(torrent, f); }},
      {"games\\Block",
       [&](const std::string& f) {
         return client::CreateBlockDown(torrent, f, {0, 5});
       }},
      {"games\\Check", [&](const std::string& f) { return client::CreateCheckDown(torrent, f); }},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.folder);
    CreateFolderTree(box_.PathOf(mode.folder));
    handle_ = mode.create(box_.PathOf(mode.folder));
    ASSERT_NE(handle_, 0);
    if (mode.folder != std::string("games\\New")) {
      WaitChecked();
      client::ResumeDown(handle_);
    }
    WaitHelperRounds(2);
    client::AddPeer(handle_, "127.0.0.1", static_cast<std::int16_t>(seeder.Port()));
    WaitComplete();
    client::ReleaseDown(handle_);
  }
  EXPECT_EQ(strangers.Counts(), "http tracker 0, udp tracker 0, url seed 0, http seed 0");
}

TEST_F(TransferTest, FullModeHashChecksAndRepairsTheFolder) {
  WriteGame(FolderNative(), game_);
  CorruptRange(FolderNative(), game_, 2 * 1024 * 1024, 100);  // inside maps/c.map
  fs::remove(FolderNative() + "/readme.txt");
  game_ = SampleGame();
  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent());

  handle_ = client::CreateFullDown(Torrent(), Folder());
  ASSERT_NE(handle_, 0);
  EXPECT_EQ(WaitChecked(), "3");
  // The server is known as a peer (as the task start adds it) while the engine's helper
  // rounds run: still nothing moves until ResumeDown.
  Connect(seeder.Port(), false);
  WaitHelperRounds(2);
  EXPECT_EQ(seeder.Uploaded(), 0) << "transferred before ResumeDown";
  client::ResumeDown(handle_);
  WaitComplete();

  EXPECT_THAT(Differences(ReadGame(FolderNative()), game_), ::testing::IsEmpty());
  EXPECT_LE(seeder.Uploaded(), 3 * kPiece);  // the damaged piece (and the readme's)
}

TEST_F(TransferTest, BlockModeFetchesTheListedPiecesThatDiffer) {
  WriteGame(FolderNative(), game_);
  GameFiles on_disk = game_;
  CorruptRange(FolderNative(), on_disk, 3 * kPiece, kPiece);
  CorruptRange(FolderNative(), on_disk, 40 * kPiece + 10, 10);  // in maps/c.map
  // A damaged piece that is not listed stays as it is: block mode trusts it.
  CorruptRange(FolderNative(), on_disk, 20 * kPiece, 1);
  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent());

  // Pieces 10 and 41 are listed but intact on disk: they are not asked of the server. Had
  // the engine hashed the whole folder, piece 20 would be fetched too: the folder at the end
  // and the bytes uploaded tell.
  handle_ = client::CreateBlockDown(Torrent(), Folder(), {3, 10, 40, 41});
  ASSERT_NE(handle_, 0);
  EXPECT_EQ(WaitChecked(), "3");

  const std::string progress = box_.PathOf("7 DownPro.txt");
  client::SaveFileProgress(handle_, progress);
  EXPECT_THAT(ReadIni(progress, "FileList", "0"), ::testing::StartsWith("data\\a.dat   "));
  EXPECT_THAT(ReadIni(progress, "FileList", "2"), ::testing::StartsWith("maps\\c.map   "));
  EXPECT_THAT(ReadIni(progress, "FileList", "2"), ::testing::EndsWith("%"));
  EXPECT_EQ(ReadIni(progress, "FileList", "1"), "");  // data/b.dat has no listed piece
  EXPECT_EQ(ReadIni(progress, "FileList", "3"), "");

  Connect(seeder.Port(), true);
  WaitComplete();
  GameFiles expected = game_;
  CorruptRange(box_.NativeOf("expected"), expected, 20 * kPiece, 1);
  EXPECT_THAT(Differences(ReadGame(FolderNative()), expected), ::testing::IsEmpty());
  EXPECT_GE(seeder.Uploaded(), 2 * kPiece);
  EXPECT_LE(seeder.Uploaded(), 2 * kPiece * 102 / 100);
}

TEST_F(TransferTest, LinksPlantedInTheGameFolderAreNeverWrittenThrough) {
  // Every step needs a link, and Wine makes none (it shows the host's as plain folders and
  // files); the opens below a held folder run under Wine in ferrow_platform_tests, and a real
  // Windows machine shows the engine's side (see README).
  if (platform::kWindows) GTEST_SKIP() << "Wine makes no links";
  WriteGame(FolderNative(), game_);
  // Someone's files outside the game folder, and links to them where the game has a file
  // (longer than the game's, so that preparing it would cut the target) and a folder.
  const std::string precious = PatternBytes(4 * 1024 * 1024, 9);
  box_.WriteFile("outside\\precious.bin", precious);
  box_.WriteFile("outside\\maps\\c.map", "their map");
  fs::remove(FolderNative() + "/data/a.dat");
  fs::create_symlink(box_.NativeOf("outside\\precious.bin"), FolderNative() + "/data/a.dat");
  fs::remove_all(FolderNative() + "/maps");
  fs::create_directory_symlink(box_.NativeOf("outside\\maps"), FolderNative() + "/maps");
  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent());

  handle_ = client::CreateBlockDown(Torrent(), Folder(), {0, 1});
  ASSERT_NE(handle_, 0);
  WaitChecked();
  Connect(seeder.Port(), true);
  WaitComplete();
  EXPECT_THAT(Differences(ReadGame(FolderNative()), game_), ::testing::IsEmpty());
  EXPECT_FALSE(fs::is_symlink(FolderNative() + "/data/a.dat"));
  EXPECT_FALSE(fs::is_symlink(FolderNative() + "/maps"));
  EXPECT_EQ(box_.ReadFile("outside\\precious.bin"), precious);
  EXPECT_EQ(box_.ReadFile("outside\\maps\\c.map"), "their map");
}

// Every entry below `root_native`: a file's size and a hash of its bytes, a link's target.
std::map<std::string, std::string> Snapshot(const std::string& root_native) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root_native)) {
    const std::string name = fs::relative(entry.path(), root_native).generic_string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      entries[name] = std::to_string(bytes.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>{}(bytes));
    } else {
      entries[name] = "folder";
    }
  }
  return entries;
}

TEST_F(TransferTest, LinksSwappedInDuringTheDownloadAreNeverWrittenThrough) {
  if (platform::kWindows) GTEST_SKIP() << "Wine makes no links";
  // A game of many small files, so that most are first opened after the swap; the seeder
  // sends slowly enough that the download is under way when it happens.
  GameFiles game = {{"data/a.dat", PatternBytes(256 * 1024 + 7, 11)},
                    {"readme.txt", PatternBytes(3000, 12)}};
  for (int i = 0; i < 8; ++i) {
    game["maps/m" + std::to_string(i) + ".map"] =
        PatternBytes(192 * 1024 + static_cast<std::size_t>(i), 20 + static_cast<std::uint32_t>(i));
  }
  WriteGame(box_.NativeOf("src\\Swap"), game);
  MakeTorrent(box_.NativeOf("src\\Swap"), box_.NativeOf("SyncTemp\\9.torrent"), kPiece);
  // Someone's files outside the game folder: a folder of maps and a file.
  box_.WriteFile("outside\\maps\\m0.map", "their map");
  box_.WriteFile("outside\\maps\\m5.map", std::string(500 * 1024, 'x'));
  box_.WriteFile("outside\\precious.bin", PatternBytes(300 * 1024, 13));
  const auto outside = Snapshot(box_.NativeOf("outside"));
  const std::string folder = box_.NativeOf("games\\Swap");

  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\9.torrent"), SourceParent(), 0, 256 * 1024);
  CreateFolderTree(box_.PathOf("games\\Swap"));
  handle_ = client::CreateNewDown(box_.PathOf("SyncTemp\\9.torrent"), box_.PathOf("games\\Swap"));
  ASSERT_NE(handle_, 0);
  Connect(seeder.Port(), false);

  // Once the first piece is in: the maps folder renamed away and a link to the outside
  // folder put in its place; the game's file replaced by a link to the outside file, and a
  // link standing where a file has not come yet.
  ASSERT_TRUE(WaitUntil([&] { return client::GetPercent(handle_) != "0"; }, 60s));
  ASSERT_NE(client::GetPercent(handle_), "100") << "done before the swap: slow the seeder";
  std::error_code ignored;
  fs::rename(folder + "/maps", box_.NativeOf("moved_maps"), ignored);
  fs::create_directory_symlink(box_.NativeOf("outside\\maps"), folder + "/maps");
  fs::remove(folder + "/data/a.dat", ignored);
  fs::create_directories(folder + "/data");
  fs::create_symlink(box_.NativeOf("outside\\precious.bin"), folder + "/data/a.dat");
  if (!fs::exists(folder + "/readme.txt")) {
    fs::create_symlink(box_.NativeOf("outside\\precious.bin"), folder + "/readme.txt");
  }
  WaitComplete();
  EXPECT_EQ(Snapshot(box_.NativeOf("outside")), outside);

  // The next sync checks the folder in full, as the client's does after files went missing:
  // the folder ends equal to the package, and the outside is still untouched.
  client::ReleaseDown(handle_);
  handle_ = client::CreateFullDown(box_.PathOf("SyncTemp\\9.torrent"), box_.PathOf("games\\Swap"));
  ASSERT_NE(handle_, 0);
  WaitChecked();
  Connect(seeder.Port(), true);
  WaitComplete();
  EXPECT_THAT(Differences(ReadGame(folder), game), ::testing::IsEmpty());
  EXPECT_FALSE(fs::is_symlink(folder + "/maps"));
  EXPECT_FALSE(fs::is_symlink(folder + "/data/a.dat"));
  EXPECT_EQ(Snapshot(box_.NativeOf("outside")), outside);
}

struct CheckOnlyCase {
  const char* name;
  std::function<void(const std::string& folder)> damage;
  std::int64_t max_uploaded;
};

class CheckOnlyTest : public TransferTest, public ::testing::WithParamInterface<CheckOnlyCase> {};

TEST_P(CheckOnlyTest, TrustsTheFolderAndFetchesFilesOfTheWrongSize) {
  WriteGame(FolderNative(), game_);
  GetParam().damage(FolderNative());
  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent());

  handle_ = client::CreateCheckDown(Torrent(), Folder());
  ASSERT_NE(handle_, 0);
  WaitChecked();
  Connect(seeder.Port(), true);
  WaitComplete();

  EXPECT_THAT(Differences(ReadGame(FolderNative()), game_), ::testing::IsEmpty());
  EXPECT_LE(seeder.Uploaded(), GetParam().max_uploaded);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CheckOnlyTest,
    ::testing::Values(CheckOnlyCase{"Complete", [](const std::string&) {}, 0},
                      CheckOnlyCase{"ShortAndLongFiles",
                                    [](const std::string& folder) {
                                      fs::resize_file(folder + "/data/b.dat", 1000);  // 12 pieces
                                      std::ofstream(folder + "/readme.txt", std::ios::app)
                                          << "extra";
                                    },
                                    14 * kPiece},
                      CheckOnlyCase{
                          "MissingFile",
                          [](const std::string& folder) { fs::remove(folder + "/data/b.dat"); },
                          13 * kPiece}),
    [](const auto& test) { return std::string(test.param.name); });

struct LimitCase {
  const char* name;
  void (*apply)(std::int32_t kbps);
};

class RateLimitTest : public TransferTest, public ::testing::WithParamInterface<LimitCase> {};

// The limits must hold for the café server, a peer on the local network.
TEST_P(RateLimitTest, LimitHoldsForALoopbackPeer) {
  constexpr std::int32_t kLimitKbps = 1536;
  GetParam().apply(kLimitKbps);
  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent());
  CreateFolderTree(Folder());
  handle_ = client::CreateNewDown(Torrent(), Folder());
  ASSERT_NE(handle_, 0);
  Connect(seeder.Port(), false);

  // Measured on the receiving side after the first 512 KiB, past the limiter's initial
  // allowance. The clock is read before the first count and after the last, so that a
  // busy machine can only make the rate seem lower: the limit is an upper bound that load
  // cannot break. How close to the limit the rate comes is a figure of the benchmark
  // (bench/engine_transfer_bench.cpp), not of this test.
  const auto received = [&] { return client::Engine().Downloader_GetTotalWantedDone(handle_); };
  std::int64_t first = 0;
  auto start = Clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] {
        start = Clock::now();
        return (first = received()) >= 512 * 1024;
      },
      60s));
  ASSERT_TRUE(WaitUntil([&] { return received() == TotalSize(game_); }, 120s));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = static_cast<double>(TotalSize(game_) - first) / seconds;
  const double limit = kLimitKbps * 1024.0;
  EXPECT_LE(rate, limit * 1.2) << "bytes per second";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RateLimitTest,
    ::testing::Values(LimitCase{"DownSpeed", [](std::int32_t kbps) { client::SetDownSpeed(kbps); }},
                      LimitCase{"LocalLimit",
                                [](std::int32_t kbps) { client::SetLocalLimit(-1, kbps, kbps); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TransferTest, VanishedPeerStallsAndTheTransferResumesWhenItReturns) {
  const std::uint16_t port = FreeLoopbackPort();
  auto seeder = std::make_unique<LoopbackSeeder>(box_.NativeOf("SyncTemp\\7.torrent"),
                                                 SourceParent(), port, 512 * 1024);
  CreateFolderTree(Folder());
  handle_ = client::CreateNewDown(Torrent(), Folder());
  ASSERT_NE(handle_, 0);
  Connect(port, false);
  ASSERT_TRUE(WaitUntil([&] { return seeder->Uploaded() >= 256 * 1024; }, 60s));

  seeder.reset();
  EXPECT_TRUE(WaitUntil([&] { return client::GetSpeed(handle_) == "0"; }, 60s));
  {
    // A few reconnect rounds against the port, where now nobody seeds.
    Knocker nobody(port);
    EXPECT_TRUE(WaitUntil([&] { return nobody.Knocks() >= 2; }, 120s));
    EXPECT_EQ(GetDownState(handle_), "3");
    EXPECT_EQ(client::GetSpeed(handle_), "0");
    EXPECT_EQ(client::GetDownInfo(handle_).LeftTime, "--:--:--");
  }

  seeder =
      std::make_unique<LoopbackSeeder>(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent(), port);
  WaitComplete();
  EXPECT_THAT(Differences(ReadGame(FolderNative()), game_), ::testing::IsEmpty());
}

// The same torrent a second time, into the same folder or another: refused, and releasing
// what either add gave leaves the engine and the other downloader working through several
// rounds of its helper thread (which reconnects peer sources and reads torrent states).
TEST_F(TransferTest, SameTorrentTwiceIsRefusedAndTheEngineLivesOn) {
  Knocker never_a_peer;  // a source to reconnect to, forever
  CreateFolderTree(Folder());
  handle_ = client::CreateNewDown(Torrent(), Folder());
  ASSERT_NE(handle_, 0);
  Connect(never_a_peer.Port(), false);
  for (const std::string& folder : {Folder(), box_.PathOf("games\\Other")}) {
    std::int32_t second = client::CreateNewDown(Torrent(), folder);
    EXPECT_EQ(second, 0) << folder;
    client::AddPeer(second, "127.0.0.1", static_cast<std::int16_t>(never_a_peer.Port()));
    client::ReleaseDown(second);
  }
  // The downloader's own source counts its reconnect rounds.
  const int knocks = never_a_peer.Knocks();
  EXPECT_TRUE(WaitUntil([&] { return never_a_peer.Knocks() >= knocks + 2; }, 120s));
  EXPECT_EQ(GetDownState(handle_), "3");

  // Released, the torrent may come again; the released handle answers neutrally.
  const std::int32_t released = handle_;
  client::ReleaseDown(handle_);
  WaitHelperRounds(2);
  EXPECT_EQ(GetDownState(released), "0");
  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent());
  handle_ = client::CreateNewDown(Torrent(), Folder());
  ASSERT_NE(handle_, 0);
  Connect(seeder.Port(), false);
  WaitComplete();
  EXPECT_THAT(Differences(ReadGame(FolderNative()), game_), ::testing::IsEmpty());
}

TEST_F(TransferTest, UnwritableFolderFailsWithAnErrorText) {
  // A file stands where the torrent needs the folder "data".
  WriteGame(FolderNative(), {{"data", "not a folder"}});
  LoopbackSeeder seeder(box_.NativeOf("SyncTemp\\7.torrent"), SourceParent());
  handle_ = client::CreateNewDown(Torrent(), Folder());
  ASSERT_NE(handle_, 0);
  Connect(seeder.Port(), false);

  EXPECT_TRUE(WaitUntil([&] { return GetDownState(handle_) == "8"; }, 60s))
      << "state " << GetDownState(handle_);
  EXPECT_NE(client::GetErrorText(handle_), "");
}

TEST_F(TransferTest, BadRequestsGiveNoDownloader) {
  EXPECT_EQ(client::CreateNewDown(box_.PathOf("SyncTemp\\missing.torrent"), Folder()), 0);
  box_.WriteFile("SyncTemp\\junk.torrent", "d4:junk");
  EXPECT_EQ(client::CreateFullDown(box_.PathOf("SyncTemp\\junk.torrent"), Folder()), 0);
  EXPECT_EQ(client::CreateBlockDown(Torrent(), Folder(), {100000}), 0);
  EXPECT_EQ(client::CreateBlockDown(Torrent(), Folder(), {-1}), 0);
  // A root folder name that leaves the parent folder.
  EXPECT_EQ(client::CreateNewDown(Torrent(), box_.PathOf("games\\..")), 0);
  EXPECT_EQ(client::CreateNewDown(Torrent(), box_.PathOf("games\\x:y")), 0);

  // A released handle answers neutrally.
  std::int32_t handle = client::CreateNewDown(Torrent(), Folder());
  ASSERT_NE(handle, 0);
  const std::int32_t released = handle;
  client::ReleaseDown(handle);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(GetDownState(released), "0");
  EXPECT_EQ(client::GetErrorText(released), "");
  EXPECT_EQ(client::GetFileName(released, 0), "");
  client::AddPeer(released, "127.0.0.1", 1);
  client::ResumeDown(released);
}

// The engine parses the save path and root name it is given again, after its own
// conversion from the ANSI code page, whatever the client did: a text that does not convert
// back to the same bytes, or a save path that is not one plain absolute folder, gives no
// downloader and makes nothing.
TEST_F(TransferTest, EngineRefusesWhatItCannotTakeExactly) {
  const std::string games = *client::EnginePath(box_.PathOf("games"));
  const std::string torrent = *client::EnginePath(Torrent());
  // Each refused case would stay inside the sandbox if it were taken, but for the device
  // path and the share: those run under Wine only, where they lead into the prefix.
  enum Where { kBoth, kNativeOnly, kWindowsOnly };
  struct Case {
    const char* name;
    std::string parent;
    std::string root;
    bool created;
    Where where;
  };
  const std::vector<Case> cases = {
      {"a plain folder", games, "CS", true, kBoth},
      {"a climb in the save path", games + "/sub/../..", "CS", false, kBoth},
      {"a stream in the save path", games + "/x:y", "CS", false, kBoth},
      {"a device path", "//?/C:/Windows", "System32", false, kWindowsOnly},
      {"a share", "//server/share/games", "CS", false, kWindowsOnly},
      // Bytes that are no text of UTF-8, the ANSI code page on Linux (Wine's 1252 has a
      // character for every byte).
      {"a root name that is no text", games, "C\xFFS", false, kNativeOnly},
      {"a save path that is no text", games + "/\xC0\xAF", "CS", false, kNativeOnly},
  };
  for (const Case& c : cases) {
    if (c.where == (platform::kWindows ? kNativeOnly : kWindowsOnly)) continue;
    SCOPED_TRACE(c.name);
    std::int32_t handle = client::Engine().Downloader_Initialize(
        torrent.c_str(), c.parent.c_str(), nullptr, 1, 0, 0, 0, c.root.c_str(), -1, -1, nullptr, 0,
        nullptr, 0, 0);
    EXPECT_EQ(handle != 0, c.created);
    client::ReleaseDown(handle);
  }
  EXPECT_FALSE(fs::exists(box_.NativeOf("games\\C\xFFS")));
}

TEST(TorrentInfoTest, ReadsTheFiguresOfATorrent) {
  Sandbox box;
  WriteGame(box.NativeOf("Game"), SampleGame());
  MakeTorrent(box.NativeOf("Game"), box.NativeOf("1.torrent"), kPiece);
  const client::TorrentInfo info = client::OpenTorrentInfo(box.PathOf("1.torrent"));
  EXPECT_EQ(info.file_count, 4);
  EXPECT_EQ(info.piece_size, kPiece);
  EXPECT_EQ(info.piece_count, (TotalSize(SampleGame()) + kPiece - 1) / kPiece);

  try {
    client::OpenTorrentInfo(box.PathOf("none.torrent"));
    ADD_FAILURE() << "no failure for a missing torrent";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), kFileNotFound);
  }
}

// The Unix process id of this program, also under Wine (where it differs from the Windows
// one): the first field of /proc/self/stat, which Wine reads on behalf of this process.
std::string UnixProcessId() {
  std::ifstream stat(platform::kWindows ? "Z:\\proc\\self\\stat" : "/proc/self/stat");
  std::string pid;
  stat >> pid;
  return pid;
}

// aria2c, a BitTorrent client nobody here wrote, seeds; the engine downloads. Under Wine
// the Linux aria2c is started all the same (Wine runs Unix programs as they are) but cannot
// be terminated from here: it ends with this program at the latest. Its paths are relative
// to the sandbox, its working folder, so that both systems read them alike.
TEST_F(TransferTest, DownloadsFromAnotherClient) {
  const std::uint16_t port = FreeLoopbackPort();
  const std::string pid = UnixProcessId();
  ASSERT_FALSE(pid.empty());
  const std::string program = platform::kWindows ? "Z:\\usr\\bin\\aria2c" : "/usr/bin/aria2c";
  const std::string command = program + " --stop-with-process=" + pid +
                              " --dir=src --seed-ratio=0.0 --listen-port=" + std::to_string(port) +
                              " --enable-dht=false --enable-dht6=false --bt-enable-lpd=false"
                              " --enable-peer-exchange=false --bt-seed-unverified=true"
                              " --quiet=true --log=aria2.log SyncTemp/7.torrent";
  auto aria2 =
      platform::ChildProcess::Start(command, box_.NativePath(), false, platform::kHideWindow);
  ASSERT_TRUE(aria2.has_value()) << "aria2c is not installed";
  struct Reaper {
    platform::ChildProcess& process;
    ~Reaper() {
      process.Terminate(1);
      process.Wait(10000);
    }
  } reaper{*aria2};

  CreateFolderTree(Folder());
  handle_ = client::CreateNewDown(Torrent(), Folder());
  ASSERT_NE(handle_, 0);
  client::RemoveTrackers(handle_);
  // aria2c needs a moment to listen; the engine keeps trying its source.
  client::AddPeer(handle_, "127.0.0.1", static_cast<std::int16_t>(port));
  WaitComplete();
  EXPECT_THAT(Differences(ReadGame(FolderNative()), game_), ::testing::IsEmpty());
}

}  // namespace
}  // namespace ferrow::testing
