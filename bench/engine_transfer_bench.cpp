// Transfer figures of the LumoraP2P engine, side by side in one run:
//  1. our engine (through the client's P2P module, new-folder mode) and aria2c each download
//     the same torrent from the same libtorrent seeder on 127.0.0.1; times and their ratio;
//  2. block mode after changing 1% of the pieces of a complete folder: bytes received
//     against the bytes of the changed pieces;
//  3. the download limits (the engine's own and the one for the local network) on a small
//     game: the rate past the limiter's initial allowance against the limit.
//
// Run it in a private network namespace so that nothing leaves loopback:
//   scripts/in-netns.sh build/bin/engine_transfer_bench [MiB] [rounds]
// (default 1024 MiB, 2 rounds; needs about 3 times the size free in the temporary folder).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/p2p/lumora_engine.h"
#include "client/p2p/p2p.h"
#include "common/app_helpers.h"
#include "platform/fs.h"
#include "tests/engine/loopback_seeder.h"

// Passed to posix_spawnp so that aria2c starts with this program's own environment.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ferrow;

// One piece size for both torrents; block mode also uses it to turn a piece number into a byte
// offset.
constexpr int kPiece = 1024 * 1024;
// The game is split into this many files of equal size, and block mode finds a piece's file by
// dividing its offset by that size.
constexpr int kFiles = 8;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Writes `files` files of `file_size` pseudo-random bytes below root.
void WriteData(const fs::path& root, int files, std::int64_t file_size) {
  fs::create_directories(root / "data");
  // Each call starts from the same seed, so every run writes the same bytes, and the source and
  // both downloads can be compared byte for byte.
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (int f = 0; f < files; ++f) {
    std::ofstream out(root / "data" / ("part" + std::to_string(f) + ".pak"), std::ios::binary);
    for (std::int64_t written = 0; written < file_size;) {
      for (auto& word : block) word = random();
      // The last chunk of a file may be shorter: a file of 1.5 MiB gets one full block, then the
      // first 0.5 MiB of the next one.
      const auto n = std::min<std::int64_t>(file_size - written, 1 << 20);
      out.write(reinterpret_cast<const char*>(block.data()), n);
      written += n;
    }
  }
}

// The check runs one way only: every regular file under a must exist under b with the same size
// and bytes, but files present only under b are never looked at.
bool SameFiles(const fs::path& a, const fs::path& b) {
  for (const auto& entry : fs::recursive_directory_iterator(a)) {
    if (!entry.is_regular_file()) continue;
    const fs::path other = b / fs::relative(entry.path(), a);
    std::ifstream x(entry.path(), std::ios::binary), y(other, std::ios::binary);
    if (!y || fs::file_size(entry.path()) != fs::file_size(other)) return false;
    std::vector<char> bx(1 << 20), by(1 << 20);
    // Both streams are read in 1 MiB chunks in step; the sizes already match, so a differing read
    // count or any differing byte means the files differ.
    while (x) {
      x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
      y.read(by.data(), static_cast<std::streamsize>(by.size()));
      if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
        return false;
    }
  }
  return true;
}

