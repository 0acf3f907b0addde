#include "client/link/channel_stamps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/config.h"
#include "platform/socket_api.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

constexpr std::int64_t kWindow = 120'000'000;
constexpr std::int64_t kNow = 1'700'000'000'000'000;

std::uint32_t Ip(const char* dotted) {
  return *platform::ParseIPv4(dotted);
}

class ChannelStampsTest : public ::testing::Test {
 protected:
  ChannelStamps Load(std::int64_t now = kNow) const {
    return ChannelStamps(sandbox_.PathOf(kChannelStampsName), now, kWindow);
  }
  testing::Sandbox sandbox_;
};

// A restarted client reads the stamps it took: what it took before is refused, each sender
// by its own stamp.
TEST_F(ChannelStampsTest, TakenStampsSurviveARestart) {
  {
    ChannelStamps stamps = Load();
    ASSERT_TRUE(stamps.Take(Ip("192.168.1.10"), kNow, kNow));
    ASSERT_TRUE(stamps.Take(Ip("192.168.1.11"), kNow - 50'000'000, kNow));
  }
  EXPECT_EQ(sandbox_.ReadFile(kChannelStampsName),
            "192.168.1.10=1700000000000000\r\n192.168.1.11=1699999950000000\r\n");
  if (!platform::kWindows) {
    EXPECT_EQ(std::filesystem::status(sandbox_.NativeOf(kChannelStampsName)).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  const ChannelStamps restarted = Load(kNow + 1'000'000);
  const struct {
    const char* sender;
    std::int64_t stamp;
    bool is_new;
  } cases[] = {
      {"192.168.1.10", kNow, false},
      {"192.168.1.10", kNow + 1, true},
      {"192.168.1.11", kNow - 50'000'000, false},
      {"192.168.1.11", kNow - 49'999'999, true},
      {"192.168.1.12", kNow - 60'000'000, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stamp > restarted.Last(Ip(c.sender)), c.is_new) << c.sender << " " << c.stamp;
  }
}

// A stamp older than the window is left out of the file: nothing at or below it is taken
// anyway, and the file stays small however many senders came and went.
TEST_F(ChannelStampsTest, StampsOutsideTheWindowAreDropped) {
  ChannelStamps stamps = Load();
  ASSERT_TRUE(stamps.Take(Ip("10.0.0.1"), kNow, kNow));
  ASSERT_TRUE(stamps.Take(Ip("10.0.0.2"), kNow + kWindow + 1, kNow + kWindow + 1));
  EXPECT_EQ(sandbox_.ReadFile(kChannelStampsName), "10.0.0.2=1700000120000001\r\n");
}

// A file that does not read completely is not trusted in part: everything up to the moment
// it was read counts as taken; a missing file holds nothing.
TEST_F(ChannelStampsTest, ADamagedFileRefusesEverythingUpToItsReading) {
  const struct {
    const char* name;
    const char* bytes;  // nullptr: no file
    bool old_stamp_new;
  } cases[] = {
      {"no file", nullptr, true},
      {"cut line", "10.0.0.1=1700000000000000\r\n10.0.0.2=17", false},
      {"not an address", "10.0.0.x=1\r\n", false},
      {"negative stamp", "10.0.0.1=-5\r\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(sandbox_.NativeOf(kChannelStampsName));
    if (c.bytes) sandbox_.WriteFile(kChannelStampsName, c.bytes);
    const ChannelStamps stamps = Load();
    EXPECT_EQ(kNow - 1 > stamps.Last(Ip("10.0.0.9")), c.old_stamp_new) << c.name;
    EXPECT_LT(stamps.Last(Ip("10.0.0.9")), kNow + 1) << c.name;
  }
}

// The stamp is not taken when it cannot be kept: the caller refuses the datagram.
TEST_F(ChannelStampsTest, AStampThatCannotBeKeptIsNotTaken) {
  ChannelStamps stamps(sandbox_.PathOf("missing folder\\") + kChannelStampsName, kNow, kWindow);
  EXPECT_FALSE(stamps.Take(Ip("10.0.0.1"), kNow, kNow));
  EXPECT_LT(stamps.Last(Ip("10.0.0.1")), kNow);
}

}  // namespace
}  // namespace ferrow::client
