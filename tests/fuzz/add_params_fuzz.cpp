// The engine's add parameters from any torrent and root name: when the root name is taken,
// every file of the torrent lands below the save path (and below the root folder when one
// is named), by its path as libtorrent will write it and as the engine looks at it on disk.
// The save path is an empty scratch folder, so the modes that look at the disk change
// nothing. Input: the root name, then the torrent's bytes (parts, see fuzz_support.h).
#include <libtorrent/torrent_info.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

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
    lumora::SetupRequest request;
    request.torrent = torrent;
    request.save_path = save_path;
    request.root_name = root_name;
    request.mode = mode;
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
  return 0;
}