// Polls every 5 ms and parses the state string as a number. It returns true as soon as done
// accepts the state, or false on state 8 or after limit seconds, printing the state and the error
// text.
bool WaitState(std::int32_t handle, const std::function<bool(int)>& done, double limit) {
  const auto start = Clock::now();
  for (;;) {
    const int state = std::stoi(client::GetDownState(handle));
    if (done(state)) return true;
    if (state == 8 || Seconds(start) > limit) {
      std::fprintf(stderr, "state %d: %s\n", state, client::GetErrorText(handle).c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// States 5 and 6 both count as a finished download.
bool Complete(int state) {
  return state == 5 || state == 6;
}

// aria2c downloads into dest; the seeder connects to it (aria2c takes no peer address).
double RunAria2c(testing::LoopbackSeeder& seeder, const fs::path& torrent, const fs::path& dest) {
  // Each round starts from an empty folder, so aria2c always downloads the whole torrent.
  fs::remove_all(dest);
  fs::create_directories(dest);
  const std::uint16_t port = testing::FreeLoopbackPort();
  // DHT, local discovery and peer exchange are off, so the seeder is the only peer; seed-time=0
  // makes aria2c exit as soon as it is complete, and that exit ends the timing.
  std::vector<std::string> args = {"aria2c",
                                   "--dir=" + dest.string(),
                                   "--listen-port=" + std::to_string(port),
                                   "--seed-time=0",
                                   "--enable-dht=false",
                                   "--enable-dht6=false",
                                   "--bt-enable-lpd=false",
                                   "--enable-peer-exchange=false",
                                   "--file-allocation=none",
                                   "--quiet=true",
                                   torrent.string()};
  // The pointers point into the strings of args, which must stay alive until the spawn;
  // posix_spawnp needs the closing nullptr.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The clock starts before the spawn, so aria2c's own start-up counts in its time.
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "aria2c", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "aria2c cannot be started\n");
    std::exit(1);
  }
  int status = 0;
  for (;;) {
    // Retried every 5 ms until aria2c exits, because it may not be listening yet on the first
    // tries.
    seeder.ConnectTo(port);  // until aria2c listens; a connected peer is not connected twice
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    // After 600 s the child is stopped and reaped before the whole bench exits.
    if (Seconds(start) > 600) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      std::fprintf(stderr, "aria2c did not finish\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = Seconds(start);
  // A signal or a nonzero exit code aborts the bench instead of reporting a time.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "aria2c failed (status %d)\n", status);
    std::exit(1);
  }
  return seconds;
}

// Times our engine on the same torrent: a fresh Game folder, trackers removed, and the seeder
// added as the only peer. It returns the seconds until a finished state.
double RunEngine(testing::LoopbackSeeder& seeder, const std::string& torrent,
                 const fs::path& dest) {
  fs::remove_all(dest);
  fs::create_directories(dest / "Game");
  const std::string folder = platform::ProgramPath((dest / "Game").string());
  const auto start = Clock::now();
  std::int32_t handle = client::CreateNewDown(torrent, folder);
  client::RemoveTrackers(handle);
  client::AddPeer(handle, "127.0.0.1", static_cast<std::int16_t>(seeder.Port()));
  // A zero handle, an error state or a timeout ends the whole bench with status 1.
  if (handle == 0 || !WaitState(handle, Complete, 600)) std::exit(1);
  const double seconds = Seconds(start);
  // The handle is released only after the time is taken, so releasing it is not measured.
  client::ReleaseDown(handle);
  return seconds;
}

// Downloads an 8 MiB game through each limit of 1536 KB/s and prints the rate reached
// after the first 512 KiB against the limit. A wrong unit (bits, or kilobytes taken as
// bytes) lands far from 1; a busy machine keeps a correct limiter somewhat under it.
void MeasureLimits(const fs::path& root) {
  constexpr std::int32_t kLimitKbps = 1536;
  constexpr std::int64_t kSize = 8 * 1024 * 1024;
  WriteData(root / "src" / "Game", 1, kSize);
  const fs::path torrent = root / "limit.torrent";
  testing::MakeTorrent((root / "src" / "Game").string(), torrent.string(), kPiece);
  testing::LoopbackSeeder seeder(torrent.string(), (root / "src").string());
  // Each entry sets one kind of limit; the lambdas capture nothing, so they convert to plain
  // function pointers.
  const struct {
    const char* name;
    void (*apply)(std::int32_t kbps);
  } limits[] = {
      {"download limit", [](std::int32_t kbps) { client::SetDownSpeed(kbps); }},
      {"local network limit", [](std::int32_t kbps) { client::SetLocalLimit(-1, kbps, kbps); }},
  };
  for (const auto& limit : limits) {
    limit.apply(kLimitKbps);
    fs::remove_all(root / "dest");
    fs::create_directories(root / "dest" / "Game");
    std::int32_t handle =
        client::CreateNewDown(platform::ProgramPath(torrent.string()),
                              platform::ProgramPath((root / "dest" / "Game").string()));
    if (handle == 0) std::exit(1);
    client::RemoveTrackers(handle);
    client::AddPeer(handle, "127.0.0.1", static_cast<std::int16_t>(seeder.Port()));
    // The count of wanted bytes received so far for this download.
    const auto received = [&] { return client::Engine().Downloader_GetTotalWantedDone(handle); };
    std::int64_t first = 0;
    auto start = Clock::now();
    // The start time is reset at every poll until 512 KiB have arrived. The clock therefore starts
    // at the first poll past that mark, which leaves out the limiter's initial allowance.
    while ((first = received()) < 512 * 1024) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      start = Clock::now();
    }
    if (!WaitState(handle, Complete, 600)) std::exit(1);
    // Bytes after that poll over elapsed seconds, in KiB/s. For example, 8 MiB minus 512 KiB is
    // 7680 KiB; received in 5 s, that gives 1536 KB/s, ratio 1.000.
    const double rate = static_cast<double>(kSize - first) / Seconds(start) / 1024.0;
    std::printf("%s %d KB/s: %.0f KB/s past the first 512 KiB, ratio %.3f (goal 0.8-1.2)\n",
                limit.name, kLimitKbps, rate, rate / kLimitKbps);
    client::ReleaseDown(handle);
    // Both limits go back to 0 after each pass, so the next limit is measured on its own.
    client::SetDownSpeed(0);
    client::SetLocalLimit(-1, 0, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Optional arguments: the game size in MiB and the number of rounds; atoll and atoi give 0 for
  // text that is not a number.
  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  // The folder name includes the process id, so runs started at the same time use separate
  // folders.
  const fs::path work = fs::temp_directory_path() / ("ferrow-bench-" + std::to_string(getpid()));
  fs::create_directories(work);

  client::LumoraEngine& engine = client::Engine();  // from the program's folder
  // Set before StartEngine: the engine listens only on loopback and does no local discovery.
  engine.AddAppSettings("ListenInterface", "127.0.0.1");
  engine.AddAppSettings("LocalDiscovery", "0");
  client::StartEngine(static_cast<std::int16_t>(testing::FreeLoopbackPort()));
  client::SetPerformance();

  std::printf("game: %lld MiB in %d files, %d KiB pieces\n", static_cast<long long>(mib), kFiles,
              kPiece / 1024);
  auto start = Clock::now();
  // Each file gets an eighth of the total; with the default 1024 MiB, that is 128 MiB per file.
  WriteData(work / "src" / "Game", kFiles, mib * 1024 * 1024 / kFiles);
  const fs::path torrent = work / "game.torrent";
  testing::MakeTorrent((work / "src" / "Game").string(), torrent.string(), kPiece);
  std::printf("data and torrent made in %.1f s\n", Seconds(start));
  // One seeder serves every round and both clients.
  testing::LoopbackSeeder seeder(torrent.string(), (work / "src").string());
  const std::string torrent_program = platform::ProgramPath(torrent.string());

  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    theirs.push_back(RunAria2c(seeder, torrent, work / "aria2c"));
    ours.push_back(RunEngine(seeder, torrent_program, work / "engine"));
    std::printf("round %d: aria2c %.2f s, LumoraP2P %.2f s\n", round + 1, theirs.back(),
                ours.back());
  }
  const bool same = SameFiles(work / "src" / "Game", work / "engine" / "Game") &&
                    SameFiles(work / "src" / "Game", work / "aria2c" / "Game");
  // The best time of each client is compared, which damps noise from the machine.
  const double best_ours = *std::min_element(ours.begin(), ours.end());
  const double best_theirs = *std::min_element(theirs.begin(), theirs.end());
  std::printf(
      "full download, best of %d: aria2c %.2f s (%.0f MiB/s), LumoraP2P %.2f s "
      "(%.0f MiB/s), ratio LumoraP2P/aria2c %.3f (goal <= 1.1); files equal: %s\n",
      rounds, best_theirs, static_cast<double>(mib) / best_theirs, best_ours,
      static_cast<double>(mib) / best_ours, best_ours / best_theirs, same ? "yes" : "NO");

  // Block mode: change one byte in 1% of the pieces of the complete folder.
  const fs::path game = work / "engine" / "Game";
  const std::int64_t total = mib * 1024 * 1024;
  // The piece count is rounded up; with 1024 MiB, that gives 1024 pieces, so changed = max(1, 10)
  // = 10.
  const auto pieces = static_cast<std::int32_t>((total + kPiece - 1) / kPiece);
  const std::int32_t changed = std::max(1, pieces / 100);
  std::vector<std::int32_t> list;
  const std::int64_t file_size = total / kFiles;
  for (std::int32_t k = 0; k < changed; ++k) {
    // The changed pieces are spread evenly and shifted by 3, wrapping with the modulo. With 1024
    // pieces and 10 changes, k = 1 gives 1024 * 1 / 10 + 3 = 105.
    const std::int32_t piece =
        static_cast<std::int32_t>(std::int64_t{k} * pieces / changed + 3) % pieces;
    list.push_back(piece);
    // One byte 100 bytes into the piece is overwritten. For piece 105 the offset is 105 MiB + 100,
    // which falls in part0 when each file holds 128 MiB.
    const std::int64_t offset = std::int64_t{piece} * kPiece + 100;
    std::fstream file(game / "data" / ("part" + std::to_string(offset / file_size) + ".pak"),
                      std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset % file_size);
    file.put('\x5A');
  }
  std::sort(list.begin(), list.end());
  // The seeder's upload count is read before the download, so the difference covers only this
  // block download.
  const std::int64_t before = seeder.Uploaded();
  start = Clock::now();
  std::int32_t handle =
      client::CreateBlockDown(torrent_program, platform::ProgramPath(game.string()), list);
  // A state above 2 marks the end of the preparation; "ready in" reports that time, and the peer
  // is added only after it.
  if (handle == 0 || !WaitState(
                         handle, [](int s) { return s > 2; }, 600))
    return 1;
  const double check = Seconds(start);
  client::RemoveTrackers(handle);
  client::AddPeer(handle, "127.0.0.1", static_cast<std::int16_t>(seeder.Port()));
  // Fetching of the listed pieces starts only here.
  client::ResumeDown(handle);
  if (!WaitState(handle, Complete, 600)) return 1;
  const double seconds = Seconds(start);
  client::ReleaseDown(handle);
  const std::int64_t received = seeder.Uploaded() - before;
  // Bytes of the listed pieces: 10 pieces give 10 MiB; a ratio near 1 means little beyond the
  // changed pieces was sent.
  const std::int64_t listed = std::int64_t{changed} * kPiece;
  std::printf(
      "block mode, %d of %d pieces changed: ready in %.3f s, done in %.2f s; received "
      "%lld bytes for %lld bytes of changed pieces, ratio %.4f (goal <= 1.02); files "
      "equal: %s\n",
      changed, pieces, check, seconds, static_cast<long long>(received),
      static_cast<long long>(listed), static_cast<double>(received) / static_cast<double>(listed),
      SameFiles(work / "src" / "Game", game) ? "yes" : "NO");

  MeasureLimits(work / "limit");
  client::StopEngine();
  // Only a full run reaches this line; the early returns above leave the work folder in place.
  fs::remove_all(work);
  return 0;
}
