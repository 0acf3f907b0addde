// The server's seeder: one libtorrent session that seeds every live version at the sync
// list's PORT, with peer exchange, under an upload cap that also holds for peers on the LAN.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/catalog/catalog.h"

namespace ferrow::server {

struct SeederSettings {
  std::string address;          // the address to listen at (the server's SERVERIP)
  int port = 0;                 // the sync list's PORT, below 32768 (0: any free port)
  std::int64_t upload_cap = 0;  // bytes per second; 0: no cap
};

struct SeederStats {
  std::int64_t uploaded = 0;     // bytes sent to peers since start, all versions
  std::int64_t upload_rate = 0;  // bytes per second now
  int peers = 0;
};

class Seeder {
 public:
  explicit Seeder(const SeederSettings& settings);
  ~Seeder();
  Seeder(const Seeder&) = delete;
  Seeder& operator=(const Seeder&) = delete;

  // Seeds the version from its tree (checked as complete, no hashing; never written to);
  // idempotent. Raises when its torrent cannot be read or does not have the version's info
  // hash.
  void Seed(const VersionInfo& version);
  void Stop(std::int64_t version_id);
  std::vector<std::int64_t> Seeding() const;
  void SetUploadCap(std::int64_t bytes_per_second);
  SeederStats Stats() const;
  // The port listened at (waits up to 10 s for the session to open it; 0: it could not).
  std::uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrow::server
