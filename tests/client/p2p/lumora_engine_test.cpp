// Loading the engine library: a missing library or function is a clear failure, logged.
// (Loading the real library is covered by the transfer tests in tests/engine.)
#include "client/p2p/lumora_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/p2p/p2p.h"
#include "common/failure.h"
#include "common/ini_mod.h"
#include "platform/config.h"
#include "platform/dynlib.h"
#include "platform/fs.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {
using ::testing::HasSubstr;

// The error log's records, joined.
std::string ErrorLogText(const testing::Sandbox& box) {
  return box.ReadFile("Error.Log");
}

TEST(LumoraEngineTest, MissingLibraryIsFileNotFoundAndLogged) {
  testing::Sandbox box;
  try {
    Engine();
    ADD_FAILURE() << "no failure without the library";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), kFileNotFound);
    EXPECT_THAT(failure.Description(), HasSubstr(platform::LibraryFileName("LumoraP2P")));
  }
  EXPECT_THAT(ErrorLogText(box), HasSubstr("Path:LumoraP2P"));
  // Start-up gets the same failure.
  EXPECT_THROW(StartEngine(11443), Failure);
}

TEST(LumoraEngineTest, LibraryWithoutTheFunctionsIsAnEntryPointFailure) {
  if (platform::kWindows) GTEST_SKIP() << "uses a system library of Linux";
  testing::Sandbox box;
  // Any shared library that is not the engine: zlib's.
  const std::filesystem::path zlib = "/lib/x86_64-linux-gnu/libz.so.1";
  if (!std::filesystem::exists(zlib)) GTEST_SKIP() << "no " << zlib;
  std::filesystem::copy_file(zlib, box.NativeOf(platform::LibraryFileName("LumoraP2P")));
  try {
    Engine();
    ADD_FAILURE() << "no failure for a library without LP2P_ functions";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), 453);
    EXPECT_THAT(failure.Description(), HasSubstr("LP2P_AddAppSettings"));
  }
  EXPECT_THAT(ErrorLogText(box), HasSubstr("LP2P_AddAppSettings"));
}

TEST(LumoraEngineTest, EnginePathIsNativeWithForwardSlashes) {
  platform::SetDriveDirectory('E', "/srv/drive-e");
  EXPECT_EQ(EnginePath("E:\\Games\\CS\\"),
            platform::kWindows ? "E:/Games/CS/" : "/srv/drive-e/Games/CS/");
  EXPECT_EQ(EnginePath(""), "");
  // A path the ANSI code page cannot hold exactly is none: on Windows a full-width "＼"
  // would otherwise reach the engine as "\".
  if (platform::kWindows) {
    EXPECT_EQ(EnginePath("E:\\Games\\X\uFF3C..\uFF3CY"), std::nullopt);
  }
  platform::ResetDriveTable();
}

}  // namespace
}  // namespace ferrow::client
