// How a downloader is put into the session: the creation mode chosen from the client's
// arguments, and the libtorrent add parameters that carry it out.
#pragma once

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumora {

enum class CreateMode {
  kNewFolder,  // nothing on disk: download everything at once
  kFull,       // hash-check every existing file, then fetch what is missing or wrong
  kBlock,      // fetch the listed pieces, trust the others
  kCheckOnly,  // trust the folder, fetch only pieces of files whose size is wrong
};

// The mode the client's flag arguments select (a5 -1: full; a6 -1: check-only; a15 -1:
// block; otherwise new-folder).
CreateMode ModeFromFlags(std::int32_t a5, std::int32_t a6, std::int32_t a15);

// The files of a torrent that exist on disk, in torrent order: every file but the pad files.
std::vector<libtorrent::file_index_t> RealFiles(const libtorrent::file_storage& files);

// True when `root_name` may be the root folder's name: empty (the torrent's own top folder)
// or one folder name that stays below the save path (no separator, drive, stream, "..").
bool IsAcceptableRootName(const std::string& root_name);

// A file's path below the save path once the torrent's top folder is replaced by
// `root_name` ("/" separators). A single-file torrent gets its file inside `root_name`.
std::string PathUnderRoot(const libtorrent::file_storage& files, libtorrent::file_index_t file,
                          const std::string& root_name);

// A copy of `torrent` without its trackers and web seeds (URL and HTTP seeds). The engine's
// peers are the café server and the café's PCs only: a torrent must not lead a PC to any
// other host, whatever mode it is added in and whether or not its trackers are later removed.
std::shared_ptr<libtorrent::torrent_info> WithoutOutsideSources(
    const libtorrent::torrent_info& torrent);

struct SetupRequest {
  std::shared_ptr<libtorrent::torrent_info> torrent;
  std::string save_path;  // native folder that holds the root folder; may be empty
  std::string root_name;
  CreateMode mode = CreateMode::kNewFolder;
  std::vector<std::int32_t> pieces;  // block mode: the pieces to fetch
};

// Where file `file` of the request's torrent lies on disk.
std::filesystem::path FileOnDisk(const SetupRequest& request, libtorrent::file_index_t file);

struct SetupResult {
  libtorrent::add_torrent_params params;
  // Pieces that will be fetched in the trusting modes (listed pieces plus the pieces of
  // files whose size on disk is wrong); empty for the other modes.
  std::int32_t pieces_to_fetch = 0;
};

// Builds the add parameters for the request. Prepares the folder the way the mode needs:
// in the full and trusting modes a file longer than the torrent says is cut to its size
// (its pieces are then fetched or re-hashed), and in the trusting modes a missing file is
// created empty so that libtorrent accepts the trusted pieces of the other files instead of
// hashing the whole folder. A folder that cannot be prepared is left as it is: the file
// errors then show up when libtorrent writes. Throws std::invalid_argument for a piece
// index outside the torrent.
SetupResult BuildAddParams(const SetupRequest& request);

}  // namespace lumora
