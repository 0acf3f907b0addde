// Rollouts: who gets "downlist" and when, pins, completion, and a restart in between.
#include "tests/server/fleet/fleet_fixture.h"

namespace ferrow::server::testing {
namespace {

constexpr int kGame = 7;

class RolloutTest : public FleetTest {
 protected:
  RolloutTest() {
    catalog_->AddGame(kGame, "Alpha", "D:\\Games\\Alpha");
    catalog_->Publish(kGame);
  }
};

// Forty PCs are online, yet the first pass sends "downlist" to exactly 32 of them. Once ten of
// those fetch their lists, the other eight get theirs on the next pass, which brings the count of
// distinct PCs to 40.
TEST_F(RolloutTest, WavesHoldAtMost32PcsInTheirStartPhase) {
  for (int n = 1; n <= 40; ++n) Online(Pc(n));
  Rollout(kGame, 1);
  Run(1);
  const std::set<std::uint32_t> first = sender_.PcsSent("downlist");
  ASSERT_EQ(first.size(), 32u);

  // Ten of them fetch their lists and start: as many others get theirs.
  int done = 0;
  for (const std::uint32_t pc : first) {
    // done is checked before it is increased, so TakeList runs for done values 0 through 9 (ten
    // PCs) and the loop breaks on the eleventh.
    if (done++ == 10) break;
    TakeList(pc, kGame);
  }
  Run(1);
  EXPECT_EQ(sender_.PcsSent("downlist").size(), 40u);
  // The test expects the total under PC 0 to equal the 40 distinct PCs, meaning no PC was sent
  // "downlist" twice.
  std::size_t downlists = sender_.To(0, "downlist").size();
  EXPECT_EQ(downlists, 40u);
}

// PC 1 answers with syncstate and is sent "downlist" once; PC 2 never answers, so it is sent the
// list kDownlistSends times and then nothing more, until a later pass sends it again.
TEST_F(RolloutTest, DownlistIsSentAgainUntilSyncStateThenWaitsForTheNextPass) {
  Online(Pc(1));
  Online(Pc(2));
  Rollout(kGame, 1);
  Run(1);
  Hear(Pc(1), Simple(Report::Kind::kSyncState));  // PC 1 took it; PC 2 drops everything
  // Ten sync waits is long enough for every resend to PC 2 to have gone out, so a count of exactly
  // kDownlistSends shows the resends are capped.
  Run(kSyncStateWait * 10);
  EXPECT_EQ(sender_.To(Pc(1), "downlist").size(), 1u);
  EXPECT_EQ(sender_.To(Pc(2), "downlist").size(), static_cast<std::size_t>(kDownlistSends));

  Online(Pc(2));
  // Going online again and waiting a full pass is what lets PC 2 be sent the list once more, above
  // the cap.
  Run(kNextPass);
  EXPECT_GT(sender_.To(Pc(2), "downlist").size(), static_cast<std::size_t>(kDownlistSends));
}

// PCs 2 and 3 are saved into group "vip". Game 7 goes to all four PCs, game 8 to the group (PCs 2
// and 3), and game 9 to PC 4 alone.
TEST_F(RolloutTest, TargetsAllAGroupOrChosenPcs) {
  for (int n = 1; n <= 4; ++n) Online(Pc(n));
  fleet().SavePc(Pc(2), "pc2", "vip", "operator");
  fleet().SavePc(Pc(3), "pc3", "vip", "operator");
  catalog_->AddGame(8, "Beta", "D:\\Games\\Beta");
  catalog_->AddGame(9, "Gamma", "D:\\Games\\Gamma");
  catalog_->Publish(8);
  catalog_->Publish(9);
  Rollout(kGame, 1);
  Rollout(8, 1, RolloutTarget{RolloutTarget::Kind::kGroup, "vip", {}});
  Rollout(9, 1, RolloutTarget{RolloutTarget::Kind::kPcs, "", {Pc(4)}});
  // For each PC, this gathers the games whose cell is wanted, so the map can be compared whole
  // against the targets.
  std::map<std::uint32_t, std::set<int>> wanted;
  for (const PcGame& cell : fleet().Cells()) {
    if (cell.wanted) wanted[cell.pc].insert(cell.game);
  }
  const std::map<std::uint32_t, std::set<int>> expected = {
      {Pc(1), {kGame}}, {Pc(2), {kGame, 8}}, {Pc(3), {kGame, 8}}, {Pc(4), {kGame, 9}}};
  EXPECT_EQ(wanted, expected);
  // Only one version of kGame is published here, so version 5 is refused; Pc(99) was never brought
  // online or saved, so a target naming it is refused as well.
  EXPECT_THROW(Rollout(kGame, 5), std::invalid_argument);
  EXPECT_THROW(Rollout(kGame, 1, RolloutTarget{RolloutTarget::Kind::kPcs, "", {Pc(99)}}),
               std::invalid_argument);
}

// The task started from the version 1 list stays pinned to version 1's torrent and index while
// version 2 is offered. Its task over records observed 1 and phase "behind", and files are then
// served from version 2. A second list and task over make the cell "current" and the rollout
// "done".
TEST_F(RolloutTest, PinAtGetTorrentHoldsWhileANewerVersionComesThenTaskOverMakesItCurrent) {
  Online(Pc(1));
  Rollout(kGame, 1);
  Run(1);
  TakeList(Pc(1), kGame);
  const VersionInfo v1 = *catalog_->versions.VersionByNumber(kGame, 1);
  Hear(Pc(1), Progress(kGame, 10, 500));
  EXPECT_EQ(Cell(Pc(1), kGame)->phase, "downloading");

  // Version 2 is published and rolled out mid-download: the PC's list now offers it, but the
  // task running is still served the pair it was pinned to.
  catalog_->Publish(kGame);
  Rollout(kGame, 0);
  Run(kStartPhaseEnd + 1);
  EXPECT_EQ(Cell(Pc(1), kGame)->offered, 2);
  EXPECT_EQ(fleet().File(Pc(1), kGame, ServedKind::kTorrent), v1.torrent);
  EXPECT_EQ(fleet().File(Pc(1), kGame, ServedKind::kIndex), v1.index);

  Hear(Pc(1), Simple(Report::Kind::kTaskOver, kGame));
  PcGame cell = *Cell(Pc(1), kGame);
  EXPECT_EQ(cell.observed, 1);
  EXPECT_EQ(cell.phase, "behind");
  EXPECT_EQ(fleet().File(Pc(1), kGame, ServedKind::kTorrent),
            catalog_->versions.VersionByNumber(kGame, 2)->torrent);

  // Its next list brings version 2 along.
  Run(kNextPass + 1);
  TakeList(Pc(1), kGame);
  Hear(Pc(1), Simple(Report::Kind::kTaskOver, kGame));
  cell = *Cell(Pc(1), kGame);
  EXPECT_EQ(cell.observed, 2);
  EXPECT_EQ(cell.phase, "current");
  EXPECT_EQ(fleet().Rollouts().back().state, "done");
  // Once the rollout is done, three more passes send PC 1 no further "downlist".
  const std::size_t sent = sender_.To(Pc(1), "downlist").size();
  Run(kNextPass * 3);
  EXPECT_EQ(sender_.To(Pc(1), "downlist").size(), sent);
  EXPECT_EQ(EventsOf("taskover").size(), 2u);
}

// The window opens at now_+3600 and closes at now_+7200.
TEST_F(RolloutTest, WindowHoldsTheRolloutBeforeItsStartAndStartsNothingAfterItsEnd) {
  Online(Pc(1));
  Rollout(kGame, 1, {}, now_ + 3600, now_ + 7200);
  // Running 3599 seconds stops one second short of the start; Run(2) then crosses it.
  Run(3599);
  EXPECT_TRUE(sender_.To(0, "downlist").empty());
  Run(2);
  EXPECT_EQ(sender_.PcsSent("downlist"), std::set<std::uint32_t>{Pc(1)});
  TakeList(Pc(1), kGame);

  // After the end: neither a retry nor a PC that comes later gets a list.
  now_ += 3600;
  Online(Pc(2));
  Hear(Pc(1), Simple(Report::Kind::kTaskRemove, kGame));
  // The wait covers the retry delay at index 2 plus a pass, so a retry for the removed task or a
  // list for PC 2 would have been sent by now if the window still allowed it.
  Run(kRetryDelays[2] + kNextPass);
  EXPECT_EQ(sender_.PcsSent("downlist"), std::set<std::uint32_t>{Pc(1)});
  EXPECT_EQ(sender_.To(Pc(1), "downlist").size(), 1u);
}

// Before the restart, PC 1 is done, PC 2 is pinned and downloading, and PC 3 never answered. Each
// of these states must come back after the restart.
TEST_F(RolloutTest, ARestartedServerCarriesTheRolloutOn) {
  Online(Pc(1));
  Online(Pc(2));
  Online(Pc(3));
  Rollout(kGame, 1);
  Run(1);
  TakeList(Pc(1), kGame);
  Hear(Pc(1), Simple(Report::Kind::kTaskOver, kGame));  // done
  TakeList(Pc(2), kGame);                               // pinned, downloading
  Hear(Pc(2), Progress(kGame, 40, 900));
  // PC 3 was sent its "downlist" and never answered.
  const std::optional<std::string> list = fleet().SyncList(Pc(2));

  Restart();
  EXPECT_EQ(fleet().SyncList(Pc(2)), list);
  EXPECT_EQ(Cell(Pc(1), kGame)->phase, "current");
  EXPECT_EQ(Cell(Pc(2), kGame)->pinned, 1);
  EXPECT_EQ(Cell(Pc(2), kGame)->phase, "downloading");
  EXPECT_EQ(Cell(Pc(3), kGame)->phase, "behind");
  Run(1);
  // The sender's record after the restart holds only PC 3: PC 1 is current and PC 2 is still
  // mid-task.
  EXPECT_EQ(sender_.PcsSent("downlist"), std::set<std::uint32_t>{Pc(3)});
  EXPECT_EQ(fleet().File(Pc(2), kGame, ServedKind::kIndex),
            catalog_->versions.VersionByNumber(kGame, 1)->index);

  // PC 2 went silent: it is polled, and it finishes.
  Run(kPollInterval);
  EXPECT_FALSE(sender_.To(Pc(2), "gettaskstate").empty());
  EXPECT_FALSE(sender_.To(Pc(2), "getnowtaskstate").empty());
  Hear(Pc(2), Simple(Report::Kind::kTaskOver, kGame));
  EXPECT_EQ(Cell(Pc(2), kGame)->phase, "current");
}

// A version is seeded while some PC's list still offers it. After version 1's rollout is cancelled
// and version 2's is started, both versions are seeded until the PC takes its new list; the next
// seed check then drops version 1.
TEST_F(RolloutTest, VersionsInUseAreSeededAndOthersStopped) {
  Online(Pc(1));
  const std::int64_t first = Rollout(kGame, 1);
  Run(1);
  EXPECT_EQ(seeds_.seeding,
            std::set<std::int64_t>{catalog_->versions.VersionByNumber(kGame, 1)->id});
  catalog_->Publish(kGame);
  fleet().CancelRollout(first, "operator");
  Rollout(kGame, 2);
  Run(1);
  // Version 1 stays: the PC's list still offers it.
  EXPECT_EQ(seeds_.seeding.size(), 2u);
  // kNextPass + kStartPhaseEnd is waited so the PC is offered version 2 before it takes its list.
  Run(kNextPass + kStartPhaseEnd);
  TakeList(Pc(1), kGame);
  Run(kSeedCheckInterval);
  EXPECT_EQ(seeds_.seeding,
            std::set<std::int64_t>{catalog_->versions.VersionByNumber(kGame, 2)->id});
  EXPECT_EQ(fleet().VersionsInUse(), seeds_.seeding);
}

}  // namespace
}  // namespace ferrow::server::testing
