// The fleet's tables: PCs, rollouts, one row per PC and game, the lists as last fixed, and
// the events. Each change is committed whole, so a server killed at any moment restarts
// from a state it wrote completely.
#include <boost/asio/ip/address_v4.hpp>

#include "server/fleet/fleet_state.h"

namespace ferrow::server {

namespace {

// Text stored in rollouts.target_kind; kAll, and any value the switch does not name, falls through
// to "all".
const char* KindText(RolloutTarget::Kind kind) {
  switch (kind) {
    case RolloutTarget::Kind::kGroup:
      return "group";
    case RolloutTarget::Kind::kPcs:
      return "pcs";
    case RolloutTarget::Kind::kAll:
      break;
  }
  return "all";
}

// Any text other than "group" or "pcs", the empty string included, reads back as kAll.
RolloutTarget::Kind KindOf(const std::string& text) {
  if (text == "group") return RolloutTarget::Kind::kGroup;
  if (text == "pcs") return RolloutTarget::Kind::kPcs;
  return RolloutTarget::Kind::kAll;
}

// Joins with commas and no trailing one: {3, 7, 12} becomes "3,7,12", and no PCs an empty string.
std::string PcsText(const std::vector<std::uint32_t>& pcs) {
  std::string text;
  for (const std::uint32_t pc : pcs) text += (text.empty() ? "" : ",") + std::to_string(pc);
  return text;
}

// Reverses PcsText: "3,7,12" gives {3, 7, 12} and an empty text no PCs. std::stoull throws on a
// piece with no digits, such as the empty one in "3,,7", and the throw leaves Load.
std::vector<std::uint32_t> PcsOf(const std::string& text) {
  std::vector<std::uint32_t> pcs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    pcs.push_back(static_cast<std::uint32_t>(std::stoull(text.substr(start, end - start))));
    start = end + 1;
  }
  return pcs;
}

}  // namespace

std::string AddressText(std::uint32_t address) {
  return boost::asio::ip::address_v4(address).to_string();
}

