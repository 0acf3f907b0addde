// What a request target on the file server asks for. Only three exact forms name a file:
// "/SyncList.ini", "/<id>.torrent" and "/<id>.idx", with the names spelt as the client spells
// them (case included) and <id> a game id as the sync list carries it: a positive decimal
// number that fits the client's 32-bit ids, without sign or leading zeros. Anything else
// (other names, query strings, escapes, extra slashes) names nothing.
#pragma once

#include <optional>
#include <string_view>

namespace ferrow::server {

struct FileTarget {
  enum class Kind { kSyncList, kTorrent, kIndex };
  Kind kind = Kind::kSyncList;
  int game = 0;  // the game id of a torrent or an index; 0 for the list
};

std::optional<FileTarget> RouteFileTarget(std::string_view target);

}  // namespace ferrow::server
