/*
 * Exercises the app_helpers functions against a fresh Sandbox folder per test, plus the executable
 * path and the current thread's event loop.
 */
#include "common/app_helpers.h"

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "platform/fs.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

TEST(FileExists, FilesAndFoldersButNotMissing) {
  testing::Sandbox box;
  box.WriteFile("a\\b.txt", "x");
  EXPECT_TRUE(FileExists(box.PathOf("a")));
  EXPECT_TRUE(FileExists(box.PathOf("a\\b.txt")));
  EXPECT_FALSE(FileExists(box.PathOf("a\\c.txt")));
  EXPECT_FALSE(FileExists(""));
}

TEST(CreateFolderTree, CreatesEveryMissingParent) {
  testing::Sandbox box;
  CreateFolderTree(box.PathOf("New\\Sub\\Deep"));
  EXPECT_TRUE(platform::IsDirectory(box.PathOf("New\\Sub\\Deep")));
  CreateFolderTree(box.PathOf("New\\Sub\\Deep\\"));  // present: nothing happens
  EXPECT_TRUE(platform::IsDirectory(box.PathOf("New\\Sub\\Deep")));
}

TEST(AppPath, IsTheExecutablesFolderWithoutTrailingSeparator) {
  // Clearing the override first makes AppPath work from the executable rather than from a path
  // left by another test.
  SetAppPathForTesting({});
  const std::string& first = AppPath();
  const std::string exe = platform::ExecutablePath();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.back(), '\\');
  // rfind starting at 0 can only match at position 0, so this checks that the executable path
  // begins with the folder followed by a separator.
  EXPECT_EQ(exe.rfind(first + "\\", 0), 0u);
  EXPECT_EQ(&AppPath(), &first);  // cached
}

TEST(WaitWithEvents, HandlesEventsWhileWaiting) {
  int ran = 0;
  platform::EventLoop::Current().Post([&] { ++ran; });
  // The posted callback can only have run if WaitWithEvents handled the current loop's events
  // during the wait.
  WaitWithEvents(20);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace ferrow
