// What each PC is handed: its sync list (a table), the keyed list's hash, the profile in
// force, and the sweep that finds PCs.
#include <ctime>

#include "platform/content_hash.h"
#include "protocol/sync_list_writer.h"
#include "tests/server/fleet/fleet_fixture.h"

namespace ferrow::server::testing {
namespace {

std::string Sha256Of(const std::string& bytes) {
  platform::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.FinishHex();
}

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ListsTest : public FleetTest {
 protected:
  ListsTest() {
    settings_.drive_set = "E";
    settings_.peer_port = 12000;
    settings_.delete_first = true;
    settings_.day = PcProfile{80, 2};
    for (const auto& [id, name] :
         {std::pair{7, "Alpha"}, {8, "Beta"}, {9, "Gamma"}, {10, "Delta"}}) {
      catalog_->AddGame(id, name, std::string("D:\\Games\\") + name);
      catalog_->Publish(id);
    }
  }

  // The list as the writer makes it for these games at version 1, from the settings.
  std::string Expected(const std::vector<int>& games, bool keyed = false) {
    protocol::SyncList list;
    list.drive_set = settings_.drive_set;
    list.max_speed = settings_.day.max_speed;
    list.max_task = settings_.day.max_task;
    list.port = settings_.peer_port;
    list.delete_first = settings_.delete_first;
    for (const int game : games) {
      // These entries are expected to exist because the constructor published each game once.
      const GameInfo info = *catalog_->versions.Game(game);
      const VersionInfo version = *catalog_->versions.VersionByNumber(game, 1);
      // The publish date (UTC) and the size in MB, rounded up.
      char date[16];
      const std::time_t published = static_cast<std::time_t>(version.published_at);
      std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&published));
      // Rounds up to whole MiB: 1 byte gives (1 + 1048575) >> 20 = 1, and 1048577 bytes give 2.
      const std::string size = std::to_string((version.size + (1 << 20) - 1) >> 20);
      protocol::SyncListEntry entry{game, info.name, "Online", date, size, info.path, "", ""};
      if (keyed) {
        // A keyed list adds the hex SHA-256 of each version's torrent and index files.
        entry.torrent_sha256 = Sha256Of(FileBytes(version.torrent));
        entry.index_sha256 = Sha256Of(FileBytes(version.index));
      }
      list.entries.push_back(entry);
    }
    return protocol::WriteSyncList(list);
  }

  Settings settings_;
};

TEST_F(ListsTest, EachPcIsListedTheGamesItNeedsNow) {
  Save(settings_);
  for (int n = 1; n <= 4; ++n) Online(Pc(n));
  fleet().SavePc(Pc(2), "", "vip", "operator");
  Rollout(7, 1);
  Rollout(8, 1, RolloutTarget{RolloutTarget::Kind::kGroup, "vip", {}});
  // The window opens an hour from now, so game 9 is not yet due for PC 3.
  Rollout(9, 1, RolloutTarget{RolloutTarget::Kind::kPcs, "", {Pc(3)}}, now_ + 3600);
  fleet().PauseRollout(Rollout(10, 1, RolloutTarget{RolloutTarget::Kind::kPcs, "", {Pc(4)}}),
                       "operator");
  Run(1);
  const struct {
    std::uint32_t pc;
    std::vector<int> games;
  } cases[] = {
      {Pc(1), {7}},     // all
      {Pc(2), {7, 8}},  // all, and its group
      {Pc(3), {7}},     // its own rollout's window has not opened
      {Pc(4), {7}},     // its own rollout is paused
  };
  for (const auto& c : cases) {
    // The failure message names the PC by its last octet.
    EXPECT_EQ(fleet().SyncList(c.pc), Expected(c.games)) << "PC " << (c.pc & 0xFF);
  }

  // Once a game is current it is no longer listed: the next list names only what is new.
  TakeList(Pc(1), 7);
  Hear(Pc(1), Simple(Report::Kind::kTaskOver, 7));
  Rollout(8, 1);
  Run(1);
  EXPECT_EQ(fleet().SyncList(Pc(1)), Expected({8}));
  // File refuses a game not listed for this PC, and also any PC the fleet does not know.
  EXPECT_FALSE(fleet().File(Pc(1), 9, ServedKind::kTorrent));
  EXPECT_FALSE(fleet().File(Pc(9), 7, ServedKind::kTorrent));
}

