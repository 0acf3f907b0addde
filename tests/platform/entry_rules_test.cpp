// The Windows rules for entries below a game folder, as pure tables (checked on every
// platform, since Wine can make neither links nor junctions nor mount points).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/entry_access.h"
#include "platform/reparse_kind.h"

namespace ferrow::platform {
namespace {

// The reparse bit is taken from the code under test, so the table follows it if its value changes.
// The other two are the plain attribute bits that the cases combine with it.
constexpr std::uint32_t kReparse = kAttributeReparsePoint;
constexpr std::uint32_t kFolder = 0x10;
constexpr std::uint32_t kReadOnly = 0x1;

TEST(ReparseKind, OnlyNameSurrogatesNameAnotherPlace) {
  struct Case {
    const char* what;
    std::uint32_t attributes;
    std::uint32_t tag;
    // Empty when the target was not read. A mount-point tag with an empty target stays kLink,
    // never kMountPoint.
    std::u16string target;
    ReparseKind kind;
  };
  const Case cases[] = {
      {"plain file", 0x20, 0, u"", ReparseKind::kNone},
      {"plain folder", kFolder, 0, u"", ReparseKind::kNone},
      {"a tag left without the attribute", 0x20, 0xA000000C, u"", ReparseKind::kNone},
      {"symbolic link", kReparse, 0xA000000C, u"", ReparseKind::kLink},
      {"folder symbolic link", kReparse | kFolder, 0xA000000C, u"", ReparseKind::kLink},
      {"junction", kReparse | kFolder, kTagMountPoint, u"\\??\\C:\\ProgramData\\",
       ReparseKind::kLink},
      {"junction, target unread", kReparse | kFolder, kTagMountPoint, u"", ReparseKind::kLink},
      {"volume mount point", kReparse | kFolder, kTagMountPoint,
       u"\\??\\Volume{6a5c1b3e-0000-0000-0000-100000000000}\\", ReparseKind::kMountPoint},
      {"volume mount point, lower case", kReparse | kFolder, kTagMountPoint,
       u"\\??\\volume{6a5c1b3e-0000-0000-0000-100000000000}\\", ReparseKind::kMountPoint},
      {"junction to a folder named like a volume", kReparse | kFolder, kTagMountPoint,
       u"\\??\\C:\\Volume{x}\\", ReparseKind::kLink},
      {"a volume name under another tag", kReparse | kFolder, 0xA000000C,
       u"\\??\\Volume{6a5c1b3e-0000-0000-0000-100000000000}\\", ReparseKind::kLink},
      {"a reparse point whose tag is not told", kReparse | kFolder, 0, u"", ReparseKind::kLink},
      {"unknown name surrogate (WCI, AF_UNIX...)", kReparse, 0xA0000027, u"", ReparseKind::kLink},
      {"compressed by WOF (compact /EXE)", kReparse, 0x80000017, u"", ReparseKind::kData},
      {"read-only WOF file", kReparse | kReadOnly, 0x80000017, u"", ReparseKind::kData},
      {"deduplicated", kReparse, 0x80000013, u"", ReparseKind::kData},
      {"cloud placeholder", kReparse, 0x9000001A, u"", ReparseKind::kData},
      {"cloud placeholder, other provider", kReparse, 0x9000F01A, u"", ReparseKind::kData},
      {"cloud folder placeholder", kReparse | kFolder, 0x9000601A, u"", ReparseKind::kData},
      {"app execution alias", kReparse, 0x8000001B, u"", ReparseKind::kData},
      {"hierarchical storage", kReparse, 0xC0000004, u"", ReparseKind::kData},
  };
  for (const Case& c : cases) {
    // The case's text is printed with each failure, so a broken row is named.
    EXPECT_EQ(ClassifyReparse(c.attributes, c.tag, c.target), c.kind) << c.what;
  }
}

// AccessFor is checked by masks, not exact values. Each use must ask for and share at least the
// listed bits and none of the forbidden ones, so other bits may be added without failing the test.
TEST(EntryAccess, PinsHoldAndOthersShare) {
  using namespace win_access;
  struct Case {
    EntryUse use;
    std::uint32_t must_ask;
    // A zero mask forbids nothing, since got & 0 is always 0. That is how a row says every sharing
    // bit is allowed.
    std::uint32_t must_not_ask;
    std::uint32_t must_share;
    std::uint32_t must_not_share;
  };
  // Pins share read and write but not delete, and that refusal is what keeps a held folder from
  // being renamed or removed meanwhile.
  const Case cases[] = {
      // Listing access brings the sharing check that attribute access alone escapes; not
      // sharing deletion keeps the folder from being renamed or removed.
      {EntryUse::kPin, kListDirectory | kTraverse | kSynchronize | kReadAttributes,
       kDelete | kWriteData | kWriteAttributes, kShareRead | kShareWrite, kShareDelete},
      {EntryUse::kPinToRemove, kListDirectory | kTraverse | kSynchronize | kDelete, kWriteData,
       kShareRead | kShareWrite, kShareDelete},
      // Facts and times disturb no game that holds its files open.
      {EntryUse::kFacts, kReadAttributes | kSynchronize, kReadData | kWriteData | kDelete,
       kShareRead | kShareWrite | kShareDelete, 0},
      {EntryUse::kTimes, kWriteAttributes | kSynchronize, kReadData | kWriteData | kDelete,
       kShareRead | kShareWrite | kShareDelete, 0},
      {EntryUse::kRemove, kDelete | kWriteAttributes, kReadData | kWriteData,
       kShareRead | kShareWrite | kShareDelete, 0},
      {EntryUse::kRead, kReadData | kSynchronize, kWriteData | kDelete,
       kShareRead | kShareWrite | kShareDelete, 0},
      {EntryUse::kReadWrite, kReadData | kWriteData | kSynchronize, kDelete,
       kShareRead | kShareWrite | kShareDelete, 0},
      // Renamed into place by its own handle; nobody writes it meanwhile.
      {EntryUse::kNewFile, kWriteData | kDelete | kSynchronize, 0, kShareRead,
       kShareWrite | kShareDelete},
  };
  for (const Case& c : cases) {
    const EntryAccess got = AccessFor(c.use);
    // The use's number labels each failure in place of a name.
    const int use = static_cast<int>(c.use);
    // For kPin, access must hold all four of kListDirectory, kTraverse, kSynchronize and
    // kReadAttributes. If one is missing, access & must_ask differs from must_ask and the check
    // fails.
    EXPECT_EQ(got.access & c.must_ask, c.must_ask) << use;
    EXPECT_EQ(got.access & c.must_not_ask, 0u) << use;
    // For kNewFile only kShareRead must be set and the next check forbids both write and delete
    // sharing, so nobody writes or removes the file before it is renamed into place.
    EXPECT_EQ(got.share & c.must_share, c.must_share) << use;
    EXPECT_EQ(got.share & c.must_not_share, 0u) << use;
  }
}

}  // namespace
}  // namespace ferrow::platform
