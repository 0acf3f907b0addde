// Test helpers for real transfers: game folders with known bytes, v1 torrents of them, and
// a libtorrent session that seeds a torrent to the engine over 127.0.0.1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ferrow::testing {

// Relative path ("/" separators) -> content.
using GameFiles = std::map<std::string, std::string>;

// Bytes that differ from piece to piece, the same in every run.
std::string PatternBytes(std::size_t size, std::uint32_t seed);

// Writes the files below `root_native`, creating folders.
void WriteGame(const std::string& root_native, const GameFiles& files);
// Reads every regular file below `root_native`.
GameFiles ReadGame(const std::string& root_native);

// Hosts a torrent may name besides its files: trackers (each in a tier of its own), URL
// seeds and HTTP seeds. They lie outside the info dictionary: the info hash stays the same.
struct TorrentSources {
  std::vector<std::string> trackers;
  std::vector<std::string> url_seeds;
  std::vector<std::string> http_seeds;
};

// A BitTorrent v1 torrent of the folder `root_native` with its files in sorted order; the
// torrent's name is the folder's name. Written to `torrent_native`.
void MakeTorrent(const std::string& root_native, const std::string& torrent_native, int piece_size,
                 const TorrentSources& sources = {});

// A free TCP port on 127.0.0.1 at the time of the call, below 32768.
std::uint16_t FreeLoopbackPort();

// A libtorrent session that listens on 127.0.0.1 and seeds one torrent from the folder that
// holds the torrent's root folder.
class LoopbackSeeder {
 public:
  // port 0: any free port. upload_limit in bytes per second, 0 = none.
  LoopbackSeeder(const std::string& torrent_native, const std::string& parent_native,
                 std::uint16_t port = 0, int upload_limit = 0);
  ~LoopbackSeeder();
  LoopbackSeeder(const LoopbackSeeder&) = delete;
  LoopbackSeeder& operator=(const LoopbackSeeder&) = delete;

  std::uint16_t Port() const;
  // Payload bytes sent to peers so far.
  std::int64_t Uploaded() const;
  // Connects to a peer that listens on 127.0.0.1:port (one that cannot be told where the
  // seeder is).
  void ConnectTo(std::uint16_t port);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ferrow::testing
