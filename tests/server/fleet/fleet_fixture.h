// A fleet on a real database in a temporary folder, with the real catalogue, recorders in
// place of the PCs' channel and the seeder, and a clock the test moves. PC addresses are host-order
// numbers that never leave the process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/catalog/content_store.h"
#include "server/fleet/adapters.h"
#include "server/fleet/fleet.h"
#include "server/fleet/intervals.h"
#include "tests/support/sandbox.h"

namespace ferrow::server::testing {

class RecordingSender final : public CommandSender {
 public:
  void Send(std::uint32_t pc, const std::string& text) override { sent.emplace_back(pc, text); }
  // The commands of a PC (or of every PC with 0) that start with `prefix`.
  std::vector<std::string> To(std::uint32_t pc, const std::string& prefix = {}) const {
    std::vector<std::string> texts;
    for (const auto& [to, text] : sent) {
      if ((pc == 0 || to == pc) && text.rfind(prefix, 0) == 0) texts.push_back(text);
    }
    return texts;
  }
  std::set<std::uint32_t> PcsSent(const std::string& prefix) const {
    std::set<std::uint32_t> pcs;
    for (const auto& [to, text] : sent) {
      if (text.rfind(prefix, 0) == 0) pcs.insert(to);
    }
    return pcs;
  }
  std::vector<std::pair<std::uint32_t, std::string>> sent;
};

class FakeSeeds final : public SeedControl {
 public:
  void Seed(const VersionInfo& version) override { seeding.insert(version.id); }
  void Stop(std::int64_t id) override { seeding.erase(id); }
  std::vector<std::int64_t> Seeding() const override { return {seeding.begin(), seeding.end()}; }
  void SetUploadCap(std::int64_t cap) override { caps.push_back(cap); }
  std::set<std::int64_t> seeding;
  std::vector<std::int64_t> caps;
};

// The real catalogue on the test's database, with games published from a staging folder.
class TestCatalog {
 public:
  TestCatalog(Database& db, std::filesystem::path folder)
      : catalog(db, folder / "data"), versions(catalog), db_(db), folder_(std::move(folder)) {}
  void AddGame(int id, const std::string& name, const std::string& path) {
    catalog.SaveGame(GameInfo{id, name, "Online", path});
  }
  // The game's next version: its one file holds bytes of its own.
  VersionInfo Publish(int game) {
    const std::filesystem::path stage =
        folder_ / "stage" / std::to_string(game) / catalog.Game(game)->name;
    std::filesystem::create_directories(stage);
    std::ofstream(stage / "game.bin", std::ios::binary | std::ios::trunc)
        << "game " << game << " published " << ++published_ << " times";
    return server::Publish(db_, folder_ / "data", game, stage);
  }

  Catalog catalog;
  CatalogVersions versions;  // what the fleet is given

 private:
  Database& db_;
  std::filesystem::path folder_;
  int published_ = 0;
};

// 10.0.0.n in host byte order.
constexpr std::uint32_t Pc(int n) {
  return (10u << 24) | static_cast<std::uint32_t>(n);
}

inline Report Simple(Report::Kind kind, int game = 0) {
  Report report;
  report.kind = kind;
  report.game = game;
  report.drive_set = "D";
  return report;
}

inline Report TaskCount(int n) {
  Report report = Simple(Report::Kind::kTaskCount);
  report.count = n;
  return report;
}

inline Report Progress(int game, int percent, double speed) {
  Report report = Simple(Report::Kind::kTaskProgress);
  report.count = 1;
  report.progress.push_back(TaskProgress{game, percent, 100.0, 50.0, speed});
  return report;
}

class FleetTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStart = 1'800'000'000;  // 08:00 in the test's zone (UTC)

  FleetTest() : folder_(box_.NativePath()) { OpenDatabase(); }
  ~FleetTest() override {
    fleet_.reset();
    catalog_.reset();
    db_.reset();
    RemoveTree(folder_ / "data");  // the store's files are read-only
  }

  void OpenDatabase() {
    db_ = std::make_unique<Database>((folder_ / "state.db").string());
    catalog_ = std::make_unique<TestCatalog>(*db_, folder_);
  }

  Fleet& fleet() {
    if (!fleet_) {
      FleetClock clock;
      clock.now = [this] { return now_; };
      clock.local_hour = [](std::int64_t t) { return static_cast<int>(t / 3600 % 24); };
      fleet_ = std::make_unique<Fleet>(*db_, catalog_->versions, sender_, seeds_, clock);
    }
    return *fleet_;
  }

  // The server killed and started again on the same database.
  void Restart() {
    fleet_.reset();
    catalog_.reset();
    db_.reset();
    OpenDatabase();
    sender_.sent.clear();
    answered_ = 0;
  }

  void Save(const Settings& settings) {
    SaveSettings(*db_, settings);
    if (fleet_) fleet_->SettingsChanged();
  }

  // Moves the clock second by second, ticking the fleet each time; the PCs in `answering_`
  // answer the sweep's "gettasknu" with their number of tasks.
  void Run(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      ++now_;
      fleet().Tick();
      while (answered_ < sender_.sent.size()) {
        const auto [pc, text] = sender_.sent[answered_++];
        const auto found = answering_.find(pc);
        if (text == "gettasknu" && found != answering_.end()) {
          fleet().OnReport(pc, TaskCount(found->second));
        }
      }
    }
  }

  // The PC answers (it has a task running, so that no answer of its own voids its state).
  void Online(std::uint32_t pc) {
    fleet().OnReport(pc, TaskCount(1));
    answering_.emplace(pc, 1);
  }
  void Hear(std::uint32_t pc, const Report& report) { fleet().OnReport(pc, report); }

  // A PC takes its "downlist", fetches its list and starts the game's task.
  void TakeList(std::uint32_t pc, int game) {
    Hear(pc, Simple(Report::Kind::kSyncState));
    ASSERT_TRUE(fleet().SyncList(pc));
    fleet().ListServed(pc);
    Hear(pc, Simple(Report::Kind::kGetTorrent, game));
  }

  std::optional<PcGame> Cell(std::uint32_t pc, int game) {
    for (const PcGame& cell : fleet().Cells()) {
      if (cell.pc == pc && cell.game == game) return cell;
    }
    return std::nullopt;
  }

  std::int64_t Rollout(int game, int version, RolloutTarget target = {}, std::int64_t from = 0,
                       std::int64_t until = 0) {
    RolloutRequest request;
    request.game = game;
    request.version = version;
    request.target = std::move(target);
    request.window_start = from;
    request.window_end = until;
    return fleet().StartRollout(request, "operator");
  }

  std::vector<EventInfo> EventsOf(const std::string& kind) {
    EventFilter filter;
    filter.kind = kind;
    return fleet().Events(filter);
  }

  ferrow::testing::Sandbox box_;
  std::filesystem::path folder_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<TestCatalog> catalog_;
  RecordingSender sender_;
  FakeSeeds seeds_;
  std::int64_t now_ = kStart;
  std::map<std::uint32_t, int> answering_;
  std::size_t answered_ = 0;
  std::unique_ptr<Fleet> fleet_;
};

}  // namespace ferrow::server::testing
