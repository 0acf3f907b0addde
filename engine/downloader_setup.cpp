#include "engine/downloader_setup.h"

#include <libtorrent/torrent_flags.hpp>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/windows_path.h"
#include "engine/disk_file.h"
#include "engine/game_files.h"

namespace lumora {
namespace lt = libtorrent;
namespace fs = std::filesystem;

CreateMode ModeFromFlags(std::int32_t a5, std::int32_t a6, std::int32_t a15) {
  if (a5 == -1) return CreateMode::kFull;
  if (a6 == -1) return CreateMode::kCheckOnly;
  if (a15 == -1) return CreateMode::kBlock;
  return CreateMode::kNewFolder;
}

std::vector<lt::file_index_t> RealFiles(const lt::file_storage& files) {
  std::vector<lt::file_index_t> real;
  for (const lt::file_index_t i : files.file_range()) {
    if (!files.pad_file_at(i)) real.push_back(i);
  }
  return real;
}

namespace {

// libtorrent writes paths with the system's separator ("\\" on Windows).
constexpr char kNativeSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

std::string WithSeparator(std::string path, char from, char to) {
  if (from != to) std::replace(path.begin(), path.end(), from, to);
  return path;
}

}  // namespace

bool IsAcceptableRootName(const std::string& root_name) {
  return root_name.empty() || (root_name.find_first_of("\\/") == std::string::npos &&
                               ferrow::IsSafeRelativePath(root_name));
}

std::string PathUnderRoot(const lt::file_storage& files, lt::file_index_t file,
                          const std::string& root_name) {
  std::string path = WithSeparator(files.file_path(file), kNativeSeparator, '/');
  const std::string top = files.name() + "/";
  // Multi-file torrents keep every file below their top folder; a single file has none.
  if (path.compare(0, top.size(), top) == 0) path.erase(0, top.size());
  return root_name.empty() ? path : root_name + "/" + path;
}

namespace {

// Paths are UTF-8 (as libtorrent takes them), whatever the system's narrow code page.
fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

fs::path OnDisk(const SetupRequest& request, const std::string& relative) {
  const fs::path base = request.save_path.empty() ? fs::path(".") : Utf8Path(request.save_path);
  return base / Utf8Path(relative);
}

// Cuts a file that is longer than the torrent says; creates a missing one empty when asked.
// Returns true when the file on disk has exactly the torrent's size afterwards and had it
// before, that is when its bytes may be trusted. Every open goes below the held save path
// without links (engine/game_files.h).
bool PrepareFile(const ferrow::platform::OpenedEntry& folder, const std::string& relative,
                 std::int64_t size, bool create_missing) {
  lt::error_code ec;
  const ferrow::platform::OpenedEntry file = OpenGameFile(folder, relative, false, ec);
  if (!file.valid()) {
    if (ec != boost::system::errc::no_such_file_or_directory) return false;
    if (create_missing) OpenGameFile(folder, relative, true, ec);
    return size == 0;
  }
  const std::int64_t on_disk = FileLength(file, ec);
  if (on_disk == size) return true;
  if (on_disk > size) {
    const ferrow::platform::OpenedEntry writable = OpenGameFile(folder, relative, true, ec);
    if (writable.valid()) SetFileLength(writable, size, ec);
  }
  return false;
}

}  // namespace

std::shared_ptr<lt::torrent_info> WithoutOutsideSources(const lt::torrent_info& torrent) {
  auto copy = std::make_shared<lt::torrent_info>(torrent);
  copy->clear_trackers();
  copy->set_web_seeds({});
  return copy;
}

fs::path FileOnDisk(const SetupRequest& request, lt::file_index_t file) {
  return OnDisk(request, PathUnderRoot(request.torrent->files(), file, request.root_name));
}

SetupResult BuildAddParams(const SetupRequest& request) {
  const lt::file_storage& files = request.torrent->files();
  const int piece_count = files.num_pieces();
  for (const std::int32_t piece : request.pieces) {
    if (piece < 0 || piece >= piece_count) {
      throw std::invalid_argument("piece " + std::to_string(piece) + " is outside the torrent");
    }
  }

  SetupResult result;
  lt::add_torrent_params& params = result.params;
  params.ti = WithoutOutsideSources(*request.torrent);
  params.save_path = request.save_path.empty() ? "." : request.save_path;
  // Downloaders run until the client releases them; the session's queue never pauses them.
  params.flags &= ~lt::torrent_flags::auto_managed;
  params.flags &= ~lt::torrent_flags::paused;
  // Modes other than new-folder check their files and then wait for Resume.
  if (request.mode != CreateMode::kNewFolder) params.flags |= lt::torrent_flags::stop_when_ready;

  const bool trusting =
      request.mode == CreateMode::kBlock || request.mode == CreateMode::kCheckOnly;
  if (trusting) params.have_pieces.resize(piece_count, true);

  // A save path that cannot be made or opened is left alone: the file errors show up when
  // the download writes.
  lt::error_code pinned;
  const ferrow::platform::OpenedEntry folder = PinSaveFolder(request.save_path, pinned);
  for (const lt::file_index_t file : RealFiles(files)) {
    const std::string relative = PathUnderRoot(files, file, request.root_name);
    const std::string native = WithSeparator(relative, '/', kNativeSeparator);
    if (native != files.file_path(file)) params.renamed_files[file] = native;
    // The package holds no links: one standing where it has a folder or a file is not the
    // game's, and is removed itself.
    if (folder.valid()) ferrow::platform::RemoveLinksBeneath(folder, relative);
    if (request.mode == CreateMode::kNewFolder) continue;

    const bool size_right =
        folder.valid() && PrepareFile(folder, relative, files.file_size(file), trusting);
    if (!trusting || size_right || files.file_size(file) == 0) continue;
    // The bytes of a file with the wrong size are not trusted: fetch all its pieces.
    const lt::piece_index_t first = files.map_file(file, 0, 0).piece;
    const lt::piece_index_t last = files.map_file(file, files.file_size(file) - 1, 0).piece;
    for (lt::piece_index_t p = first; p <= last; ++p) params.have_pieces.clear_bit(p);
  }

  if (trusting) {
    for (const std::int32_t piece : request.pieces) {
      params.have_pieces.clear_bit(lt::piece_index_t{piece});
    }
    for (const lt::piece_index_t p : files.piece_range()) {
      if (!params.have_pieces.get_bit(p)) ++result.pieces_to_fetch;
    }
  }
  return result;
}

}  // namespace lumora
