// Failed tasks: retries after 2, 10 and 30 minutes, then the PC needs attention; the
// operator's retry, stop and delete.
#include "tests/server/fleet/fleet_fixture.h"

namespace ferrow::server::testing {
namespace {

constexpr int kGame = 7;

class FailuresTest : public FleetTest {
 protected:
  // Every test starts with PC 1 running game 7's task: drive set E, version 1 published, a rollout
  // to all PCs, one tick to send the downlist, then the list is taken.
  FailuresTest() {
    Settings settings;
    settings.drive_set = "E";
    Save(settings);
    catalog_->AddGame(kGame, "Alpha", "D:\\Games\\Alpha");
    catalog_->Publish(kGame);
    Online(Pc(1));
    rollout_ = Rollout(kGame, 1);
    Run(1);
    TakeList(Pc(1), kGame);
  }

  // Each retry resends the downlist, so this count measures retries.
  std::size_t Downlists() { return sender_.To(Pc(1), "downlist").size(); }

  std::int64_t rollout_ = 0;
};

TEST_F(FailuresTest, TaskRemoveIsRetriedAfter2And10And30MinutesThenNeedsAttention) {
  // Each failure must leave the downlist untouched until exactly delay seconds have passed, and
  // then send one more.
  for (const std::int64_t delay : kRetryDelays) {
    Hear(Pc(1), Simple(Report::Kind::kTaskRemove, kGame));
    EXPECT_EQ(Cell(Pc(1), kGame)->phase, "failed");
    EXPECT_EQ(Cell(Pc(1), kGame)->retry_at, now_ + delay);
    const std::size_t before = Downlists();
    Run(static_cast<int>(delay) - 1);
    EXPECT_EQ(Downlists(), before) << "retried before " << delay << " s";
    Run(1);
    EXPECT_EQ(Downlists(), before + 1) << "not retried at " << delay << " s";
    TakeList(Pc(1), kGame);
  }
  EXPECT_EQ(EventsOf("retry").size(), 3u);
  EXPECT_TRUE(EventsOf("attention").empty());

  // The fourth failure moves the cell to attention, and no retry follows even after an hour.
  Hear(Pc(1), Simple(Report::Kind::kTaskRemove, kGame));
  EXPECT_EQ(Cell(Pc(1), kGame)->phase, "attention");
  EXPECT_EQ(EventsOf("attention").size(), 1u);
  EXPECT_EQ(EventsOf("taskremove").size(), 4u);
  const std::size_t before = Downlists();
  Run(3600);
  EXPECT_EQ(Downlists(), before);

  // The operator's retry starts the count again.
  fleet().RetryFailed(rollout_, "operator");
  Run(1);
  EXPECT_EQ(Downlists(), before + 1);
  EXPECT_EQ(Cell(Pc(1), kGame)->failures, 0);
  EXPECT_EQ(EventsOf("operator").back().who, "operator");
}

TEST_F(FailuresTest, APcThatLostItsTasksGetsItsListAgain) {
  Hear(Pc(1), Progress(kGame, 30, 800));
  Run(kNextPass);
  const std::size_t before = Downlists();
  // From the next sweep on, PC 1 answers that it has 0 tasks; the fleet then queues the game again
  // and resends the list.
  answering_[Pc(1)] = 0;  // re-imaged: no tasks at all
  Run(kSweepInterval + 1);
  EXPECT_EQ(Downlists(), before + 1);
  EXPECT_EQ(Cell(Pc(1), kGame)->phase, "queued");
}

TEST_F(FailuresTest, StopTaskNamesTheGameInItsFifthFieldAndHoldsThePc) {
  fleet().StopTask(Pc(1), kGame, "anna");
  // Game 7 sits in the fifth '|'-separated field, after four empty ones.
  EXPECT_EQ(sender_.To(Pc(1), "stoptask"), std::vector<std::string>{"stoptask||||7\r\n"});
  EXPECT_EQ(Cell(Pc(1), kGame)->phase, "stopped");
  const std::size_t before = Downlists();
  // A stopped cell gets no downlist for the 600 s that follow.
  Run(600);
  EXPECT_EQ(Downlists(), before);
  EXPECT_THROW(fleet().StopTask(Pc(9), kGame, "anna"), std::invalid_argument);
}

TEST_F(FailuresTest, DeleteEverywhereStopsThenDeletesWithTheDriveLetterThenUnlists) {
  Online(Pc(2));  // knows nothing of the game
  sender_.sent.clear();
  // PC 2 never had the game, so only PC 1 is sent anything.
  fleet().DeleteGameEverywhere(kGame, "anna");
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {Pc(1), "stoptask||||7\r\n"}, {Pc(1), "delgame|E:\\Games\\Alpha"}};
  EXPECT_EQ(sender_.sent, expected);
  EXPECT_FALSE(Cell(Pc(1), kGame));
  Run(kNextPass * 2);
  // Passing 0 makes To check every PC.
  EXPECT_TRUE(sender_.To(0, "downlist").empty());
  EXPECT_EQ(sender_.To(Pc(1), "getclientstate"),
            std::vector<std::string>{"getclientstate|free|space|E"});
  EXPECT_EQ(EventsOf("delete").size(), 1u);
  EXPECT_THROW(fleet().DeleteGameEverywhere(99, "anna"), std::invalid_argument);
}

}  // namespace
}  // namespace ferrow::server::testing
