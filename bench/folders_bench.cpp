// Figures of the fast check and the clean-up on a synthetic game, for bench/folders_bench.sh.
//
//   folders_bench prepare DIR [FILES]
//                                lays out DIR/Games/Game (FILES files, 50,000 unless given,
//                                in 2,500 folders, mostly small, three large sparse files),
//                                its package index (DIR/SyncTemp/1.idx and
//                                Game/LumoraPkg.idx) and the figures
//   folders_bench fastscan DIR   one FastSCan of the unchanged folder
//   folders_bench fastscan-before DIR
//                                the same with the folder's own index of the version before
//                                (one small file's tag differs), so that both indexes are
//                                read and compared
//   folders_bench readdate3 DIR  adds 1% extra files, then one ReadDate3 (the extras of the
//                                last run are gone then, so runs can repeat)
// Each run prints "<mode> seconds=<wall time of the operation> peak_kib=<peak RSS>
// base_kib=<RSS before it>".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "client/folders/file_helpers.h"
#include "client/folders/read_date3.h"
#include "client/p2p/fast_scan.h"
#include "common/app_helpers.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "protocol/package_builder.h"

namespace {

using namespace ferrow;

constexpr int kTopFolders = 50;
constexpr int kSubFolders = 49;  // 50 + 50 * 49 = 2,500 folders
constexpr int kDefaultFiles = 50000;
constexpr std::uint32_t kPieceSize = 1048576;
constexpr std::int32_t kId = 1;

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string FolderOf(int n) {
  // Folder n of 2,500: the top folders first, then their subfolders.
  const int top = n % kTopFolders;
  const int sub = n / kTopFolders;
  std::string path = "Dir" + std::to_string(top);
  if (sub > 0) path += "\\Sub" + std::to_string(sub - 1);
  return path;
}

void Write(const std::string& native, std::uint32_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (std::uint32_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((seed * 31 + k * 7) >> 3);
  std::ofstream(native, std::ios::binary).write(bytes.data(), size);
}

int Prepare(const std::string& dir, int files) {
  const std::string game = dir + "/Games/Game";
  CreateFolderTree(platform::ProgramPath(game));
  CreateFolderTree(platform::ProgramPath(dir + "/SyncTemp"));
  for (int n = 0; n < kTopFolders * (kSubFolders + 1); ++n) {
    CreateFolderTree(platform::ProgramPath(game) + "\\" + FolderOf(n));
  }
  std::uint32_t state = 12345;
  for (int i = 0; i < files; ++i) {
    state = state * 1103515245 + 12345;
    // Mostly small: 0 to 8 KiB, one in fifty up to 256 KiB.
    const std::uint32_t size = (i % 50 == 0) ? (state >> 8) % 262144 : (state >> 8) % 8192;
    const std::string folder = FolderOf(i % (kTopFolders * (kSubFolders + 1)));
    Write(platform::NativePath(platform::ProgramPath(game) + "\\" + folder + "\\f" +
                               std::to_string(i) + ".dat"),
          size, state);
  }
  for (int b = 0; b < 3; ++b) {  // large sparse files
    platform::SetFileLengthTo(platform::ProgramPath(game) + "\\Dir" + std::to_string(b) + "\\big" +
                                  std::to_string(b) + ".pak",
                              (512ull + 64 * b) << 20);
  }
  const protocol::Package package = protocol::ReadPackage(game, kPieceSize);
  protocol::WriteIndexFile(package, dir + "/SyncTemp/" + std::to_string(kId) + ".idx");
  protocol::WriteIndexFile(package, game + "/LumoraPkg.idx");
  // The folder's index of the version before, which differed in one small file's tag.
  protocol::Package before = package;
  for (protocol::PackageFile& file : before.files) {
    if (file.blocks.empty() && file.size > 0) {
      file.tag = std::string(file.tag.size(), '0');
      break;
    }
  }
  protocol::WriteIndexFile(before, dir + "/before.idx");
  std::ofstream(dir + "/figures") << package.files.size() << " " << package.PieceCount() << " "
                                  << package.piece_size << " "
                                  << protocol::IndexText(package).size() << "\n";
  std::cout << "prepared " << package.files.size() << " files, " << package.PieceCount()
            << " pieces, unpacked index " << protocol::IndexText(package).size() << " bytes\n";
  return 0;
}

template <typename Operation>
void Measure(const char* mode, Operation operation) {
  const long base = PeakKib();
  const auto start = std::chrono::steady_clock::now();
  operation();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::cout << mode << " seconds=" << seconds.count() << " peak_kib=" << PeakKib()
            << " base_kib=" << base << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: folders_bench prepare|fastscan|fastscan-before|readdate3 DIR [FILES]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  if (mode == "prepare") return Prepare(dir, argc == 4 ? std::stoi(argv[3]) : kDefaultFiles);
  SetAppPathForTesting(platform::ProgramPath(dir));
  const std::string game = platform::ProgramPath(dir + "/Games/Game");
  // The torrent's figures as the package gives them (no engine here).
  client::TorrentFigures figures;
  std::ifstream(dir + "/figures") >> figures.file_count >> figures.piece_count >>
      figures.piece_size;
  const auto read_figures = [&](const std::string&) { return std::optional(figures); };
  if (mode == "fastscan" || mode == "fastscan-before") {
    const bool before = mode == "fastscan-before";
    if (before)
      client::CopyOneFile(platform::ProgramPath(dir + "/before.idx"), game + "\\LumoraPkg.idx");
    std::vector<std::uint8_t> map;
    std::int32_t result = 0;
    Measure(mode.c_str(), [&] {
      result = client::FastSCan(platform::ProgramPath(dir + "/SyncTemp/1.torrent"), map, game, kId,
                                read_figures);
    });
    if (before)
      client::CopyOneFile(platform::ProgramPath(dir + "/SyncTemp/1.idx"), game + "\\LumoraPkg.idx");
    std::size_t fetched = 0;
    for (const std::uint8_t byte : map) fetched += byte == 0;
    std::cout << mode << " result=" << result << " pieces=" << map.size() << " fetched=" << fetched
              << "\n";
    // The file whose tag differs is fetched: the pieces it touches and the one after them.
    const bool expected = before ? fetched >= 1 && fetched <= 3 : fetched == 0;
    return result == 1 && expected ? 0 : 1;
  }
  if (mode == "readdate3") {
    for (int i = 0; i < figures.file_count / 100; ++i) {
      Write(platform::NativePath(game + "\\" + FolderOf(i * 7 % 2500) + "\\extra" +
                                 std::to_string(i) + ".tmp"),
            100, static_cast<std::uint32_t>(i));
    }
    Measure("readdate3", [&] { client::ReadDate3(kId, game, read_figures); });
    const bool gone = !platform::PathExists(game + "\\" + FolderOf(0) + "\\extra0.tmp");
    const bool kept = platform::PathExists(game + "\\" + FolderOf(0) + "\\f0.dat");
    // As the completion does after the clean-up: the index copy goes back into the folder.
    client::CopyOneFile(platform::ProgramPath(dir + "/SyncTemp/1.idx"), game + "\\LumoraPkg.idx");
    std::cout << "readdate3 extras_gone=" << gone << " files_kept=" << kept << "\n";
    return gone && kept ? 0 : 1;
  }
  return 2;
}
