/*
 * Tests that OpenFileBeneath opens or creates a file only below a folder pinned with PinFolderAt.
 * It refuses "." and ".." components, a folder in the file's place, and any symbolic link on the
 * way or at the end. It also tests that RemoveLinksBeneath removes the links on a path without
 * touching their targets. Each case fills a sandbox with a game folder g, an outside folder and
 * the case's links, pins g, runs the operation and then checks which paths exist. On systems other
 * than Windows the open cases also run through OpenFileBeneathByWalk.
 */
#include "platform/open_beneath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/config.h"
#include "tests/support/sandbox.h"

#ifndef _WIN32
#include "platform/posix/open_beneath_walk.h"
#endif

namespace ferrow::platform {
namespace {

namespace fs = std::filesystem;

// A game folder "g" with files and folders, someone's files in "outside", and links from
// the game folder to them (made only where the system lets the test make links).
struct Layout {
  std::map<std::string, std::string> links;  // below g -> below the sandbox
};

void MakeLayout(const testing::Sandbox& box, const Layout& layout) {
  box.WriteFile("g\\a.txt", "A");
  box.WriteFile("g\\sub\\deep\\b.txt", "B");
  box.WriteFile("outside\\x.txt", "theirs");
  for (const auto& [link, target] : layout.links) {
    const fs::path target_path(box.NativeOf(target));
    // The files are written before the links, so this check sees whether each target is a folder
    // and picks the matching link kind; a missing target, as in the dangling cases, gets a file
    // link.
    if (fs::is_directory(target_path)) {
      fs::create_directory_symlink(target_path, box.NativeOf("g\\" + link));
    } else {
      fs::create_symlink(target_path, box.NativeOf("g\\" + link));
    }
  }
}

struct OpenCase {
  const char* name;
  Layout layout;
  const char* relative;
  OpenBeneathOptions options;
  bool opens;
  // Below the sandbox: must exist afterwards (a file created) or must not (nothing written
  // through a link).
  std::vector<std::string> made;
  std::vector<std::string> not_made;
};

// Empty options are the default, which the MissingFile row shows creates nothing;
// {OpenMode::kReadWrite, true} asks for creation, including the folders on the way.
const OpenCase kOpenCases[] = {
    {"PlainFile", {}, "a.txt", {}, true, {}, {}},
    {"FileBelowFolders", {}, "sub/deep/b.txt", {}, true, {}, {}},
    {"BackslashSeparators", {}, "sub\\deep\\b.txt", {}, true, {}, {}},
    {"MissingFile", {}, "none.txt", {}, false, {}, {"g\\none.txt"}},
    {"MissingFolderOnTheWay", {}, "nope/none.txt", {}, false, {}, {"g\\nope"}},
    {"DotDotRefused", {}, "../outside/x.txt", {}, false, {}, {}},
    {"DotRefused", {}, "./a.txt", {}, false, {}, {}},
    {"FolderIsNoFile", {}, "sub", {}, false, {}, {}},
    {"CreateMakesFoldersOnTheWay",
     {},
     "new/dir/c.txt",
     {OpenMode::kReadWrite, true},
     true,
     {"g\\new\\dir\\c.txt"},
     {}},
    {"CreateKeepsAnExistingFile", {}, "a.txt", {OpenMode::kReadWrite, true}, true, {}, {}},
    {"LinkInTheFilesPlace", {{{"la.txt", "outside\\x.txt"}}}, "la.txt", {}, false, {}, {}},
    {"LinkedFolderOnTheWay", {{{"lf", "outside"}}}, "lf/x.txt", {}, false, {}, {}},
    {"CreateThroughALinkedFolder",
     {{{"lf", "outside"}}},
     "lf/new.txt",
     {OpenMode::kReadWrite, true},
     false,
     {},
     {"outside\\new.txt"}},
    {"CreateThroughADanglingLink",
     {{{"dl.txt", "outside\\none.txt"}}},
     "dl.txt",
     {OpenMode::kReadWrite, true},
     false,
     {},
     {"outside\\none.txt"}},
};

class OpenBeneathTest : public ::testing::TestWithParam<OpenCase> {};

void CheckOpen(const OpenCase& c,
               OpenedEntry (*open)(const OpenedEntry&, std::string_view, OpenBeneathOptions)) {
  testing::Sandbox box;
  MakeLayout(box, c.layout);
  // Each open is resolved against this held folder entry and the relative string, after the layout
  // is complete.
  const OpenedEntry folder = PinFolderAt(box.PathOf("g"));
  ASSERT_TRUE(folder.valid());
  EXPECT_EQ(open(folder, c.relative, c.options).valid(), c.opens);
  for (const std::string& made : c.made) EXPECT_TRUE(fs::exists(box.NativeOf(made))) << made;
  for (const std::string& absent : c.not_made) {
    // symlink_status looks at the path itself, so a dangling link left there still counts as
    // present; fs::exists on the path alone would follow it and miss it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.NativeOf(absent)))) << absent;
  }
}

TEST_P(OpenBeneathTest, OpensOnlyWhatLiesBelowWithoutLinks) {
  // Cases with links are skipped on Windows, where the test cannot make them; cases without links
  // run everywhere.
  if (kWindows && !GetParam().layout.links.empty()) {
    GTEST_SKIP() << "Wine makes no links; a real Windows shows these (see the report)";
  }
  CheckOpen(GetParam(), OpenFileBeneath);
}

#ifndef _WIN32
// The same cases through the walk used where the kernel has no openat2.
TEST_P(OpenBeneathTest, TheComponentWalkAgrees) {
  CheckOpen(GetParam(), OpenFileBeneathByWalk);
}
#endif

// The case's name becomes the test's name suffix, so each name must be unique and fit for a test
// name.
INSTANTIATE_TEST_SUITE_P(Cases, OpenBeneathTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(PinFolderTest, RefusesAFileAndAMissingFolder) {
  testing::Sandbox box;
  MakeLayout(box, {});
  EXPECT_TRUE(PinFolderAt(box.PathOf("g")).valid());
  // The native form of the same folder's path pins too.
  EXPECT_TRUE(PinNativeFolder(box.NativeOf("g")).valid());
  EXPECT_FALSE(PinFolderAt(box.PathOf("g\\a.txt")).valid());
  EXPECT_FALSE(PinFolderAt(box.PathOf("missing")).valid());
}

struct RemoveCase {
  const char* name;
  Layout layout;
  const char* relative;
  bool result;
  std::vector<std::string> gone;  // below the sandbox
};

// Links only: on Windows under Wine none can be made (the Windows side is listed in the
// report for a real machine).
const RemoveCase kRemoveCases[] = {
    {"LinkedFolderOnTheWay", {{{"lf", "outside"}}}, "lf/x.txt", true, {"g\\lf"}},
    {"LinkInTheFilesPlace", {{{"la.txt", "outside\\x.txt"}}}, "la.txt", true, {"g\\la.txt"}},
    {"DanglingLink", {{{"dl.txt", "outside\\none.txt"}}}, "dl.txt", true, {"g\\dl.txt"}},
    {"NoLinkNothingRemoved", {}, "sub/deep/b.txt", true, {}},
    {"MissingOnTheWay", {}, "nope/none.txt", true, {}},
    {"DotDotRefused", {}, "../outside/x.txt", false, {}},
};

class RemoveLinksTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveLinksTest, RemovesTheLinksThemselvesNeverTheirTargets) {
  if (kWindows && !GetParam().layout.links.empty()) GTEST_SKIP() << "Wine makes no links";
  testing::Sandbox box;
  MakeLayout(box, GetParam().layout);
  const OpenedEntry folder = PinFolderAt(box.PathOf("g"));
  ASSERT_TRUE(folder.valid());
  // Every case expects true except the path with "..". A missing component or a path without links
  // still succeeds, with nothing removed.
  EXPECT_EQ(RemoveLinksBeneath(folder, GetParam().relative), GetParam().result);
  for (const std::string& gone : GetParam().gone) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.NativeOf(gone)))) << gone;
  }
  // outside\x.txt is the target of the linked folder and of la.txt, so its unchanged content shows
  // that removal stopped at the links themselves.
  EXPECT_EQ(box.ReadFile("outside\\x.txt"), "theirs");
  EXPECT_EQ(box.ReadFile("g\\a.txt"), "A");
  EXPECT_EQ(box.ReadFile("g\\sub\\deep\\b.txt"), "B");
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveLinksTest, ::testing::ValuesIn(kRemoveCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ferrow::platform