TEST_F(ListsTest, TheKeyedDownlistCarriesTheHashOfTheBytesServedUntilTheNextOne) {
  settings_.channel_key = "café key";
  Save(settings_);
  Online(Pc(1));
  Rollout(7, 1);
  Run(1);
  const std::vector<std::string> sent = sender_.To(Pc(1), "downlist");
  ASSERT_EQ(sent.size(), 1u);
  const std::optional<std::string> list = fleet().SyncList(Pc(1));
  ASSERT_TRUE(list);
  // The downlist sent carries the SHA-256 of the exact list text later served to the PC.
  EXPECT_EQ(sent[0], "downlist|" + Sha256Of(*list));
  EXPECT_EQ(*list, Expected({7}, true));

  // A newer version published meanwhile changes nothing of the list fixed for the PC.
  catalog_->Publish(7);
  Rollout(7, 2);
  // The list stays fixed until the next downlist, even after version 2 is rolled out.
  EXPECT_EQ(fleet().SyncList(Pc(1)), list);
}

TEST_F(ListsTest, TheProfileGoesOutAtEachSwitchAndANightOfNoTasksHoldsTheLists) {
  settings_.night = PcProfile{40, 0};
  settings_.night_from_hour = 22;
  settings_.night_to_hour = 6;
  settings_.upload_cap = 5'000'000;
  Save(settings_);
  // kStart is 08:00 UTC, and 14 h less 3 s gives 21:59:57 under the fixture's local_hour.
  now_ = kStart + 14 * 3600 - 3;  // 21:59:57
  Online(Pc(1));
  Run(1);
  // Day profile {80, 2}: the command shows the two values in the reverse of their order in the
  // PcProfile initialiser.
  EXPECT_EQ(sender_.To(Pc(1), "p2pinfo").back(), "p2pinfo|2|80");
  sender_.sent.clear();
  Run(2);  // 22:00:00
  // At the switch, the night profile goes out once and the seeder receives the upload cap.
  EXPECT_EQ(sender_.To(Pc(1), "p2pinfo"), std::vector<std::string>{"p2pinfo|0|40"});
  EXPECT_EQ(seeds_.caps.back(), 5'000'000);

  Rollout(7, 1);
  Run(600);
  // At night the profile allows 0 tasks, so no downlist goes out for 600 s after the rollout.
  EXPECT_TRUE(sender_.To(Pc(1), "downlist").empty());
  // 08:00 plus 22 h is 06:00 the next day; one second less is 05:59:59. The PC is heard again
  // after the clock jump.
  now_ = kStart + 22 * 3600 - 1;  // 05:59:59
  Online(Pc(1));
  Run(1);
  EXPECT_EQ(sender_.To(Pc(1), "p2pinfo").back(), "p2pinfo|2|80");
  // At 06:00 the day profile returns and the held downlist is sent once.
  EXPECT_EQ(sender_.To(Pc(1), "downlist").size(), 1u);
}

TEST_F(ListsTest, TheSweepFindsPcsInTheSubnetsEveryMinute) {
  settings_.subnets = {"10.0.1.0/30"};
  Save(settings_);
  Run(1);
  const std::uint32_t a = Pc(256 + 1), b = Pc(256 + 2);
  EXPECT_EQ(sender_.PcsSent("gettasknu"), (std::set<std::uint32_t>{a, b}));
  // A probed address is not listed as a PC until it answers.
  EXPECT_TRUE(fleet().Pcs().empty());

  Hear(b, TaskCount(0));
  ASSERT_EQ(fleet().Pcs().size(), 1u);
  EXPECT_TRUE(fleet().Pcs()[0].online);
  EXPECT_EQ(EventsOf("pc found").size(), 1u);
  // The first answer triggers a drive-space query for the settings' drive set E.
  EXPECT_EQ(sender_.To(b, "getclientstate"),
            std::vector<std::string>{"getclientstate|free|space|E"});
  Report state = Simple(Report::Kind::kClientState);
  state.free_gb = 12.5;
  state.used_gb = 100;
  Hear(b, state);
  EXPECT_EQ(fleet().Pcs()[0].free_gb, 12.5);

  Run(kSweepInterval - 1);
  // a never answers, so it is probed again only once a full sweep interval has passed.
  EXPECT_EQ(sender_.To(a, "gettasknu").size(), 1u);
  Run(1);
  EXPECT_EQ(sender_.To(a, "gettasknu").size(), 2u);
  // b is not in answering_, so it stays silent and after kOnlineWindow it counts as offline.
  Run(kOnlineWindow);
  EXPECT_FALSE(fleet().Pcs()[0].online);
}

}  // namespace
}  // namespace ferrow::server::testing
