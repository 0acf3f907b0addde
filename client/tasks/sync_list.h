// Retrieval of the server's sync list.
#pragma once

#include <string>

namespace ferrow::client {

// The "downlist" command: fetches the sync list and adds a waiting task for every listed
// game not yet in the task list. Handles its own failures.
//
// With the channel key (ChannelKeyed) the server vouches for every file a sync acts on: the
// keyed "downlist|<hex>" gives the SHA-256 of the sync list it is about to serve
// (`list_hash`), and the list's section [HASHES] gives, per game id,
// "<SHA-256 of id.torrent>,<SHA-256 of id.idx>" (64 hexadecimal digits each, any case). A
// list whose bytes hash otherwise, or a keyed "downlist" without its hash, is refused with a
// "DownList" record: no task added, nothing created or deleted. Without the key both are
// ignored.
void DownList(const std::string& list_hash = {});

// True when a file fetched for game `id` may be acted on: always without the channel key;
// with it, when its SHA-256 is the one the last sync list taken gives for the game's torrent
// (`index` false) or index (`index` true). Otherwise false with the reason.
bool VouchedFile(std::int32_t id, bool index, const std::string& file, std::string& reason);

// True when the sync list fetched last ("\SyncTemp\SyncList.ini") names the game folder
// (a canonical text, see CheckGameFolder), in any letter case.
bool IsListedGameFolder(const std::string& folder);

}  // namespace ferrow::client
