// The folder-deletion library as the client uses it: loaded by name from beside the
// program, DeleteFolder given the address of a variable holding the path's address.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace ferrow::dravik {
namespace {

namespace fs = std::filesystem;
using DeleteFolderFn = void(const char16_t* const* path_address);
using DeleteFolderStateFn = std::int32_t();

std::string LibraryPath() {
  const std::string exe = platform::ExecutablePath();
  return exe.substr(0, exe.rfind('\\')) + "\\" + platform::LibraryFileName("Dravik");
}

class DravikTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = platform::DynamicLibrary::Open(LibraryPath(), &error);
    ASSERT_TRUE(library_) << error;
    delete_folder_ = library_->Function<DeleteFolderFn>("DeleteFolder");
    state_ = library_->Function<DeleteFolderStateFn>("DeleteFolderState");
    ASSERT_TRUE(delete_folder_ && state_);
  }

  // Calls DeleteFolder as the client does; the path's storage ends with the call.
  void Start(const std::string& path) {
    const std::u16string text = platform::Utf8ToUtf16(path);
    const char16_t* address = text.c_str();
    delete_folder_(&address);
  }

  // Waits for the state to leave 2; returns it.
  std::int32_t Wait() {
    const std::uint32_t start = platform::TickCount();
    std::int32_t state = state_();
    while (state == 2 && platform::TickCount() - start < 60000) {
      platform::SleepMs(1);
      state = state_();
    }
    return state;
  }

  fs::path Native(const std::string& relative) const {
    const std::string native = sandbox_.NativeOf(relative);
    return fs::path(std::u8string(native.begin(), native.end()));
  }

  // A tree of `folders` x `files` small files, one read-only, under `relative`.
  void MakeTree(const std::string& relative, int folders, int files) {
    for (int d = 0; d < folders; ++d) {
      for (int f = 0; f < files; ++f) {
        sandbox_.WriteFile(
            relative + "\\dir" + std::to_string(d) + "\\sub\\f" + std::to_string(f) + ".dat",
            "data " + std::to_string(f));
      }
    }
    fs::permissions(Native(relative + "\\dir0\\sub\\f0.dat"), fs::perms::owner_read);
  }

  ferrow::testing::Sandbox sandbox_;
  std::unique_ptr<platform::DynamicLibrary> library_;
  DeleteFolderFn* delete_folder_ = nullptr;
  DeleteFolderStateFn* state_ = nullptr;
};

TEST_F(DravikTest, DeletesTheTreeReportingRunningThenSuccess) {
  MakeTree("games\\Game 1", 20, 100);
  Start(sandbox_.PathOf("games\\Game 1"));
  // Running as long as the folder is there: a state read while it still exists is 2. (The
  // worker may have finished before the first read on a busy machine; then it is gone.)
  const std::int32_t first = state_();
  const bool there = fs::exists(Native("games\\Game 1"));
  EXPECT_TRUE(first == 2 || !there) << "state " << first << " while the folder is there";
  EXPECT_NE(Wait(), 0);
  EXPECT_FALSE(fs::exists(Native("games\\Game 1")));
  EXPECT_TRUE(fs::exists(Native("games")));
}

TEST_F(DravikTest, LinksInsideAreRemovedNotFollowed) {
  sandbox_.WriteFile("outside\\keep.txt", "keep");
  sandbox_.WriteFile("game\\own.txt", "own");
  std::error_code error;
  fs::create_directory_symlink(Native("outside"), Native("game\\folder link"), error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  fs::create_symlink(Native("outside\\keep.txt"), Native("game\\file link"), error);
  // A link given as the folder itself, or on the way to it, is refused and left alone.
  fs::create_directory_symlink(Native("outside"), Native("link as folder"), error);
  sandbox_.WriteFile("outside\\inner\\x.txt", "x");

  Start(sandbox_.PathOf("game"));
  EXPECT_NE(Wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Native("game"))));
  for (const char* refused : {"link as folder", "link as folder\\inner"}) {
    Start(sandbox_.PathOf(refused));
    EXPECT_EQ(Wait(), 0) << refused;
  }
  EXPECT_TRUE(fs::is_symlink(Native("link as folder")));
  EXPECT_EQ(sandbox_.ReadFile("outside\\inner\\x.txt"), "x");
  EXPECT_EQ(sandbox_.ReadFile("outside\\keep.txt"), "keep");
}

TEST_F(DravikTest, FailuresGiveZeroAndTouchNothing) {
  sandbox_.WriteFile("keep\\a.txt", "a");
  sandbox_.WriteFile("file.txt", "f");
  const std::string keep = sandbox_.PathOf("keep");
  const std::string cases[] = {
      sandbox_.PathOf("missing"),           // nothing there
      sandbox_.PathOf("file.txt"),          // not a folder
      "keep",                               // relative
      sandbox_.PathOf("keep\\..\\keep"),    // a ".." component
      sandbox_.PathOf("keep/../keep"),      // the same with the other separator
      sandbox_.PathOf("keep\\. .\\keep"),   // a component Windows reads as ".."
      "\\\\server\\share\\Game",            // not on a local drive
      keep.substr(0, keep.find('\\') + 1),  // the root of the sandbox's drive
      "",                                   // empty
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    Start(path);
    EXPECT_EQ(Wait(), 0);
  }
  delete_folder_(nullptr);
  EXPECT_EQ(Wait(), 0);
  const char16_t* none = nullptr;
  delete_folder_(&none);
  EXPECT_EQ(Wait(), 0);
  EXPECT_EQ(sandbox_.ReadFile("keep\\a.txt"), "a");
  EXPECT_EQ(sandbox_.ReadFile("file.txt"), "f");
}

TEST_F(DravikTest, QueuedDeletionsRunInTurnAndTheLastOneSetsTheState) {
  MakeTree("a", 5, 50);
  MakeTree("b", 5, 50);
  Start(sandbox_.PathOf("a"));
  Start(sandbox_.PathOf("b"));
  EXPECT_NE(Wait(), 0);
  EXPECT_FALSE(fs::exists(Native("a")));
  EXPECT_FALSE(fs::exists(Native("b")));

  MakeTree("c", 2, 10);
  Start(sandbox_.PathOf("c"));
  Start(sandbox_.PathOf("missing"));
  EXPECT_EQ(Wait(), 0);
  EXPECT_FALSE(fs::exists(Native("c")));
}

TEST_F(DravikTest, DeletionGoesOnAfterTheCallerUnloadsTheLibrary) {
  MakeTree("big", 5, 100);
  Start(sandbox_.PathOf("big"));
  library_.reset();  // the worker keeps running inside the library
  const std::uint32_t start = platform::TickCount();
  while (fs::exists(Native("big")) && platform::TickCount() - start < 60000) {
    platform::SleepMs(5);
  }
  EXPECT_FALSE(fs::exists(Native("big")));
  SetUp();
  EXPECT_NE(Wait(), 0);
}

}  // namespace
}  // namespace ferrow::dravik
