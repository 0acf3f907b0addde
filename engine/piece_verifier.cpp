#include "engine/piece_verifier.h"

#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <deque>

#include "engine/disk_file.h"
#include "engine/game_files.h"

namespace lumora {
namespace lt = libtorrent;

namespace {

using namespace std::chrono_literals;

// Pieces handed to libtorrent and not yet written: bounds the memory the verifier holds.
constexpr std::size_t kPiecesInFlight = 8;
// The longest the verifier waits for libtorrent to take up one piece.
constexpr auto kPieceWait = 5s;
constexpr auto kPoll = 5ms;

// Reads a slice of one file, opened below the held save path without links.
bool ReadSlice(const ferrow::platform::OpenedEntry& folder, const std::string& relative,
               std::int64_t offset, char* out, std::int64_t size) {
  lt::error_code ec;
  const ferrow::platform::OpenedEntry file = OpenGameFile(folder, relative, false, ec);
  return file.valid() && ReadAt(file, out, size, offset, ec) == size;
}

}  // namespace

std::optional<std::vector<char>> ReadPiece(const SetupRequest& request, lt::piece_index_t piece) {
  const lt::file_storage& files = request.torrent->files();
  const int size = files.piece_size(piece);
  std::vector<char> bytes(static_cast<std::size_t>(size), '\0');
  lt::error_code ec;
  const ferrow::platform::OpenedEntry folder = PinSaveFolder(request.save_path, ec);
  if (!folder.valid()) return std::nullopt;
  std::size_t at = 0;
  for (const lt::file_slice& slice : files.map_block(piece, 0, size)) {
    // Pad files are zeros that exist only in the torrent.
    if (!files.pad_file_at(slice.file_index) &&
        !ReadSlice(folder, PathUnderRoot(files, slice.file_index, request.root_name), slice.offset,
                   bytes.data() + at, slice.size)) {
      return std::nullopt;
    }
    at += static_cast<std::size_t>(slice.size);
  }
  return bytes;
}

bool PieceMatches(const lt::torrent_info& torrent, lt::piece_index_t piece,
                  const std::vector<char>& bytes) {
  lt::hasher hash(bytes.data(), static_cast<int>(bytes.size()));
  return hash.final() == torrent.hash_for_piece(piece);
}

PieceVerifier::PieceVerifier(SetupRequest request, std::vector<lt::piece_index_t> candidates,
                             lt::torrent_handle handle)
    : request_(std::move(request)), candidates_(std::move(candidates)), handle_(handle) {
  thread_ = std::thread([this] { Run(); });
}

PieceVerifier::~PieceVerifier() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void PieceVerifier::Run() {
  // A downloader released meanwhile makes libtorrent throw; there is nothing left to do then.
  try {
    if (WaitUntilReady()) {
      std::deque<lt::piece_index_t> in_flight;
      for (const lt::piece_index_t piece : candidates_) {
        if (stop_) break;
        std::optional<std::vector<char>> bytes = ReadPiece(request_, piece);
        if (!bytes || !PieceMatches(*request_.torrent, piece, *bytes)) continue;
        handle_.add_piece(piece, std::move(*bytes));
        in_flight.push_back(piece);
        if (in_flight.size() >= kPiecesInFlight) {
          WaitUntilHad(in_flight.front());
          in_flight.pop_front();
        }
      }
      for (const lt::piece_index_t piece : in_flight) WaitUntilHad(piece);
    }
  } catch (...) {
  }
  done_ = true;
}

// libtorrent takes pieces once it has read the downloader's starting state.
bool PieceVerifier::WaitUntilReady() {
  while (!stop_) {
    const lt::torrent_status status = handle_.status({});
    if (status.state != lt::torrent_status::checking_resume_data &&
        status.state != lt::torrent_status::checking_files) {
      return true;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

bool PieceVerifier::WaitUntilHad(lt::piece_index_t piece) {
  const auto deadline = std::chrono::steady_clock::now() + kPieceWait;
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    if (handle_.have_piece(piece)) return true;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

}  // namespace lumora
