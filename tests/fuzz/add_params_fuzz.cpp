// The engine's add parameters from any torrent and root name: when the root name is taken,
// every file of the torrent lands below the save path (and below the root folder when one
// is named), by its path as libtorrent will write it and as the engine looks at it on disk.
// The save path is an empty scratch folder, so the new-folder and full modes change
// nothing there. Then the trusting modes (block with a few listed pieces, check-only) over
// a folder that holds some files at their size, some longer and lacks the others: their
// piece map keeps exactly the pieces that are not listed and hold no byte of a file whose
// size on disk was wrong (a piece shared by two files whose places on disk are the same may
// go either way), and counts the others as the pieces to fetch.
// Input: the root name, then the torrent's bytes (parts, see fuzz_support.h).
#include <libtorrent/torrent_info.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/downloader_setup.h"
#include "tests/fuzz/fuzz_support.h"

namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

// True when `relative` is a relative path of plain names, below `root` when one is given.
bool StaysBelow(const fs::path& relative, const std::string& root) {
  if (relative.empty() || relative.has_root_path()) return false;
  for (const fs::path& part : relative) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return root.empty() || *relative.begin() == fs::path(root);
}

// Lays out the save path for the trusting modes: by its position, a file is there at its
// size, one byte longer, or missing.
void LayOut(const lumora::SetupRequest& request, std::size_t seed) {
  const lt::file_storage& files = request.torrent->files();
  std::size_t k = seed;
  for (const lt::file_index_t file : lumora::RealFiles(files)) {
    const fs::path path = lumora::FileOnDisk(request, file);
    const auto size = static_cast<std::uintmax_t>(files.file_size(file));
    if (++k % 3 == 0) continue;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec || fs::exists(fs::symlink_status(path, ec))) continue;
    std::ofstream(path, std::ios::binary);
    fs::resize_file(path, k % 3 == 1 ? size : size + 1, ec);
  }
}

enum class Expect : std::uint8_t { kHave, kFetch, kEither };

// What the piece map of a trusting mode must hold, by bytes: a piece with a byte of a file
// whose size on disk is wrong now is fetched, as is every listed piece.
std::vector<Expect> ExpectedHave(const lumora::SetupRequest& request) {
  const lt::file_storage& files = request.torrent->files();
  std::vector<Expect> expected(static_cast<std::size_t>(files.num_pieces()), Expect::kHave);
  std::map<fs::path, int> places;
  for (const lt::file_index_t file : lumora::RealFiles(files)) {
    ++places[lumora::FileOnDisk(request, file).lexically_normal()];
  }
  const auto piece = static_cast<std::int64_t>(files.piece_length());
  for (const lt::file_index_t file : lumora::RealFiles(files)) {
    const std::int64_t size = files.file_size(file);
    if (size == 0) continue;
    const fs::path path = lumora::FileOnDisk(request, file);
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    const bool right = fs::is_regular_file(status) &&
                       fs::file_size(path, ec) == static_cast<std::uintmax_t>(size) && !ec;
    const bool shared = places[path.lexically_normal()] > 1;
    if (right && !shared) continue;
    const std::int64_t offset = files.file_offset(file);
    for (std::int64_t p = offset / piece; p <= (offset + size - 1) / piece; ++p) {
      Expect& verdict = expected.at(static_cast<std::size_t>(p));
      if (!shared) {
        verdict = Expect::kFetch;
      } else if (verdict == Expect::kHave) {
        verdict = Expect::kEither;
      }
    }
  }
  for (const std::int32_t p : request.pieces)
    expected.at(static_cast<std::size_t>(p)) = Expect::kFetch;
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string save_path = [] {
    const std::string path = ferrow::fuzz::ScratchFolder() + "/save";
    fs::create_directories(path);
    return path;
  }();
  const auto parts = ferrow::fuzz::Parts(data, size, 2);
  const std::string& root_name = parts[0];
  if (!lumora::IsAcceptableRootName(root_name)) return 0;

  lt::error_code ec;
  const auto torrent = std::make_shared<lt::torrent_info>(
      lt::span<const char>(parts[1].data(), static_cast<std::ptrdiff_t>(parts[1].size())), ec,
      lt::from_span);
  if (ec || !torrent->is_valid()) return 0;

  for (const lumora::CreateMode mode :
       {lumora::CreateMode::kNewFolder, lumora::CreateMode::kFull}) {
    lumora::SetupRequest request{
        .torrent = torrent, .save_path = save_path, .root_name = root_name, .mode = mode};
    const lumora::SetupResult result = lumora::BuildAddParams(request);
    const lt::file_storage& files = torrent->files();
    for (const lt::file_index_t file : lumora::RealFiles(files)) {
      const auto renamed = result.params.renamed_files.find(file);
      const fs::path written =
          renamed == result.params.renamed_files.end() ? files.file_path(file) : renamed->second;
      FUZZ_EXPECT(StaysBelow(written, root_name),
                  "a file is written outside the save path: " + written.string());
      const fs::path on_disk = lumora::FileOnDisk(request, file);
      FUZZ_EXPECT(on_disk == fs::path(save_path) / written,
                  "the engine looks at another file than libtorrent writes");
      FUZZ_EXPECT(StaysBelow(fs::path(lumora::PathUnderRoot(files, file, root_name)), root_name),
                  "a file's path leaves the root folder");
    }
    FUZZ_EXPECT(fs::is_empty(save_path), "the set-up wrote into an empty save path");
  }

  const int piece_count = torrent->num_pieces();
  for (const lumora::CreateMode mode :
       {lumora::CreateMode::kBlock, lumora::CreateMode::kCheckOnly}) {
    lumora::SetupRequest request{
        .torrent = torrent, .save_path = save_path, .root_name = root_name, .mode = mode};
    if (mode == lumora::CreateMode::kBlock) {
      for (int p = static_cast<int>(root_name.size() % 5); p < piece_count; p += 5) {
        request.pieces.push_back(p);
      }
    }
    LayOut(request, root_name.size() + static_cast<std::size_t>(mode));
    const std::vector<Expect> expected = ExpectedHave(request);
    const lumora::SetupResult result = lumora::BuildAddParams(request);
    const auto& have = result.params.have_pieces;
    FUZZ_EXPECT(have.size() == piece_count, "the piece map does not hold one bit per piece");
    int fetched = 0;
    for (int p = 0; p < piece_count; ++p) {
      const bool kept = have.get_bit(lt::piece_index_t{p});
      fetched += kept ? 0 : 1;
      const Expect verdict = expected[static_cast<std::size_t>(p)];
      FUZZ_EXPECT(verdict != Expect::kFetch || !kept,
                  "piece " + std::to_string(p) + " is not whole on disk but trusted");
      FUZZ_EXPECT(verdict != Expect::kHave || kept,
                  "piece " + std::to_string(p) + " is whole on disk but fetched");
    }
    FUZZ_EXPECT(result.pieces_to_fetch == fetched, "the pieces to fetch are miscounted");
    fs::remove_all(save_path);
    fs::create_directories(save_path);
  }
  return 0;
}
