// What the fleet drives, as small interfaces: the PCs' command channel, the seeder and the
// catalogue's versions. The server plugs in PcLink, Seeder and Catalog (adapters.h); tests
// plug in recorders and fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/catalog/catalog.h"

namespace ferrow::server {

class CommandSender {
 public:
  virtual ~CommandSender() = default;
  // Queues a command text for the PC at `pc` (IPv4, host byte order).
  virtual void Send(std::uint32_t pc, const std::string& text) = 0;
  // Commands queued and not yet sent (a sweep waits while the last one is still going out).
  virtual std::size_t Backlog() const { return 0; }
};

class SeedControl {
 public:
  virtual ~SeedControl() = default;
  virtual void Seed(const VersionInfo& version) = 0;
  virtual void Stop(std::int64_t version_id) = 0;
  virtual std::vector<std::int64_t> Seeding() const = 0;
  virtual void SetUploadCap(std::int64_t bytes_per_second) = 0;
};

// The games and versions the fleet rolls out.
class GameVersions {
 public:
  virtual ~GameVersions() = default;
  virtual std::optional<GameInfo> Game(int id) = 0;
  virtual std::optional<VersionInfo> VersionByNumber(int game, int number) = 0;
  virtual std::optional<VersionInfo> Latest(int game) = 0;
};

struct FleetClock {
  // Seconds since 1970 UTC; empty: the system clock.
  std::function<std::int64_t()> now;
  // The local hour (0-23) at a time given as seconds since 1970 UTC; empty: the system's
  // time zone.
  std::function<int(std::int64_t)> local_hour;
};

}  // namespace ferrow::server
