// Pieces a downloader is about to fetch whose bytes on disk are right after all.
//
// The fast check marks pieces by whole files and whole blocks, so a piece it lists often
// holds no changed byte: it only shares bytes with a changed block or file. Before such a
// piece is asked of the server, the verifier reads it from disk and compares it with the
// torrent's hash; a piece that matches is handed to libtorrent, which checks it once more
// and counts it as had. The server then sends only pieces that really differ.
#pragma once

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "engine/downloader_setup.h"

namespace lumora {

// The bytes of `piece` as the files of the request hold them on disk, or nothing when a
// file of the piece is missing or too short to hold its part.
std::optional<std::vector<char>> ReadPiece(const SetupRequest& request,
                                           libtorrent::piece_index_t piece);

// True when `bytes` are the piece the torrent describes.
bool PieceMatches(const libtorrent::torrent_info& torrent, libtorrent::piece_index_t piece,
                  const std::vector<char>& bytes);

// Verifies `candidates` of the downloader `handle` on a thread of its own, once libtorrent
// has read the downloader's starting state. Destroying the verifier stops it and waits for
// its thread (at most the time of reading one piece).
class PieceVerifier {
 public:
  PieceVerifier(SetupRequest request, std::vector<libtorrent::piece_index_t> candidates,
                libtorrent::torrent_handle handle);
  ~PieceVerifier();
  PieceVerifier(const PieceVerifier&) = delete;
  PieceVerifier& operator=(const PieceVerifier&) = delete;

  // True once every candidate has been read and every matching one taken up by libtorrent.
  bool Done() const { return done_; }

 private:
  void Run();
  bool WaitUntilReady();
  bool WaitUntilHad(libtorrent::piece_index_t piece);

  SetupRequest request_;
  std::vector<libtorrent::piece_index_t> candidates_;
  libtorrent::torrent_handle handle_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace lumora
