// What the file server hands each PC. A PC is told apart by its source address; the answers
// come from the fleet's state (its list, and the version of each game it is pinned to).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ferrow::server {

enum class ServedKind { kTorrent, kIndex };

class Views {
 public:
  virtual ~Views() = default;
  // The bytes of "/SyncList.ini" for the PC at `pc` (IPv4, host byte order); none: 404.
  virtual std::optional<std::string> SyncList(std::uint32_t pc) = 0;
  // The file of "/<game>.torrent" or "/<game>.idx" for that PC: of the version it is pinned
  // to. None: 404.
  virtual std::optional<std::filesystem::path> File(std::uint32_t pc, int game,
                                                    ServedKind kind) = 0;
  // The response to a PC's list request has been sent whole (its fetch burst is over).
  virtual void ListServed(std::uint32_t /*pc*/) {}
};

}  // namespace ferrow::server
