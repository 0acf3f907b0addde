// The server's real parts behind the fleet's interfaces.
#pragma once

#include "server/catalog/catalog.h"
#include "server/fleet/fleet_ports.h"
#include "server/link/pc_link.h"
#include "server/seed/seeder.h"

namespace ferrow::server {

// Each adapter holds a reference to the part it forwards to, so that part must outlive the
// adapter. Every call passes straight through with its arguments unchanged.
class LinkSender final : public CommandSender {
 public:
  explicit LinkSender(PcLink& link) : link_(link) {}
  void Send(std::uint32_t pc, const std::string& text) override { link_.Send(pc, text); }
  // The backlog is whatever PcLink reports.
  std::size_t Backlog() const override { return link_.Backlog(); }

 private:
  PcLink& link_;
};

// Calls reach the Seeder in the order the fleet makes them, with nothing buffered in between.
class SeederControl final : public SeedControl {
 public:
  explicit SeederControl(Seeder& seeder) : seeder_(seeder) {}
  void Seed(const VersionInfo& version) override { seeder_.Seed(version); }
  void Stop(std::int64_t version_id) override { seeder_.Stop(version_id); }
  std::vector<std::int64_t> Seeding() const override { return seeder_.Seeding(); }
  void SetUploadCap(std::int64_t bytes_per_second) override {
    seeder_.SetUploadCap(bytes_per_second);
  }

 private:
  Seeder& seeder_;
};

// Lookups return whatever the Catalog returns, including an empty optional.
class CatalogVersions final : public GameVersions {
 public:
  explicit CatalogVersions(Catalog& catalog) : catalog_(catalog) {}
  std::optional<GameInfo> Game(int id) override { return catalog_.Game(id); }
  std::optional<VersionInfo> VersionByNumber(int game, int number) override {
    return catalog_.VersionByNumber(game, number);
  }
  std::optional<VersionInfo> Latest(int game) override { return catalog_.Latest(game); }

 private:
  Catalog& catalog_;
};

}  // namespace ferrow::server
