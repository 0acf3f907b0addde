// The operator's actions and the fleet's state as the API shows it.
#include <algorithm>
#include <stdexcept>

#include "server/fleet/commands.h"
#include "server/fleet/fleet_state.h"

namespace ferrow::server {

namespace {

std::string RolloutText(const Rollout& rollout) {
  return "rollout " + std::to_string(rollout.id) + " of game " + std::to_string(rollout.game) +
         " version " + std::to_string(rollout.version);
}

Rollout& Find(std::map<std::int64_t, Rollout>& rollouts, std::int64_t id) {
  const auto found = rollouts.find(id);
  if (found == rollouts.end()) {
    throw std::invalid_argument("no rollout " + std::to_string(id));
  }
  return found->second;
}

}  // namespace

// Checks run before anything is written, so a throw leaves the tables and memory untouched.
// Version 0 resolves to the game's latest version now, and only its number is stored, so a later
// publish does not move this rollout.
std::int64_t Fleet::StartRollout(const RolloutRequest& request, const std::string& who) {
  Impl& f = *impl_;
  if (!f.versions.Game(request.game)) {
    throw std::invalid_argument("no game " + std::to_string(request.game));
  }
  const auto version = request.version == 0
                           ? f.versions.Latest(request.game)
                           : f.versions.VersionByNumber(request.game, request.version);
  if (!version) {
    throw std::invalid_argument("game " + std::to_string(request.game) + " has no version " +
                                (request.version ? std::to_string(request.version) : "yet"));
  }
  const RolloutTarget& target = request.target;
  if (target.kind == RolloutTarget::Kind::kGroup && target.group.empty()) {
    throw std::invalid_argument("a rollout to a group needs the group's name");
  }
  if (target.kind == RolloutTarget::Kind::kPcs) {
    if (target.pcs.empty()) throw std::invalid_argument("a rollout to PCs needs the PCs");
    for (const std::uint32_t pc : target.pcs) {
      if (!f.pcs.count(pc)) throw std::invalid_argument("no PC " + AddressText(pc));
    }
  }
  // Negative times are rejected, and so is an end not after the start: start 100 with end 100
  // fails, while end 0 means no end and passes with any start.
  if (request.window_start < 0 || request.window_end < 0 ||
      (request.window_end != 0 && request.window_end <= request.window_start)) {
    throw std::invalid_argument("the rollout's window ends before it starts");
  }
  Rollout rollout;
  rollout.game = request.game;
  rollout.version = version->number;
  rollout.target = target;
  rollout.window_start = request.window_start;
  rollout.window_end = request.window_end;
  rollout.created_at = f.Now();
  rollout.state = "active";
  Transaction transaction(f.db);
  f.SaveRolloutState(rollout);
  // The id is read back from the insert that SaveRolloutState made inside this same transaction,
  // before the event that names it is added.
  rollout.id = f.db.LastInsertId();
  f.AddEvent("rollout", 0, rollout.game, RolloutText(rollout) + " started", who);
  transaction.Commit();
  // Memory changes only after the commit succeeds. Reindex rebuilds live_rollouts, and seeds_dirty
  // makes the next tick recheck what is seeded.
  f.rollouts[rollout.id] = rollout;
  f.Reindex();
  f.seeds_dirty = true;
  return rollout.id;
}

namespace {

// Works on a copy, so a failed save or commit leaves the in-memory rollout as it was. Cancelled is
// final: pausing, resuming or cancelling a cancelled rollout throws.
void ChangeState(Fleet::Impl& f, std::int64_t id, const std::string& state, const std::string& verb,
                 const std::string& who) {
  Rollout changed = Find(f.rollouts, id);
  if (changed.state == "cancelled") {
    throw std::invalid_argument("rollout " + std::to_string(id) + " was cancelled");
  }
  changed.state = state;
  Transaction transaction(f.db);
  f.SaveRolloutState(changed);
  f.AddEvent("rollout", 0, changed.game, RolloutText(changed) + " " + verb, who);
  transaction.Commit();
  f.rollouts[id] = changed;
  // Reindex is needed because the state decides whether the rollout stays in live_rollouts, which
  // is what Deciding consults.
  f.Reindex();
  f.seeds_dirty = true;
}

}  // namespace

void Fleet::PauseRollout(std::int64_t id, const std::string& who) {
  ChangeState(*impl_, id, "paused", "paused", who);
}

void Fleet::ResumeRollout(std::int64_t id, const std::string& who) {
  ChangeState(*impl_, id, "active", "resumed", who);
}

void Fleet::CancelRollout(std::int64_t id, const std::string& who) {
  ChangeState(*impl_, id, "cancelled", "cancelled", who);
}

// Only PCs whose deciding rollout is this one are reset, and only from failed, attention or
// stopped. Those cells go back to behind with no failures and no retry time. The event is written
// even when no PC qualifies, for example "retry on 0 PCs".
void Fleet::RetryFailed(std::int64_t id, const std::string& who) {
  Impl& f = *impl_;
  const Rollout& rollout = Find(f.rollouts, id);
  std::vector<std::pair<std::uint32_t, Cell>> changed;
  for (const auto& [address, pc] : f.pcs) {
    if (f.Deciding(pc, rollout.game) != &rollout) continue;
    const auto found = pc.games.find(rollout.game);
    if (found == pc.games.end()) continue;
    const std::string& phase = found->second.phase;
    if (phase != "failed" && phase != "attention" && phase != "stopped") continue;
    Cell cell = found->second;
    cell.failures = 0;
    cell.retry_at = 0;
    cell.phase = "behind";
    changed.emplace_back(address, cell);
  }
  Transaction transaction(f.db);
  // Every address in changed came from f.pcs, so operator[] finds an existing PC here and creates
  // none.
  for (const auto& [address, cell] : changed) f.SaveCell(f.pcs[address], rollout.game, cell);
  f.AddEvent("operator", 0, rollout.game,
             RolloutText(rollout) + ": retry on " + std::to_string(changed.size()) + " PCs", who);
  transaction.Commit();
  for (auto& [address, cell] : changed) {
    Pc& pc = f.pcs[address];
    pc.games[rollout.game] = cell;
    // Clearing next_attempt removes the PC's stored wait time along with the cell's retry state.
    pc.next_attempt = 0;
  }
}

// Creates the PC if unknown, or updates a copy of the existing one so that its other fields
// survive. Address 0 is refused.
void Fleet::SavePc(std::uint32_t address, const std::string& name, const std::string& group,
                   const std::string& who) {
  Impl& f = *impl_;
  if (address == 0) throw std::invalid_argument("no PC at 0.0.0.0");
  Pc pc = f.pcs.count(address) ? f.pcs[address] : Pc{};
  pc.address = address;
  pc.name = name;
  pc.group = group;
  Transaction transaction(f.db);
  f.SavePcRow(pc);
  f.AddEvent("operator", address, 0,
             AddressText(address) + " named \"" + name + "\" in group \"" + group + "\"", who);
  transaction.Commit();
  f.pcs[address] = std::move(pc);
  // The group decides which group-targeted rollouts cover the PC, so the versions in use may
  // change.
  f.seeds_dirty = true;
}

// Only an unknown PC throws. For a game the PC has no cell for, nothing is saved, but the event is
// still recorded and the stop command is still sent.
void Fleet::StopTask(std::uint32_t address, int game, const std::string& who) {
  Impl& f = *impl_;
  const auto found = f.pcs.find(address);
  if (found == f.pcs.end()) throw std::invalid_argument("no PC " + AddressText(address));
  Pc& pc = found->second;
  Transaction transaction(f.db);
  const auto cell = pc.games.find(game);
  Cell stopped = cell != pc.games.end() ? cell->second : Cell{};
  if (cell != pc.games.end()) {
    stopped.phase = "stopped";
    stopped.percent = 0;
    stopped.speed_kbs = 0;
    f.SaveCell(pc, game, stopped);
  }
  f.AddEvent("operator", address, game, "task stopped", who);
  transaction.Commit();
  // The iterator stays valid, because nothing is inserted into or erased from pc.games between the
  // find and here.
  if (cell != pc.games.end()) cell->second = stopped;
  f.sender.Send(address, StopTaskCommand({game}));
}

// Holders are the PCs that have a cell for the game. In one transaction it cancels every live
// rollout of the game, deletes all its pc_game rows and records one "delete" event per holder plus
// one operator event. Memory and the PCs are changed only after the commit.
void Fleet::DeleteGameEverywhere(int game, const std::string& who) {
  Impl& f = *impl_;
  const auto info = f.versions.Game(game);
  if (!info) throw std::invalid_argument("no game " + std::to_string(game));
  const std::string delgame = DelGameCommand(f.settings.drive_set, info->path);
  std::vector<std::uint32_t> holders;
  for (const auto& [address, pc] : f.pcs) {
    if (pc.games.count(game)) holders.push_back(address);
  }
  Transaction transaction(f.db);
  for (auto& [id, rollout] : f.rollouts) {
    if (rollout.game != game || rollout.state == "cancelled") continue;
    Rollout cancelled = rollout;
    cancelled.state = "cancelled";
    f.SaveRolloutState(cancelled);
  }
  f.db.Prepare("DELETE FROM pc_game WHERE game = ?1").Bind(1, game).Run();
  for (const std::uint32_t address : holders) {
    // The event text is the command after its first '|'. Without a '|', find gives npos, npos + 1
    // wraps to 0, and the whole command is kept.
    f.AddEvent("delete", address, game, delgame.substr(delgame.find('|') + 1));
  }
  f.AddEvent(
      "operator", 0, game,
      "game " + std::to_string(game) + " deleted on " + std::to_string(holders.size()) + " PCs",
      who);
  transaction.Commit();
  for (auto& [id, rollout] : f.rollouts) {
    // Marking rollouts that are already cancelled again changes nothing, so the loop needs no
    // filter. Reindex then drops them all from live_rollouts.
    if (rollout.game == game) rollout.state = "cancelled";
  }
  f.Reindex();
  for (const std::uint32_t address : holders) {
    Pc& pc = f.pcs[address];
    pc.games.erase(game);
    // Deletes are not answered: the free space, asked for shortly, shows what happened.
    pc.last_client_state = f.Now() - kClientStateInterval + 30;
    // Stopped first, then deleted, while the PC still has the folder on record as listed.
    f.sender.Send(address, StopTaskCommand({game}));
    f.sender.Send(address, delgame);
  }
  f.seeds_dirty = true;
}

// Writes straight to the table without touching memory, and the event's id is ignored. A time of 0
// is replaced by the current time.
void Fleet::RecordEvent(const EventInfo& event) {
  Impl& f = *impl_;
  f.db.Prepare(
          "INSERT INTO events (time, kind, pc, game, text, who) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      .Bind(1, event.time ? event.time : f.Now())
      .Bind(2, event.kind)
      .Bind(3, std::int64_t{event.pc})
      .Bind(4, event.game)
      .Bind(5, event.text)
      .Bind(6, event.who)
      .Run();
}

// Online is derived on each call: the PC's last answer must lie within kOnlineWindow of now.
std::vector<PcInfo> Fleet::Pcs() {
  Impl& f = *impl_;
  std::vector<PcInfo> list;
  for (const auto& [address, pc] : f.pcs) {
    PcInfo info;
    info.address = address;
    info.name = pc.name;
    info.group = pc.group;
    info.last_seen = pc.last_seen;
    info.online = f.Online(pc);
    info.free_gb = pc.free_gb;
    info.used_gb = pc.used_gb;
    info.current_game = pc.current_game;
    list.push_back(std::move(info));
  }
  return list;
}

// For each PC the rows cover the games with a live rollout plus the games the PC has a cell for. A
// game is skipped only when no rollout covers the PC and no cell exists. Wanted is 0 where no
// rollout decides.
std::vector<PcGame> Fleet::Cells() {
  Impl& f = *impl_;
  std::set<int> games;
  for (const auto& [game, live] : f.live_rollouts) games.insert(game);
  std::vector<PcGame> cells;
  for (const auto& [address, pc] : f.pcs) {
    std::set<int> shown = games;
    for (const auto& [game, cell] : pc.games) shown.insert(game);
    for (const int game : shown) {
      const Rollout* rollout = f.Deciding(pc, game);
      const auto found = pc.games.find(game);
      const Cell* cell = found != pc.games.end() ? &found->second : nullptr;
      if (!rollout && !cell) continue;
      PcGame row;
      row.pc = address;
      row.game = game;
      row.wanted = rollout ? rollout->version : 0;
      if (cell) {
        row.offered = cell->offered;
        row.pinned = cell->pinned;
        row.observed = cell->observed;
        row.percent = cell->percent;
        row.speed_kbs = cell->speed_kbs;
        row.failures = cell->failures;
        row.retry_at = cell->retry_at;
      }
      // DisplayPhase, not the stored phase, is shown. It also gives a phase where no cell exists
      // yet.
      row.phase = f.DisplayPhase(pc, game, cell);
      cells.push_back(std::move(row));
    }
  }
  return cells;
}

std::vector<RolloutInfo> Fleet::Rollouts() {
  Impl& f = *impl_;
  // Each PC counts for the rollout that decides what it should have.
  std::map<std::int64_t, RolloutInfo> counts;
  for (const auto& [address, pc] : f.pcs) {
    for (const auto& [game, live] : f.live_rollouts) {
      const Rollout* rollout = f.Deciding(pc, game);
      if (!rollout) continue;
      const auto found = pc.games.find(game);
      const std::string phase =
          f.DisplayPhase(pc, game, found != pc.games.end() ? &found->second : nullptr);
      RolloutInfo& info = counts[rollout->id];
      if (phase == "current") {
        ++info.done;
      } else if (InFlight(phase)) {
        ++info.downloading;
      } else if (phase == "failed" || phase == "attention" || phase == "stopped") {
        ++info.failed;
      } else {
        ++info.waiting;
      }
    }
  }
  std::vector<RolloutInfo> list;
  for (const auto& [id, rollout] : f.rollouts) {
    RolloutInfo info = counts[id];
    info.id = id;
    info.game = rollout.game;
    info.version = rollout.version;
    info.target = rollout.target;
    info.window_start = rollout.window_start;
    info.window_end = rollout.window_end;
    info.created_at = rollout.created_at;
    info.state = rollout.state;
    // "done" is never stored, only shown: an active rollout with at least one current PC and none
    // downloading, waiting or failed. A paused one stays "paused".
    if (rollout.state == "active" && info.done > 0 &&
        info.downloading + info.waiting + info.failed == 0) {
      info.state = "done";
    }
    list.push_back(std::move(info));
  }
  return list;
}

// Only the ids of Impl::InUse's versions are kept, so a version listed twice appears once.
std::set<std::int64_t> Fleet::VersionsInUse() {
  std::set<std::int64_t> ids;
  for (const VersionInfo& version : impl_->InUse()) ids.insert(version.id);
  return ids;
}

// The inner query sorts by id ascending when after_id is above 0 and descending otherwise, takes
// the limit, and the outer query puts the rows back in ascending order. Example: after_id 0 with
// limit 200 gives the newest 200, oldest first. after_id 50 gives ids from 51 up, at most 200 of
// them.
std::vector<EventInfo> Fleet::Events(const EventFilter& filter) {
  Impl& f = *impl_;
  // After a given id: the oldest that follow it; otherwise the newest. Oldest first either way.
  auto rows = f.db.Prepare(
      "SELECT id, time, kind, pc, game, text, who FROM (SELECT * FROM events WHERE id > ?1 AND "
      "(?2 IS NULL OR pc = ?2) AND (?3 IS NULL OR game = ?3) AND (?4 IS NULL OR kind = ?4) "
      "ORDER BY CASE WHEN ?1 > 0 THEN id ELSE -id END LIMIT ?5) ORDER BY id");
  rows.Bind(1, filter.after_id);
  // An absent filter is bound as NULL, so its "IS NULL" test passes every row.
  filter.pc ? rows.Bind(2, std::int64_t{*filter.pc}) : rows.BindNull(2);
  filter.game ? rows.Bind(3, *filter.game) : rows.BindNull(3);
  filter.kind ? rows.Bind(4, *filter.kind) : rows.BindNull(4);
  // The limit is clamped, so 0 or a negative value asks for 1 event and anything above 10000 asks
  // for 10000.
  rows.Bind(5, std::clamp(filter.limit, 1, 10000));
  std::vector<EventInfo> events;
  while (rows.Step()) {
    EventInfo event;
    event.id = rows.Int(0);
    event.time = rows.Int(1);
    event.kind = rows.Text(2);
    event.pc = static_cast<std::uint32_t>(rows.Int(3));
    event.game = static_cast<int>(rows.Int(4));
    event.text = rows.Text(5);
    event.who = rows.Text(6);
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace ferrow::server
