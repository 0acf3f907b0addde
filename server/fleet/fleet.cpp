// The fleet's state and what PCs report.
#include "server/fleet/fleet.h"

#include <algorithm>
#include <chrono>

#include "server/fleet/commands.h"
#include "server/fleet/fleet_state.h"
#include "server/fleet/time_parts.h"
#include "server/store/unix_time.h"

namespace ferrow::server {

namespace {

// The hour of day in local time, used when the clock supplies none.
int SystemLocalHour(std::int64_t time) {
  return TimeParts(time, true).tm_hour;
}

// Fills in whichever clock function is unset, so a caller can replace just one and keep the
// system's other.
FleetClock WithDefaults(FleetClock clock) {
  if (!clock.now) clock.now = UnixSeconds;
  if (!clock.local_hour) clock.local_hour = SystemLocalHour;
  return clock;
}

}  // namespace

// "queued" is not in flight; NeedsDownlist and DisplayPhase check for it separately.
bool InFlight(const std::string& phase) {
  return phase == "fetching" || phase == "verifying" || phase == "downloading";
}

Fleet::Impl::Impl(Database& database, GameVersions& games, CommandSender& commands,
                  SeedControl& seeder, FleetClock time)
    : db(database),
      versions(games),
      sender(commands),
      seeds(seeder),
      clock(WithDefaults(std::move(time))) {}

const PcProfile& Fleet::Impl::Profile() const {
  // While night_in_force is unknown (reset) or false, the day profile applies.
  return night_in_force.value_or(false) ? settings.night : settings.day;
}

void Fleet::Impl::Reindex() {
  live_rollouts.clear();
  // Walking in reverse key order puts each game's highest-keyed rollout first, and Deciding takes
  // the first one that covers the PC, so later rollouts override earlier ones. Cancelled rollouts
  // never enter the index, which must be rebuilt whenever the rollouts change.
  for (auto it = rollouts.rbegin(); it != rollouts.rend(); ++it) {
    if (it->second.state != "cancelled") live_rollouts[it->second.game].push_back(&it->second);
  }
}

// Returns the first live rollout of the game that covers the PC by all, group or address, or null
// when none does.
const Rollout* Fleet::Impl::Deciding(const Pc& pc, int game) const {
  const auto found = live_rollouts.find(game);
  if (found == live_rollouts.end()) return nullptr;
  for (const Rollout* candidate : found->second) {
    const Rollout& rollout = *candidate;
    const RolloutTarget& target = rollout.target;
    const bool covers =
        target.kind == RolloutTarget::Kind::kAll ||
        (target.kind == RolloutTarget::Kind::kGroup && target.group == pc.group) ||
        (target.kind == RolloutTarget::Kind::kPcs &&
         std::find(target.pcs.begin(), target.pcs.end(), pc.address) != target.pcs.end());
    if (covers) return &rollout;
  }
  return nullptr;
}

bool Fleet::Impl::Actionable(const Rollout& rollout) const {
  const std::int64_t now = Now();
  // A window_end of 0 leaves the window open. For example, with start 100 and end 200, a time of
  // 150 is actionable and a time of 200 is not.
  return rollout.state == "active" && now >= rollout.window_start &&
         (rollout.window_end == 0 || now < rollout.window_end);
}

// Lists (game, version) pairs to offer the PC: every game whose deciding rollout is actionable,
// except those already at that version, waiting on a retry, or given up for this same version.
std::vector<std::pair<int, int>> Fleet::Impl::Listable(const Pc& pc) const {
  std::vector<std::pair<int, int>> listed;
  for (const auto& [game, live] : live_rollouts) {
    const Rollout* rollout = Deciding(pc, game);
    if (!rollout || !Actionable(*rollout)) continue;
    const auto found = pc.games.find(game);
    if (found != pc.games.end()) {
      const Cell& cell = found->second;
      if (cell.observed == rollout->version) continue;
      if (cell.retry_at > Now()) continue;
      // Given up on, or stopped by the operator: until a rollout names another version.
      if ((cell.phase == "attention" || cell.phase == "stopped") &&
          cell.offered == rollout->version) {
        continue;
      }
    }
    listed.emplace_back(game, rollout->version);
  }
  return listed;
}

bool Fleet::Impl::NeedsDownlist(const Pc& pc) const {
  // An offline PC, one still starting, or one whose next attempt is not yet due gets nothing.
  if (!Online(pc) || pc.starting || Now() < pc.next_attempt) return false;
  for (const auto& [game, version] : Listable(pc)) {
    const auto found = pc.games.find(game);
    if (found == pc.games.end()) return true;
    const Cell& cell = found->second;
    // A game with no cell, or with a cell offered a different version, needs a list at once.
    if (cell.offered != version) return true;
    // Queued or in-flight work on the version already offered needs no new list.
    if (InFlight(cell.phase) || cell.phase == "queued") continue;
    return true;  // behind, failed with its retry due, attention or stopped of an older offer
  }
  return false;
}

std::string Fleet::Impl::DisplayPhase(const Pc& pc, int game, const Cell* cell) const {
  const Rollout* rollout = Deciding(pc, game);
  const int wanted = rollout ? rollout->version : 0;
  // Active or troubled phases are shown as they are; other phases are derived from the wanted
  // version. For example, wanted 5 and observed 5 shows "current", while observed 4 shows
  // "behind".
  if (cell && (InFlight(cell->phase) || cell->phase == "queued" || cell->phase == "failed" ||
               cell->phase == "attention" || cell->phase == "stopped")) {
    return cell->phase;
  }
  if (wanted == 0) return "not wanted";
  if (cell && cell->observed == wanted) return "current";
  return "behind";
}

Pc& Fleet::Impl::Known(std::uint32_t address) {
  auto found = pcs.find(address);
  if (found != pcs.end()) return found->second;
  Pc pc;
  pc.address = address;  // seen (and written) by the Touch that follows
  // The row and its event are committed together before the PC enters the map, so a failure leaves
  // the map unchanged.
  Transaction transaction(db);
  SavePcRow(pc);
  AddEvent("pc found", address, 0, AddressText(address) + " answered");
  transaction.Commit();
  return pcs.emplace(address, std::move(pc)).first->second;
}

void Fleet::Impl::Touch(Pc& pc) {
  const bool was_online = Online(pc);
  pc.last_seen = Now();
  // last_seen is always kept in memory, but it is written to the database at most once per
  // kLastSeenWrite seconds.
  if (pc.last_seen - pc.last_seen_written >= kLastSeenWrite) {
    pc.last_seen_written = pc.last_seen;
    db.Prepare("UPDATE pcs SET last_seen = ?2 WHERE address = ?1")
        .Bind(1, std::int64_t{pc.address})
        .Bind(2, pc.last_seen)
        .Run();
  }
  // was_online was taken before last_seen moved, so this branch runs only on a return or a first
  // sighting.
  if (!was_online) {
    // Back (or new): it gets the profile in force and is asked for its free space.
    SendProfile(pc);
    SendClientState(pc);
  }
}

void Fleet::Impl::SendProfile(const Pc& pc) {
  sender.Send(pc.address, P2pInfoCommand(Profile()));
}

void Fleet::Impl::SendClientState(Pc& pc) {
  pc.last_client_state = Now();
  sender.Send(pc.address, ClientStateCommand(settings.drive_set));
}

void Fleet::Impl::SetPhase(Pc& pc, int game, const std::string& phase) {
  const auto found = pc.games.find(game);
  if (found == pc.games.end() || found->second.phase == phase) return;
  // The cell is changed on a copy, and the map's cell is updated only after Commit returns; the
  // same pattern holds in the handlers below.
  Cell cell = found->second;
  cell.phase = phase;
  Commit(pc, game, cell);
  found->second = cell;
}

void Fleet::Impl::OnGetTorrent(Pc& pc, int game) {
  pc.started = true;
  const auto found = pc.games.find(game);
  // A game never offered (no cell, or offered 0) is ignored.
  if (found == pc.games.end() || found->second.offered == 0) return;
  Cell cell = found->second;
  // The offered version is pinned as the one this PC began fetching.
  cell.pinned = cell.offered;
  cell.phase = "fetching";
  cell.percent = 0;
  Commit(pc, game, cell);
  found->second = cell;
  seeds_dirty = true;
}

void Fleet::Impl::OnProgress(Pc& pc, const std::vector<TaskProgress>& lines) {
  pc.started = true;
  pc.last_progress = Now();
  pc.current_game = 0;
  for (const TaskProgress& line : lines) {
    const auto found = pc.games.find(line.game);
    // current_game ends as the last listed game with a positive speed, or 0 if none has one.
    if (line.speed_kbs && *line.speed_kbs > 0) pc.current_game = line.game;
    if (found == pc.games.end()) continue;
    found->second.percent = line.percent;
    found->second.speed_kbs = line.speed_kbs.value_or(0);
    const std::string& phase = found->second.phase;
    // Only early phases move to downloading; failed, attention and stopped cells keep their phase.
    if (line.percent < 100 && (phase == "queued" || phase == "fetching" || phase == "verifying")) {
      SetPhase(pc, line.game, "downloading");
    }
  }
}

void Fleet::Impl::OnTaskStates(Pc& pc, const std::vector<TaskState>& states) {
  pc.last_progress = Now();
  for (const TaskState& state : states) {
    const auto found = pc.games.find(state.game);
    if (found == pc.games.end()) continue;
    const std::string& phase = found->second.phase;
    // Only states 1 and 2 move a queued or fetching cell on.
    if ((state.state == 1 || state.state == 2) && (phase == "queued" || phase == "fetching")) {
      pc.started = true;
      SetPhase(pc, state.game, "downloading");
    }
  }
}

void Fleet::Impl::OnTaskCount(Pc& pc, int count) {
  pc.task_count = count;
  // This is skipped while tasks run, within kStartPhaseEnd seconds of the last downlist, or while
  // the PC is starting.
  if (count != 0 || Now() - pc.last_downlist < kStartPhaseEnd || pc.starting) return;
  // The PC runs nothing: whatever we took as queued or running there is gone (the PC was
  // restarted or re-imaged, or its list never arrived), so it needs its list again.
  for (auto& [game, cell] : pc.games) {
    if (cell.phase == "queued" || InFlight(cell.phase)) SetPhase(pc, game, "behind");
  }
}

void Fleet::Impl::OnTaskOver(Pc& pc, int game) {
  const auto found = pc.games.find(game);
  if (found == pc.games.end()) {
    AddEvent("taskover", pc.address, game, "finished a task the server did not give");
    return;
  }
  Cell cell = found->second;
  // The version done is the pinned one if set, otherwise the offered one.
  cell.observed = cell.pinned != 0 ? cell.pinned : cell.offered;
  cell.phase = "current";
  cell.failures = 0;
  cell.retry_at = 0;
  cell.percent = 100;
  cell.speed_kbs = 0;
  Commit(pc, game, cell, {{"taskover", "version " + std::to_string(cell.observed) + " done"}});
  found->second = cell;
  if (pc.current_game == game) pc.current_game = 0;
  seeds_dirty = true;
}

void Fleet::Impl::OnTaskRemove(Pc& pc, int game) {
  const auto found = pc.games.find(game);
  if (found == pc.games.end()) {
    AddEvent("taskremove", pc.address, game, "a task the server did not give failed");
    return;
  }
  Cell cell = found->second;
  std::vector<std::pair<std::string, std::string>> events = {
      {"taskremove", "version " + std::to_string(cell.pinned ? cell.pinned : cell.offered) +
                         " failed in phase " + cell.phase}};
  // The PC deletes what does not match, so whatever it had of the game is no longer known.
  cell.observed = 0;
  cell.percent = 0;
  cell.speed_kbs = 0;
  ++cell.failures;
  // With N retry delays, failures 1 through N wait kRetryDelays[0] through kRetryDelays[N-1];
  // failure N+1 marks the cell for attention with no retry time.
  if (cell.failures > static_cast<int>(std::size(kRetryDelays))) {
    cell.phase = "attention";
    cell.retry_at = 0;
    events.emplace_back("attention",
                        "failed " + std::to_string(cell.failures) + " times: needs attention");
  } else {
    cell.phase = "failed";
    cell.retry_at = Now() + kRetryDelays[cell.failures - 1];
  }
  Commit(pc, game, cell, events);
  found->second = cell;
  if (pc.current_game == game) pc.current_game = 0;
}

Fleet::Fleet(Database& db, GameVersions& versions, CommandSender& sender, SeedControl& seeds,
             FleetClock clock)
    : impl_(std::make_unique<Impl>(db, versions, sender, seeds, std::move(clock))) {
  // Tables must exist before settings and PCs load, and the rollout index is built from what Load
  // read.
  impl_->CreateTables();
  impl_->settings = LoadSettings(db);
  impl_->Load();
  impl_->Reindex();
}

Fleet::~Fleet() = default;

void Fleet::OnReport(std::uint32_t address, const Report& report) {
  // Unknown reports and address 0 are dropped before any PC record is created.
  if (report.kind == Report::Kind::kUnknown || address == 0) return;
  Impl& f = *impl_;
  // Known creates the PC on first contact, and Touch then updates last_seen and greets a PC that
  // was offline.
  Pc& pc = f.Known(address);
  f.Touch(pc);
  switch (report.kind) {
    case Report::Kind::kSyncState:
      pc.synced = true;
      break;
    case Report::Kind::kTaskCount:
      f.OnTaskCount(pc, report.count);
      break;
    case Report::Kind::kTaskStates:
      f.OnTaskStates(pc, report.states);
      break;
    case Report::Kind::kNowTaskState:
    case Report::Kind::kTaskProgress:
      f.OnProgress(pc, report.progress);
      break;
    case Report::Kind::kScanFile:
      pc.started = true;
      pc.last_progress = f.Now();
      f.SetPhase(pc, report.game, "verifying");
      break;
    case Report::Kind::kGetTorrent:
      f.OnGetTorrent(pc, report.game);
      break;
    case Report::Kind::kTaskOver:
      f.OnTaskOver(pc, report.game);
      break;
    case Report::Kind::kTaskRemove:
      f.OnTaskRemove(pc, report.game);
      break;
    case Report::Kind::kClientState:
      pc.free_gb = report.free_gb;
      pc.used_gb = report.used_gb;
      f.SavePcRow(pc);
      break;
    case Report::Kind::kUnknown:
      break;
  }
}

void Fleet::Tick() {
  Impl& f = *impl_;
  // The profile is switched first, so any commands sent later in this tick already use it; seeds
  // are synced last, after the phases and waves may have marked them dirty.
  f.SwitchProfile();
  f.Sweep();
  f.StartPhases();
  f.Waves();
  f.Polls();
  f.SyncSeeds();
}

void Fleet::VersionsChanged() {
  impl_->seeds_dirty = true;
}

void Fleet::SettingsChanged() {
  impl_->settings = LoadSettings(impl_->db);
  // Clearing this makes the next SwitchProfile treat the profile as unknown.
  impl_->night_in_force.reset();  // the profile and the cap go out at the next tick
}

}  // namespace ferrow::server
