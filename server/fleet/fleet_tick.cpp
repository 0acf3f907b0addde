// The fleet's one-second pass: the profile in force, the sweep for PCs, "downlist" in waves
// with re-sends, progress polls and the seeding of every version in use.
#include <set>

#include "server/fleet/commands.h"
#include "server/fleet/fleet_state.h"

namespace ferrow::server {

void Fleet::Impl::SwitchProfile() {
  const int from = settings.night_from_hour, to = settings.night_to_hour;
  const int hour = clock.local_hour(Now());
  const bool night =
      from != to && (from < to ? hour >= from && hour < to : hour >= from || hour < to);
  if (night_in_force == night) return;
  night_in_force = night;
  for (const auto& [address, pc] : pcs) {
    if (Online(pc)) SendProfile(pc);
  }
  seeds.SetUploadCap(settings.upload_cap);
}

void Fleet::Impl::Sweep() {
  const std::int64_t now = Now();
  if (last_sweep != 0 && now - last_sweep < kSweepInterval) return;
  if (sender.Backlog() > kSweepBacklog) return;
  last_sweep = now;
  std::vector<Subnet> subnets;
  for (const std::string& text : settings.subnets) {
    if (const auto subnet = ParseSubnet(text)) subnets.push_back(*subnet);
  }
  const auto swept = [&](std::uint32_t address) {
    for (const Subnet& subnet : subnets) {
      if (address >= subnet.first && address <= subnet.last) return true;
    }
    return false;
  };
  for (const Subnet& subnet : subnets) {
    for (std::uint64_t address = subnet.first; address <= subnet.last; ++address) {
      sender.Send(static_cast<std::uint32_t>(address), "gettasknu");
    }
  }
  for (const auto& [address, pc] : pcs) {
    if (!swept(address)) sender.Send(address, "gettasknu");
  }
}

void Fleet::Impl::GiveUpList(Pc& pc) {
  pc.starting = false;
  pc.next_attempt = Now() + kNextPass;
  // The list never reached the PC: what it names is still to be sent.
  for (auto& [game, cell] : pc.games) {
    if (cell.phase == "queued") SetPhase(pc, game, "behind");
  }
}

void Fleet::Impl::StartPhases() {
  const std::int64_t now = Now();
  for (auto& [address, pc] : pcs) {
    if (!pc.starting) continue;
    if (pc.served) {
      // The list is out; the phase ends at the first sign of a task (or soon after, when
      // the list started nothing new).
      if (pc.started || now - pc.served_at >= kServedToStart) pc.starting = false;
    } else if (!pc.synced) {
      if (now - pc.downlist_sent_at < kSyncStateWait) continue;
      if (pc.sends < kDownlistSends) {
        // A busy PC drops datagrams: the same command again, for the same list.
        ++pc.sends;
        pc.downlist_sent_at = now;
        sender.Send(address, pc.downlist_text);
      } else {
        GiveUpList(pc);
      }
    } else if (now - pc.last_downlist >= kStartPhaseEnd) {
      GiveUpList(pc);  // it took the command, yet never fetched the list
    }
  }
}

void Fleet::Impl::Waves() {
  // A list's MAXTASK of 0 reads as 1 on the PC: while the profile holds starts, no list goes.
  if (Profile().max_task == 0) return;
  int starting = 0;
  for (const auto& [address, pc] : pcs) starting += pc.starting ? 1 : 0;
  for (auto& [address, pc] : pcs) {
    if (starting >= kStartPhaseLimit) break;
    if (!NeedsDownlist(pc)) continue;
    SendDownlist(pc);
    starting += pc.starting ? 1 : 0;
  }
}

void Fleet::Impl::SendDownlist(Pc& pc) {
  std::string bytes;
  try {
    bytes = FixList(pc);
  } catch (const std::exception& error) {
    // A game whose name or path the PC would misread, or a version whose files are gone:
    // noted once, tried again later.
    pc.next_attempt = Now() + kClientStateInterval;
    if (!pc.list_error_noted) {
      pc.list_error_noted = true;
      AddEvent("attention", pc.address, 0, std::string("its list cannot be made: ") + error.what());
    }
    return;
  }
  pc.list_error_noted = false;
  pc.starting = true;
  pc.synced = pc.served = pc.started = false;
  pc.sends = 1;
  pc.downlist_sent_at = Now();
  pc.downlist_text = DownlistCommand(bytes, !settings.channel_key.empty());
  sender.Send(pc.address, pc.downlist_text);
}

void Fleet::Impl::Polls() {
  const std::int64_t now = Now();
  for (auto& [address, pc] : pcs) {
    if (!Online(pc)) continue;
    if (now - pc.last_client_state >= kClientStateInterval) SendClientState(pc);
    bool work = false;
    for (const auto& [game, cell] : pc.games) {
      work = work || cell.phase == "queued" || InFlight(cell.phase);
    }
    if (!work || pc.starting) continue;
    if (now - std::max(pc.last_progress, pc.last_poll) < kPollInterval) continue;
    pc.last_poll = now;
    sender.Send(address, "gettaskstate");
    sender.Send(address, "getnowtaskstate");
  }
}

std::vector<VersionInfo> Fleet::Impl::InUse() const {
  std::set<std::pair<int, int>> used;  // game, version number
  for (const auto& [game, live] : live_rollouts) {
    used.emplace(game, live.front()->version);  // the newest, even while it covers no PC
  }
  for (const auto& [address, pc] : pcs) {
    for (const auto& [game, live] : live_rollouts) {
      if (const Rollout* rollout = Deciding(pc, game)) used.emplace(game, rollout->version);
    }
    for (const auto& [game, cell] : pc.games) {
      if (cell.offered) used.emplace(game, cell.offered);
      if (cell.pinned) used.emplace(game, cell.pinned);
    }
  }
  std::vector<VersionInfo> in_use;
  for (const auto& [game, number] : used) {
    if (auto version = versions.VersionByNumber(game, number)) in_use.push_back(*version);
  }
  return in_use;
}

void Fleet::Impl::SyncSeeds() {
  const std::int64_t now = Now();
  if (!seeds_dirty && now - last_seed_check < kSeedCheckInterval) return;
  seeds_dirty = false;
  last_seed_check = now;
  const std::vector<std::int64_t> seeding = seeds.Seeding();
  const std::set<std::int64_t> seeded(seeding.begin(), seeding.end());
  std::set<std::int64_t> wanted;
  for (const VersionInfo& version : InUse()) {
    wanted.insert(version.id);
    if (!seeded.count(version.id)) seeds.Seed(version);
  }
  for (const std::int64_t id : seeded) {
    if (!wanted.count(id)) seeds.Stop(id);
  }
}

}  // namespace ferrow::server