void Fleet::Impl::CreateTables() {
  // IF NOT EXISTS lets this run at every start without touching existing rows. pc_game's key (pc,
  // game) keeps one row per PC and game. The events indexes serve reads of one PC's or one game's
  // events in id order.
  db.Exec(R"(
    CREATE TABLE IF NOT EXISTS pcs (
      address INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '',
      grp TEXT NOT NULL DEFAULT '', last_seen INTEGER NOT NULL DEFAULT 0,
      free_gb REAL, used_gb REAL, list BLOB);
    CREATE TABLE IF NOT EXISTS rollouts (
      id INTEGER PRIMARY KEY AUTOINCREMENT, game INTEGER NOT NULL, version INTEGER NOT NULL,
      target_kind TEXT NOT NULL, target_group TEXT NOT NULL, target_pcs TEXT NOT NULL,
      window_start INTEGER NOT NULL, window_end INTEGER NOT NULL,
      created_at INTEGER NOT NULL, state TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS pc_game (
      pc INTEGER NOT NULL, game INTEGER NOT NULL, offered INTEGER NOT NULL,
      pinned INTEGER NOT NULL, observed INTEGER NOT NULL, phase TEXT NOT NULL,
      failures INTEGER NOT NULL, retry_at INTEGER NOT NULL, PRIMARY KEY (pc, game));
    CREATE TABLE IF NOT EXISTS events (
      id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, kind TEXT NOT NULL,
      pc INTEGER NOT NULL, game INTEGER NOT NULL, text TEXT NOT NULL, who TEXT NOT NULL);
    CREATE INDEX IF NOT EXISTS events_pc ON events (pc, id);
    CREATE INDEX IF NOT EXISTS events_game ON events (game, id);
  )");
}

void Fleet::Impl::Load() {
  auto pc_rows =
      db.Prepare("SELECT address, name, grp, last_seen, free_gb, used_gb, list FROM pcs");
  // PCs must be read before pc_game: assigning a whole Pc below would wipe any games already
  // attached to it.
  while (pc_rows.Step()) {
    Pc pc;
    pc.address = static_cast<std::uint32_t>(pc_rows.Int(0));
    pc.name = pc_rows.Text(1);
    pc.group = pc_rows.Text(2);
    // Both start at the stored value, so the in-memory copy begins equal to what is on disk.
    pc.last_seen = pc.last_seen_written = pc_rows.Int(3);
    if (!pc_rows.IsNull(4)) pc.free_gb = pc_rows.Real(4);
    if (!pc_rows.IsNull(5)) pc.used_gb = pc_rows.Real(5);
    if (!pc_rows.IsNull(6)) pc.list = pc_rows.Text(6);
    pcs[pc.address] = std::move(pc);
  }
  auto cells = db.Prepare(
      "SELECT pc, game, offered, pinned, observed, phase, failures, retry_at FROM pc_game");
  while (cells.Step()) {
    // A pc_game row whose PC has no pcs row still creates the PC here, with only its address set.
    Pc& pc = pcs[static_cast<std::uint32_t>(cells.Int(0))];
    pc.address = static_cast<std::uint32_t>(cells.Int(0));
    Cell& cell = pc.games[static_cast<int>(cells.Int(1))];
    cell.offered = static_cast<int>(cells.Int(2));
    cell.pinned = static_cast<int>(cells.Int(3));
    cell.observed = static_cast<int>(cells.Int(4));
    cell.phase = cells.Text(5);
    cell.failures = static_cast<int>(cells.Int(6));
    cell.retry_at = cells.Int(7);
    // A list sent before the restart may never have been fetched: such a game needs its
    // "downlist" again (the offered version and any pin are kept).
    if (cell.phase == "queued") cell.phase = "behind";
  }
  auto rows = db.Prepare(
      "SELECT id, game, version, target_kind, target_group, target_pcs, window_start, "
      "window_end, created_at, state FROM rollouts");
  // Rollouts are keyed by their stored id; the target's kind and PC list come back through KindOf
  // and PcsOf.
  while (rows.Step()) {
    Rollout rollout;
    rollout.id = rows.Int(0);
    rollout.game = static_cast<int>(rows.Int(1));
    rollout.version = static_cast<int>(rows.Int(2));
    rollout.target.kind = KindOf(rows.Text(3));
    rollout.target.group = rows.Text(4);
    rollout.target.pcs = PcsOf(rows.Text(5));
    rollout.window_start = rows.Int(6);
    rollout.window_end = rows.Int(7);
    rollout.created_at = rows.Int(8);
    rollout.state = rows.Text(9);
    rollouts[rollout.id] = std::move(rollout);
  }
}

void Fleet::Impl::SaveCell(const Pc& pc, int game, const Cell& cell) {
  // INSERT OR REPLACE creates the row for (pc, game) the first time and overwrites every column
  // after.
  db.Prepare(
        "INSERT OR REPLACE INTO pc_game (pc, game, offered, pinned, observed, phase, failures, "
        "retry_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
      .Bind(1, std::int64_t{pc.address})
      .Bind(2, game)
      .Bind(3, cell.offered)
      .Bind(4, cell.pinned)
      .Bind(5, cell.observed)
      .Bind(6, cell.phase)
      .Bind(7, cell.failures)
      .Bind(8, cell.retry_at)
      .Run();
}

void Fleet::Impl::SavePcRow(const Pc& pc) {
  // The upsert updates an existing row in place, rewriting every column from pc each time.
  auto row = db.Prepare(
      "INSERT INTO pcs (address, name, grp, last_seen, free_gb, used_gb, list) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (address) DO UPDATE SET "
      "name = ?2, grp = ?3, last_seen = ?4, free_gb = ?5, used_gb = ?6, list = ?7");
  row.Bind(1, std::int64_t{pc.address}).Bind(2, pc.name).Bind(3, pc.group).Bind(4, pc.last_seen);
  // An empty optional is stored as NULL, which Load reads back as empty.
  pc.free_gb ? row.Bind(5, *pc.free_gb) : row.BindNull(5);
  pc.used_gb ? row.Bind(6, *pc.used_gb) : row.BindNull(6);
  pc.list ? row.BindBlob(7, pc.list->data(), pc.list->size()) : row.BindNull(7);
  row.Run();
}

void Fleet::Impl::AddEvent(const std::string& kind, std::uint32_t pc, int game,
                           const std::string& text, const std::string& who) {
  // Stamped with Now() when written; Commit and FixList call it inside their own transaction.
  db.Prepare("INSERT INTO events (time, kind, pc, game, text, who) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      .Bind(1, Now())
      .Bind(2, kind)
      .Bind(3, std::int64_t{pc})
      .Bind(4, game)
      .Bind(5, text)
      .Bind(6, who)
      .Run();
}

void Fleet::Impl::SaveRolloutState(const Rollout& rollout) {
  // An id of 0 marks a rollout not yet stored: it gets a full row, with its id chosen by
  // AUTOINCREMENT.
  if (rollout.id == 0) {
    db.Prepare(
          "INSERT INTO rollouts (game, version, target_kind, target_group, target_pcs, "
          "window_start, window_end, created_at, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
          "?8, ?9)")
        .Bind(1, rollout.game)
        .Bind(2, rollout.version)
        .Bind(3, KindText(rollout.target.kind))
        .Bind(4, rollout.target.group)
        .Bind(5, PcsText(rollout.target.pcs))
        .Bind(6, rollout.window_start)
        .Bind(7, rollout.window_end)
        .Bind(8, rollout.created_at)
        .Bind(9, rollout.state)
        .Run();
    return;
  }
  // For a stored rollout this writes only the state; game, version, target and window stay as
  // first inserted.
  db.Prepare("UPDATE rollouts SET state = ?2 WHERE id = ?1")
      .Bind(1, rollout.id)
      .Bind(2, rollout.state)
      .Run();
}

void Fleet::Impl::Commit(const Pc& pc, int game, const Cell& cell,
                         const std::vector<std::pair<std::string, std::string>>& events) {
  // The cell and the events that explain it go in one transaction, so a restart finds both or
  // neither.
  Transaction transaction(db);
  SaveCell(pc, game, cell);
  for (const auto& [kind, text] : events) AddEvent(kind, pc.address, game, text);
  transaction.Commit();
}

}  // namespace ferrow::server
