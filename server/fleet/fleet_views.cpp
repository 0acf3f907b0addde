// What the file server hands each PC: the list fixed at its last "downlist" and, per game,
// the torrent and index of the version it is pinned to (else the one its list offers).
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "platform/content_hash.h"
#include "protocol/sync_list_writer.h"
#include "server/fleet/fleet_state.h"
#include "server/fleet/time_parts.h"

namespace ferrow::server {

namespace {

// The date is in UTC as "YYYY-MM-DD"; its ten characters and the terminator fit the 16-byte
// buffer.
std::string DateText(std::int64_t time) {
  const std::tm utc = TimeParts(time, false);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

std::string SizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Rounds up to whole MiB: 0 bytes gives "0", 1 byte "1", and 1,048,577 bytes "2".
  return std::to_string((bytes + kMiB - 1) / kMiB);  // in MB, as the PCs show it
}

std::string FileSha256(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  platform::Sha256 hash;
  std::vector<char> buffer(1 << 16);
  // Reads 64 KiB at a time. The last, short read sets eof and fail, yet gcount still counts its
  // bytes, so they are hashed before the loop stops.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // A stop anywhere but at end of file is a read error.
  if (!in.eof()) throw std::runtime_error("cannot read " + file.string());
  return hash.FinishHex();
}

}  // namespace

const std::pair<std::string, std::string>& Fleet::Impl::FileHashes(const VersionInfo& version) {
  // If hashing throws, nothing is cached, so the next call reads the files again.
  auto found = file_hashes.find(version.id);
  if (found == file_hashes.end()) {
    // A version's files never change: hashed once.
    found = file_hashes
                .emplace(version.id,
                         std::make_pair(FileSha256(version.torrent), FileSha256(version.index)))
                .first;
  }
  return found->second;
}

const std::string& Fleet::Impl::FixList(Pc& pc) {
  const PcProfile& profile = Profile();
  // Transfer settings come from the settings and the profile in force. A game from Listable(pc)
  // whose game or version is no longer found is left out of the list and of the cells.
  protocol::SyncList list;
  list.drive_set = settings.drive_set;
  list.max_speed = profile.max_speed;
  list.max_task = profile.max_task;
  list.port = settings.peer_port;
  list.delete_first = settings.delete_first;
  std::vector<std::pair<int, int>> offered;
  for (const auto& [game_id, number] : Listable(pc)) {
    const auto game = versions.Game(game_id);
    const auto version = versions.VersionByNumber(game_id, number);
    if (!game || !version) continue;
    protocol::SyncListEntry entry;
    entry.id = game_id;
    entry.name = game->name;
    entry.category = game->category;
    entry.date = DateText(version->published_at);
    entry.size = SizeText(version->size);
    entry.path = game->path;
    if (!settings.channel_key.empty()) {
      const auto& [torrent, index] = FileHashes(*version);
      entry.torrent_sha256 = torrent;
      entry.index_sha256 = index;
    }
    list.entries.push_back(std::move(entry));
    offered.emplace_back(game_id, number);
  }
  const std::string bytes = protocol::WriteSyncList(list);

  // Cells and list change on a copy inside the transaction and reach pc only after Commit, so a
  // throw leaves the in-memory PC as it was.
  Pc fixed = pc;
  Transaction transaction(db);
  for (const auto& [game, number] : offered) {
    Cell& cell = fixed.games[game];
    // Example: a cell that failed twice on version 5 and is offered 5 again logs "retry 2 of
    // version 5" and keeps failures at 2. Offering 6 instead resets failures to 0. Either way it
    // is queued unless in flight.
    if (cell.phase == "failed") {
      AddEvent("retry", pc.address, game,
               "retry " + std::to_string(cell.failures) + " of version " + std::to_string(number));
    }
    if (cell.offered != number) cell.failures = 0;
    cell.offered = number;
    cell.retry_at = 0;
    if (!InFlight(cell.phase)) cell.phase = "queued";
    SaveCell(fixed, game, cell);
  }
  fixed.list = bytes;
  SavePcRow(fixed);
  transaction.Commit();
  pc = std::move(fixed);
  pc.last_downlist = Now();
  // Makes the next SyncSeeds compare seeding at once instead of waiting out kSeedCheckInterval.
  seeds_dirty = true;
  return *pc.list;
}

std::optional<VersionInfo> Fleet::Impl::ServedVersion(const Pc& pc, int game) const {
  const auto found = pc.games.find(game);
  if (found == pc.games.end()) return std::nullopt;
  const Cell& cell = found->second;
  // While a task runs, the pair it was given; otherwise the version the list offers (its
  // "gettorrent" may have been lost on the way).
  int number = cell.offered ? cell.offered : cell.pinned;
  if (InFlight(cell.phase) && cell.pinned) number = cell.pinned;
  if (number == 0) return std::nullopt;
  return versions.VersionByNumber(game, number);
}

std::optional<std::string> Fleet::SyncList(std::uint32_t address) {
  Impl& f = *impl_;
  if (address == 0) return std::nullopt;
  Pc& pc = f.Known(address);
  // A PC that already has a list gets the bytes of its last downlist again.
  if (pc.list) return pc.list;
  // Asked for before any "downlist" (a PC that just started): its list is fixed now.
  try {
    return f.FixList(pc);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> Fleet::File(std::uint32_t address, int game, ServedKind kind) {
  Impl& f = *impl_;
  const auto pc = f.pcs.find(address);
  // Unlike SyncList, this adds no PC for an unknown address.
  if (pc == f.pcs.end()) return std::nullopt;
  const auto version = f.ServedVersion(pc->second, game);
  if (!version) return std::nullopt;
  return kind == ServedKind::kTorrent ? version->torrent : version->index;
}

void Fleet::ListServed(std::uint32_t address) {
  Impl& f = *impl_;
  const auto pc = f.pcs.find(address);
  if (pc == f.pcs.end()) return;
  // StartPhases ends the start phase kServedToStart seconds after served_at unless a task starts
  // first.
  pc->second.synced = true;
  pc->second.served = true;
  pc->second.served_at = f.Now();
}

}  // namespace ferrow::server
