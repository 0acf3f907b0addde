// Writes the sync list a PC fetches as "/SyncList.ini":
//
//   [SYSTEM]  DRIVESET, MAXSPEED, MAXTASK, PORT, DELFIRST
//   [LIST]    id=Name|Category|Date|Size|Path, in the order the PC syncs them
//   [HASHES]  id=<SHA-256 of id.torrent>,<SHA-256 of id.idx> (the keyed channel only)
//
// The bytes are UTF-16LE with a byte-order mark, CR LF line ends: every PC reads that
// character for character, whatever its code page.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrow::protocol {

// A list the PCs would misread: the text says why.
class SyncListError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The client reads PORT as a 16-bit signed number: above this no task is created at all.
inline constexpr int kMaxPeerPort = 32767;

struct SyncListEntry {
  int id = 0;  // above 0
  std::string name;
  std::string category;
  std::string date;
  std::string size;
  std::string path;  // the game folder, its drive letter first ("D:\Games\Name")
  // The keyed channel: SHA-256 of the torrent and of the index the PC will be served, as
  // 64 hexadecimal digits; both empty without the key.
  std::string torrent_sha256;
  std::string index_sha256;
};

struct SyncList {
  std::string drive_set;  // its last character is the drive letter of every game folder
  int max_speed = 0;      // units of 128 KB/s; 0: no cap
  int max_task = 1;
  int port = 0;  // the server's peer port, 1 to kMaxPeerPort
  bool delete_first = false;
  std::vector<SyncListEntry> entries;
};

// The file's bytes. Raises SyncListError for a field the PC would misread: "|", CR, LF or
// NUL in a field, an id not above 0 or listed twice, a PORT out of range, a DRIVESET whose
// last character is no letter, a path that does not start with a drive letter and ":\",
// text that is not well-formed UTF-8, or hashes given for some entries and not others.
std::string WriteSyncList(const SyncList& list);

}  // namespace ferrow::protocol
