// Figures of the server's publisher on a synthetic game, for bench/publish_bench.sh.
//
//   publish_bench prepare DIR [MB]   lays out DIR/Game: MB megabytes (2048 unless given) of
//                                    incompressible bytes, a quarter in 2,000 files of up to
//                                    512 KiB in 40 folders, the rest in 24 large files; all
//                                    written a day ago
//   publish_bench publish DIR        publishes DIR/Game as the next version of game 1 into the
//                                    data folder DIR/data
//   publish_bench patch DIR PERCENT  rewrites files in place (new bytes, same sizes, new
//                                    times) until PERCENT of the game's bytes changed, spread
//                                    over the game
// "publish" prints "publish seconds=<wall time> bytes_read=<bytes read from the folder>
// bytes_reread=<bytes of unchanged files read back from the store> files_read=<files read
// whole> bytes_total=<the game's size> version=<number> piece_size=<bytes>".
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "server/catalog/catalog.h"
#include "server/store/database.h"

namespace {

namespace fs = std::filesystem;
using ferrow::server::Catalog;
using ferrow::server::Database;

constexpr std::uint64_t kMiB = 1048576;
constexpr int kGame = 1;

void WriteRandom(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::vector<std::uint64_t> words(kMiB / 8);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t left = size; left > 0;) {
    for (std::uint64_t& word : words) {  // xorshift64*
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      word = state * 0x2545F4914F6CDD1Dull;
    }
    const std::uint64_t take = std::min<std::uint64_t>(left, kMiB);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(take));
    left -= take;
  }
}

void Age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

std::vector<fs::path> GameFiles(const fs::path& game) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int Prepare(const fs::path& dir, std::uint64_t megabytes) {
  const fs::path game = dir / "Game";
  fs::create_directories(game);
  const std::uint64_t total = megabytes * kMiB;
  const std::uint64_t small_total = total / 4;
  std::uint64_t written = 0;
  for (int i = 0; written < small_total; ++i) {
    const fs::path folder = game / ("Data" + std::to_string(i % 40));
    fs::create_directories(folder);
    const std::uint64_t size =
        std::min<std::uint64_t>(small_total - written, 4096 + (i * 7919ull) % (512 * 1024));
    WriteRandom(folder / ("f" + std::to_string(i) + ".pak"), size, static_cast<std::uint64_t>(i));
    written += size;
  }
  const std::uint64_t large = (total - written) / 24;
  for (int i = 0; i < 24; ++i) {
    const std::uint64_t size = i == 23 ? total - written : large;
    WriteRandom(game / ("large" + std::to_string(i) + ".bin"), size, 100000u + i);
    written += size;
  }
  for (const fs::path& file : GameFiles(game)) Age(file, std::chrono::hours(24));
  std::cout << "prepared " << GameFiles(game).size() << " files, " << written << " bytes\n";
  return 0;
}

int Publish(const fs::path& dir) {
  const fs::path data = dir / "data";
  fs::create_directories(data);
  Database db((data / "state.db").string());
  Catalog catalog(db, data);
  if (!catalog.Game(kGame)) catalog.SaveGame({kGame, "Game", "Bench", "D:\\Games\\Game"});
  ferrow::server::PublishProgress figures;
  ferrow::server::PublishOptions options;
  options.figures = &figures;
  const auto start = std::chrono::steady_clock::now();
  const auto version = ferrow::server::Publish(db, data, kGame, dir / "Game", options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << "publish seconds=" << took.count() << " bytes_read=" << figures.bytes_read
            << " bytes_reread=" << figures.bytes_reread << " files_read=" << figures.files_read
            << " bytes_total=" << figures.bytes_total << " version=" << version.number
            << " piece_size=" << version.piece_size << "\n";
  return 0;
}

int Patch(const fs::path& dir, double percent) {
  const std::vector<fs::path> files = GameFiles(dir / "Game");
  std::uint64_t total = 0;
  for (const fs::path& file : files) total += fs::file_size(file);
  const auto goal = static_cast<std::uint64_t>(static_cast<double>(total) * percent / 100);
  static std::uint64_t round =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::uint64_t changed = 0, count = 0;
  // Every 17th small file, spread over the game, until the goal is met.
  for (std::size_t i = 0; changed < goal && i < files.size(); i += 17) {
    const std::uint64_t size = fs::file_size(files[i]);
    if (size > 8 * kMiB) continue;
    WriteRandom(files[i], size, round + i);
    Age(files[i], std::chrono::seconds(60));
    changed += size;
    ++count;
  }
  std::cout << "patch files=" << count << " bytes=" << changed << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() >= 2 && args[0] == "prepare") {
      return Prepare(args[1], args.size() > 2 ? std::stoull(args[2]) : 2048);
    }
    if (args.size() == 2 && args[0] == "publish") return Publish(args[1]);
    if (args.size() == 3 && args[0] == "patch") return Patch(args[1], std::stod(args[2]));
  } catch (const std::exception& failure) {
    std::cerr << "publish_bench: " << failure.what() << "\n";
    return 1;
  }
  std::cerr << "usage: publish_bench prepare DIR [MB] | publish DIR | patch DIR PERCENT\n";
  return 2;
}
