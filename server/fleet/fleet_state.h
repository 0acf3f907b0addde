// The fleet's state inside: what the tables hold, plus what lives in memory only (progress,
// the start phase of a "downlist", poll times). Shared by the fleet's source files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/fleet/fleet.h"
#include "server/fleet/intervals.h"

namespace ferrow::server {

struct Cell {
  int offered = 0, pinned = 0, observed = 0;
  std::string phase;  // as kept: "", queued, fetching, verifying, downloading, failed,
                      // attention, stopped, behind, current
  int failures = 0;
  std::int64_t retry_at = 0;
  // memory only
  int percent = 0;
  double speed_kbs = 0;
};

struct Pc {
  std::uint32_t address = 0;
  std::string name, group;
  std::int64_t last_seen = 0, last_seen_written = 0;
  std::optional<double> free_gb, used_gb;
  std::map<int, Cell> games;
  std::optional<std::string> list;  // the bytes fixed at the last "downlist"
  // memory only
  int current_game = 0;
  std::optional<int> task_count;
  std::int64_t last_downlist = 0;  // when the last list was fixed
  bool starting = false;           // in its start phase
  std::string downlist_text;
  std::int64_t downlist_sent_at = 0;
  int sends = 0;
  bool synced = false, served = false, started = false;
  std::int64_t served_at = 0;
  std::int64_t next_attempt = 0;
  std::int64_t last_progress = 0, last_poll = 0, last_client_state = 0;
  bool list_error_noted = false;
};

struct Rollout {
  std::int64_t id = 0;
  int game = 0, version = 0;
  RolloutTarget target;
  std::int64_t window_start = 0, window_end = 0, created_at = 0;
  std::string state;  // active, paused, cancelled
};

bool InFlight(const std::string& phase);

struct Fleet::Impl {
  Impl(Database& database, GameVersions& games, CommandSender& commands, SeedControl& seeder,
       FleetClock time);

  Database& db;
  GameVersions& versions;
  CommandSender& sender;
  SeedControl& seeds;
  FleetClock clock;
  Settings settings;
  std::map<std::uint32_t, Pc> pcs;
  std::map<std::int64_t, Rollout> rollouts;  // by id: newest last
  // The rollouts not cancelled, per game, newest first (Reindex after every change).
  std::map<int, std::vector<const Rollout*>> live_rollouts;
  std::map<std::int64_t, std::pair<std::string, std::string>> file_hashes;  // by version id
  std::int64_t last_sweep = 0, last_seed_check = 0;
  bool seeds_dirty = true;
  std::optional<bool> night_in_force;

  std::int64_t Now() const { return clock.now(); }
  bool Online(const Pc& pc) const {
    return pc.last_seen > 0 && Now() - pc.last_seen <= kOnlineWindow;
  }
  const PcProfile& Profile() const;

  // The rollout that decides what the PC should have of the game (the newest one not
  // cancelled that covers it); none: the game is not wanted there.
  const Rollout* Deciding(const Pc& pc, int game) const;
  // The rollout may hand out its version now (active, inside its window).
  bool Actionable(const Rollout& rollout) const;
  void Reindex();
  // The games the PC's next list names, with the version each is offered at.
  std::vector<std::pair<int, int>> Listable(const Pc& pc) const;
  bool NeedsDownlist(const Pc& pc) const;
  std::string DisplayPhase(const Pc& pc, int game, const Cell* cell) const;

  Pc& Known(std::uint32_t address);  // creates (and records) a PC first heard of
  void Touch(Pc& pc);
  // Builds the PC's list, fixes it and the offered versions, and commits them.
  const std::string& FixList(Pc& pc);
  void SendDownlist(Pc& pc);
  void SendProfile(const Pc& pc);
  void SendClientState(Pc& pc);

  // Tables.
  void CreateTables();
  void Load();
  void SaveCell(const Pc& pc, int game, const Cell& cell);  // inside a transaction
  void SavePcRow(const Pc& pc);
  void AddEvent(const std::string& kind, std::uint32_t pc, int game, const std::string& text,
                const std::string& who = {});
  void SaveRolloutState(const Rollout& rollout);
  // One cell's change and its events, committed together.
  void Commit(const Pc& pc, int game, const Cell& cell,
              const std::vector<std::pair<std::string, std::string>>& events = {});

  // Tick parts.
  void SwitchProfile();
  void Sweep();
  void StartPhases();
  void GiveUpList(Pc& pc);
  void Waves();
  void Polls();
  void SyncSeeds();
  // The versions wanted, offered or pinned somewhere, and the newest of each game's rollouts.
  std::vector<VersionInfo> InUse() const;

  void OnProgress(Pc& pc, const std::vector<TaskProgress>& lines);
  void OnTaskStates(Pc& pc, const std::vector<TaskState>& states);
  void OnTaskCount(Pc& pc, int count);
  void SetPhase(Pc& pc, int game, const std::string& phase);
  void OnTaskOver(Pc& pc, int game);
  void OnTaskRemove(Pc& pc, int game);
  void OnGetTorrent(Pc& pc, int game);

  std::optional<VersionInfo> ServedVersion(const Pc& pc, int game) const;
  const std::pair<std::string, std::string>& FileHashes(const VersionInfo& version);
};

std::string AddressText(std::uint32_t address);

}  // namespace ferrow::server
