/*
 * Validates a SyncList and renders its [SYSTEM], [LIST] and optional [HASHES] sections, returning
 * the text as Utf16LeFileBytes encodes it. Any invalid field throws SyncListError before any
 * output is returned.
 */
#include "protocol/sync_list_writer.h"

#include <set>

#include "common/text_file.h"
#include "platform/text.h"
#include "protocol/sha256_hex.h"

namespace ferrow::protocol {

namespace {

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void CheckField(const std::string& field, const char* what) {
  if (!platform::IsUtf8(field))
    throw SyncListError(std::string("a ") + what + " that is not UTF-8");
  // The explicit length 4 keeps the NUL in the character set; the one-argument constructor would
  // stop before it.
  if (field.find_first_of(std::string("|\r\n\0", 4)) != std::string::npos) {
    throw SyncListError(std::string("a ") + what + " with \"|\", a line end or NUL: " + field);
  }
}

}  // namespace

std::string WriteSyncList(const SyncList& list) {
  // Emptiness is tested first because back() is read.
  if (list.drive_set.empty() || !IsLetter(list.drive_set.back())) {
    throw SyncListError("a DRIVESET whose last character is no drive letter");
  }
  CheckField(list.drive_set, "DRIVESET");
  if (list.port < 1 || list.port > kMaxPeerPort) {
    throw SyncListError("a PORT out of 1 to 32767: " + std::to_string(list.port));
  }
  if (list.max_speed < 0 || list.max_task < 0)
    throw SyncListError("a negative MAXSPEED or MAXTASK");

  std::string text = "[SYSTEM]\r\n";
  text += "DRIVESET=" + list.drive_set + "\r\n";
  text += "MAXSPEED=" + std::to_string(list.max_speed) + "\r\n";
  text += "MAXTASK=" + std::to_string(list.max_task) + "\r\n";
  text += "PORT=" + std::to_string(list.port) + "\r\n";
  text += std::string("DELFIRST=") + (list.delete_first ? "true" : "false") + "\r\n";

  std::set<int> ids;
  // Holds whether the previous entry had hashes: either every entry has both hashes or none has.
  bool hashed = false;
  std::string hashes;
  text += "[LIST]\r\n";
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const SyncListEntry& entry = list.entries[i];
    // insert's second member is false for an id already seen, which catches duplicates.
    if (entry.id <= 0 || !ids.insert(entry.id).second) {
      throw SyncListError("a game id not above 0 or listed twice: " + std::to_string(entry.id));
    }
    CheckField(entry.name, "name");
    CheckField(entry.category, "category");
    CheckField(entry.date, "date");
    CheckField(entry.size, "size");
    CheckField(entry.path, "path");
    // The path must begin with a drive letter, a colon and a backslash, as in "C:\".
    if (entry.path.size() < 3 || !IsLetter(entry.path[0]) || entry.path.compare(1, 2, ":\\") != 0) {
      throw SyncListError("a path that does not start with a drive: " + entry.path);
    }
    const bool has_hashes = !entry.torrent_sha256.empty() || !entry.index_sha256.empty();
    if (i > 0 && has_hashes != hashed) throw SyncListError("hashes for some games only");
    hashed = has_hashes;
    if (has_hashes) {
      if (!IsSha256Hex(entry.torrent_sha256) || !IsSha256Hex(entry.index_sha256)) {
        throw SyncListError("a hash that is not 64 hexadecimal digits");
      }
      // Hash lines are gathered apart and appended after the whole [LIST] section.
      hashes +=
          std::to_string(entry.id) + "=" + entry.torrent_sha256 + "," + entry.index_sha256 + "\r\n";
    }
    text += std::to_string(entry.id) + "=" + entry.name + "|" + entry.category + "|" + entry.date +
            "|" + entry.size + "|" + entry.path + "\r\n";
  }
  // An empty entry list leaves `hashed` false, so no [HASHES] section is written.
  if (hashed) text += "[HASHES]\r\n" + hashes;

  return Utf16LeFileBytes(text);
}

}  // namespace ferrow::protocol
