// The PCs and what each should have. For every PC and game the fleet keeps the version
// wanted (from the operator's rollouts) and the version observed (pinned when the PC asks
// "gettorrent", confirmed by "taskover", lost by "taskremove"), and every second issues the
// next command that brings the two together: "downlist" in waves, again when no "syncstate"
// comes, polls for progress, retries of failed tasks after 2, 10 and 30 minutes (then the
// PC needs attention), the day or night profile at each switch, a sweep of the subnets
// every minute. Lost datagrams and restarts on either side are carried by this
// reconciliation, never by one-shot commands. Runs on the network thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/catalog/catalog.h"
#include "server/files/views.h"
#include "server/fleet/fleet_ports.h"
#include "server/link/pc_link.h"
#include "server/link/reports.h"
#include "server/seed/seeder.h"
#include "server/store/database.h"
#include "server/store/settings.h"

namespace ferrow::server {

struct PcInfo {
  std::uint32_t address = 0;  // IPv4, host byte order
  std::string name;
  std::string group;
  std::int64_t last_seen = 0;              // seconds since 1970 UTC of its last answer or report
  bool online = false;                     // answered within the last 3 minutes
  std::optional<double> free_gb, used_gb;  // of its game drive ("getclientstate")
  int current_game = 0;                    // the game of its active task (0: none)
};

// One PC and one game.
struct PcGame {
  std::uint32_t pc = 0;
  int game = 0;
  int wanted = 0;    // version number wanted (0: not wanted)
  int offered = 0;   // version number named in the list the PC was last sent
  int pinned = 0;    // version number whose torrent and index the PC was given
  int observed = 0;  // version number confirmed by "taskover" (0: none known)
  // "current", "behind", "queued", "fetching", "verifying", "downloading", "failed",
  // "attention" (failed after every retry), "stopped" (by the operator), "not wanted"
  std::string phase;
  int percent = 0;
  double speed_kbs = 0;
  int failures = 0;
  std::int64_t retry_at = 0;  // seconds since 1970 UTC; 0: none
};

struct RolloutTarget {
  enum class Kind { kAll, kGroup, kPcs } kind = Kind::kAll;
  std::string group;
  std::vector<std::uint32_t> pcs;
};

struct RolloutRequest {
  int game = 0;
  int version = 0;  // version number; 0: the latest
  RolloutTarget target;
  std::int64_t window_start = 0;  // seconds since 1970 UTC; 0: now
  std::int64_t window_end = 0;    // 0: no end
};

struct RolloutInfo {
  std::int64_t id = 0;
  int game = 0;
  int version = 0;
  RolloutTarget target;
  std::int64_t window_start = 0, window_end = 0;
  std::int64_t created_at = 0;
  std::string state;  // "active", "paused", "cancelled", "done"
  int done = 0, downloading = 0, waiting = 0, failed = 0;
};

struct EventInfo {
  std::int64_t id = 0;
  std::int64_t time = 0;  // seconds since 1970 UTC
  std::string kind;       // "taskover", "taskremove", "retry", "attention", "publish",
                          // "rollout", "operator", "pc found", ...
  std::uint32_t pc = 0;   // 0: none
  int game = 0;           // 0: none
  std::string text;
  std::string who;  // the operator for operator actions; empty otherwise
};

struct EventFilter {
  std::optional<std::uint32_t> pc;
  std::optional<int> game;
  std::optional<std::string> kind;
  std::int64_t after_id = 0;  // above 0: the oldest events after it; else the newest
  int limit = 200;
};

class Fleet : public Views {
 public:
  // The server passes its PcLink, Seeder and Catalog through the adapters of adapters.h.
  // `clock` gives the time (tests move it); empty functions: the system's clock and zone.
  Fleet(Database& db, GameVersions& versions, CommandSender& sender, SeedControl& seeds,
        FleetClock clock = {});
  // The same over the server's real parts (the adapters of adapters.h, owned by the fleet).
  Fleet(Database& db, Catalog& catalog, PcLink& link, Seeder& seeder, FleetClock clock = {});
  ~Fleet() override;

  void OnReport(std::uint32_t pc, const Report& report);
  // Called every second.
  void Tick();
  // A version was published (the next tick seeds what is wanted; a rollout of "latest" is
  // fixed at its start and does not move).
  void VersionsChanged();
  // The settings changed (the fleet reads them again, sends the profile, sets the cap).
  void SettingsChanged();

  // Operator actions; each is recorded as an event with `who`. Raise std::invalid_argument
  // for an unknown game, version, rollout or PC.
  std::int64_t StartRollout(const RolloutRequest& request, const std::string& who);
  void PauseRollout(std::int64_t id, const std::string& who);
  void ResumeRollout(std::int64_t id, const std::string& who);
  void CancelRollout(std::int64_t id, const std::string& who);
  void RetryFailed(std::int64_t rollout, const std::string& who);
  void SavePc(std::uint32_t pc, const std::string& name, const std::string& group,
              const std::string& who);
  void StopTask(std::uint32_t pc, int game, const std::string& who);
  // Stops the game's tasks and deletes its folder on every PC that has it, then unlists it.
  void DeleteGameEverywhere(int game, const std::string& who);
  void RecordEvent(const EventInfo& event);

  std::vector<PcInfo> Pcs();
  std::vector<PcGame> Cells();
  std::vector<RolloutInfo> Rollouts();
  std::vector<EventInfo> Events(const EventFilter& filter);  // oldest first
  // The ids of the versions wanted, offered or pinned somewhere (or named by the newest
  // rollout of a game): seeded, and never collected as garbage.
  std::set<std::int64_t> VersionsInUse();

  // Views
  std::optional<std::string> SyncList(std::uint32_t pc) override;
  std::optional<std::filesystem::path> File(std::uint32_t pc, int game, ServedKind kind) override;
  void ListServed(std::uint32_t pc) override;

  struct Impl;  // the fleet's inside (fleet_state.h)

 private:
  struct RealParts;  // fleet_real_parts.cpp
  using RealPartsPtr = std::unique_ptr<RealParts, void (*)(RealParts*)>;
  Fleet(Database& db, RealPartsPtr parts, FleetClock clock);
  static void DeleteParts(RealParts* parts);

  RealPartsPtr parts_{nullptr, nullptr};  // before impl_, which refers to it
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrow::server
