// The tests' movable wall clock (lab/clock_shift.cpp), linked in ahead of the C library so
// that it stands in for the clock functions of this program, as it does preloaded.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The clock as the kernel keeps it, past the shift.
long RealSeconds(clockid_t id) {
  timespec now{};
  syscall(SYS_clock_gettime, id, &now);
  return now.tv_sec;
}

long ShiftedSeconds(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return now.tv_sec;
}

// Whether `shift` is `expected` seconds, give or take the second the readings straddle.
bool About(long shift, long expected) {
  return std::labs(shift - expected) <= 1;
}

class ClockShiftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ferrow-clock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    file_ = folder_ / "clock";
    Move(0);
    setenv("FERROW_CLOCK_FILE", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FERROW_CLOCK_FILE");
    fs::remove_all(folder_);
  }

  // Replaces the file in one step, as the end-to-end tests do.
  void Move(long seconds) {
    const fs::path next = folder_ / "clock.new";
    std::ofstream(next) << "+" << seconds << "\n";
    fs::rename(next, file_);
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(ClockShiftTest, ShiftsTheWallClocksOnly) {
  Move(185);
  EXPECT_TRUE(About(ShiftedSeconds(CLOCK_REALTIME) - RealSeconds(CLOCK_REALTIME), 185));
  EXPECT_TRUE(About(ShiftedSeconds(CLOCK_REALTIME_COARSE) - RealSeconds(CLOCK_REALTIME), 185));
  EXPECT_TRUE(About(time(nullptr) - RealSeconds(CLOCK_REALTIME), 185));
  EXPECT_TRUE(About(ShiftedSeconds(CLOCK_MONOTONIC) - RealSeconds(CLOCK_MONOTONIC), 0));
}

TEST_F(ClockShiftTest, AMissingFileShiftsNothing) {
  fs::remove(file_);
  EXPECT_TRUE(About(ShiftedSeconds(CLOCK_REALTIME) - RealSeconds(CLOCK_REALTIME), 0));
}

// Threads that read the clock while it moves forward never see it go back: a reading set
// back by the shift made a Wine program's 1 ms Sleep last the whole shift.
TEST_F(ClockShiftTest, ThreadsReadingWhileTheClockMovesNeverSeeItGoBack) {
  constexpr int kThreads = 6;
  constexpr int kMoves = 40;
  std::atomic<bool> stop{false};
  std::atomic<long> readings{0};
  std::atomic<int> went_back{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kThreads; ++i) {
    readers.emplace_back([&] {
      long last = ShiftedSeconds(CLOCK_REALTIME);
      while (!stop) {
        const long now = ShiftedSeconds(CLOCK_REALTIME);
        if (now < last) ++went_back;
        last = now;
        ++readings;
      }
    });
  }
  for (int move = 1; move <= kMoves; ++move) {
    Move(move * 185L);
    // Every move is read many times before the next.
    const long until = readings + 2000;
    while (readings < until) std::this_thread::yield();
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(went_back, 0);
  EXPECT_TRUE(About(ShiftedSeconds(CLOCK_REALTIME) - RealSeconds(CLOCK_REALTIME), kMoves * 185L));
}

}  // namespace
