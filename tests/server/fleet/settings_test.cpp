// The operator's settings: kept, read back, and refused when a PC would misread them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "server/store/settings.h"

namespace ferrow::server {
namespace {

// Each test opens its own database in a new temporary folder, whose name carries two random
// numbers.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() /
              ("ferrow-settings-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    db_ = std::make_unique<Database>((folder_ / "state.db").string());
  }
  ~SettingsTest() override {
    // The database is released first, so it is closed before its folder is removed.
    db_.reset();
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
  std::unique_ptr<Database> db_;
};

// Fields are saved at edge values and must come back unchanged. Port 32767 is kept while 32768 is
// refused in the next test, and an upload cap of 0, night limits of 0, and night hours running
// from 23 to 7 are all accepted.
TEST_F(SettingsTest, DefaultsUntilSavedThenWhatWasSaved) {
  EXPECT_EQ(LoadSettings(*db_).peer_port, Settings{}.peer_port);
  Settings settings;
  settings.drive_set = "GameE";
  settings.delete_first = true;
  settings.peer_port = 32767;
  settings.upload_cap = 0;
  settings.day = {80, 3};
  settings.night = {0, 0};
  settings.night_from_hour = 23;
  settings.night_to_hour = 7;
  settings.subnets = {"192.168.1.0/24", "10.1.0.0/16"};
  // The key holds '|' and a space; a drive set with '|' is refused below, yet the key must survive
  // the round trip.
  settings.channel_key = "k|e y";
  SaveSettings(*db_, settings);
  const Settings loaded = LoadSettings(*db_);
  EXPECT_EQ(loaded.drive_set, "GameE");
  EXPECT_TRUE(loaded.delete_first);
  EXPECT_EQ(loaded.peer_port, 32767);
  EXPECT_EQ(loaded.upload_cap, 0);
  EXPECT_EQ(loaded.day.max_speed, 80);
  EXPECT_EQ(loaded.day.max_task, 3);
  EXPECT_EQ(loaded.night.max_task, 0);
  EXPECT_EQ(loaded.night_from_hour, 23);
  EXPECT_EQ(loaded.night_to_hour, 7);
  EXPECT_EQ(loaded.subnets, settings.subnets);
  EXPECT_EQ(loaded.channel_key, "k|e y");
}

// Each case changes one field of the defaults and must make SaveSettings throw.
TEST_F(SettingsTest, ValuesOutOfRangeAreRefusedAndNothingIsSaved) {
  const struct {
    const char* what;
    std::function<void(Settings&)> change;
  } cases[] = {
      {"PORT 0", [](Settings& s) { s.peer_port = 0; }},
      {"PORT 32768", [](Settings& s) { s.peer_port = 32768; }},
      {"DRIVESET without a letter at its end", [](Settings& s) { s.drive_set = "D1"; }},
      {"empty DRIVESET", [](Settings& s) { s.drive_set.clear(); }},
      {"DRIVESET with |", [](Settings& s) { s.drive_set = "a|D"; }},
      {"negative MAXSPEED", [](Settings& s) { s.day.max_speed = -1; }},
      {"negative MAXTASK", [](Settings& s) { s.night.max_task = -1; }},
      {"hour 24", [](Settings& s) { s.night_to_hour = 24; }},
      {"negative upload cap", [](Settings& s) { s.upload_cap = -5; }},
      {"subnet wider than /16", [](Settings& s) { s.subnets = {"10.0.0.0/15"}; }},
      {"subnet without a prefix", [](Settings& s) { s.subnets = {"10.0.0.0"}; }},
      {"subnet of no address", [](Settings& s) { s.subnets = {"300.1.1.0/24"}; }},
  };
  for (const auto& c : cases) {
    Settings settings;
    c.change(settings);
    EXPECT_THROW(SaveSettings(*db_, settings), std::invalid_argument) << c.what;
  }
  // drive_set still loads as the default, so none of the refused saves stored anything.
  EXPECT_EQ(LoadSettings(*db_).drive_set, Settings{}.drive_set);
}

TEST(SubnetTest, HostAddressesOfTheSubnet) {
  const struct {
    const char* text;
    std::uint32_t first, last;  // 0, 0: refused
  } cases[] = {
      {"192.168.1.77/24", 0xC0A80101, 0xC0A801FE},
      {"10.1.0.0/16", 0x0A010001, 0x0A01FFFE},
      {"10.0.0.5/32", 0x0A000005, 0x0A000005},
      {"10.0.0.4/31", 0x0A000004, 0x0A000005},
      {"10.0.0.0/8", 0, 0},
      {"10.0.0/24", 0, 0},
      {"10.0.0.0/", 0, 0},
      {"10.0.0.0/33", 0, 0},
  };
  for (const auto& c : cases) {
    const auto subnet = ParseSubnet(c.text);
    // A first address of 0 marks a refused case, which works because no accepted case here starts
    // at 0.
    if (c.first == 0) {
      EXPECT_FALSE(subnet) << c.text;
      continue;
    }
    ASSERT_TRUE(subnet) << c.text;
    EXPECT_EQ(subnet->first, c.first) << c.text;
    EXPECT_EQ(subnet->last, c.last) << c.text;
  }
}

}  // namespace
}  // namespace ferrow::server
