// Retrieval of the server's sync list.
#pragma once

#include <string>

namespace ferrow::client {

// The "downlist" command: fetches the sync list and adds a waiting task for every listed
// game not yet in the task list, and records the listed game folders (listed_folders.h)
// once the whole list is read. Handles its own failures.
//
// With the channel key (ChannelKeyed) the server vouches for every file a sync acts on: the
// keyed "downlist|<hex>" gives the SHA-256 of the sync list it is about to serve
// (`list_hash`), and the list's section [HASHES] gives, per game id,
// "<SHA-256 of id.torrent>,<SHA-256 of id.idx>" (64 hexadecimal digits each, any case). A
// list whose bytes hash otherwise, or a keyed "downlist" without its hash, is refused with a
// "DownList" record: no task added, nothing created or deleted, no folder recorded. Without
// the key both are ignored.
void DownList(const std::string& list_hash = {});

// True when a file fetched for game `id` may be acted on: always without the channel key;
// with it, when its SHA-256 is the one the last sync list taken gives for the game's torrent
// (`index` false) or index (`index` true). Otherwise false with the reason.
bool VouchedFile(std::int32_t id, bool index, const std::string& file, std::string& reason);

}  // namespace ferrow::client
