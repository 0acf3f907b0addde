// Publishing versions: what a re-publish reads, what the store and the versions folder hold,
// the bytes against ferrow_pack's, and that a failed publish leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include "server/catalog/tables.h"
#include "tests/server/catalog/catalog_fixture.h"

namespace ferrow::server {
namespace {

constexpr std::uint64_t kPiece = 16384;
constexpr std::uint64_t kBig = 11 * 1048576 + 123;  // a big file: it has block hashes

// Six files at 16 KiB pieces: a 0-32768, b 32768-49152 (one whole piece), c 49152-89152,
// d 89152-89157, e 89157-(89157+kBig), f behind e.
const std::map<std::string, std::string>& Files() {
  static const std::map<std::string, std::string> files = {
      {"a.bin", std::string(32768, 'a')},    {"b\\b.bin", std::string(16384, 'b')},
      {"c\\c.bin", std::string(40000, 'c')}, {"d.txt", "hello"},
      {"e.dat", std::string(kBig, 'e')},     {"f.bin", std::string(16384, 'f')},
  };
  return files;
}

std::string Native(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

class PublishTest : public CatalogFixture {
 public:
  // An empty catalogue and data folder, and the six files staged.
  void StartOver() {
    RemoveTree(data_);
    fs::remove_all(stage_);
    fs::create_directories(data_);
    db_.Exec("DELETE FROM games;");  // their versions and hash cache go with them
    catalog_.SaveGame({kGame, "Game", "Action", "D:\\Games\\Game"});
    for (const auto& [path, bytes] : Files()) Stage(Native(path), bytes);
  }
  std::set<std::string> StoreTags() {
    std::set<std::string> tags;
    for (const std::string& entry : Entries(StoreFolder(data_))) {
      if (entry.back() != '/') tags.insert(fs::path(entry).filename().string());
    }
    return tags;
  }
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::set<std::string> RowTags() {
    std::set<std::string> tags;
    Statement query = db_.Prepare("SELECT tag FROM version_files");
    while (query.Step()) tags.insert(query.Text(0));
    return tags;
  }
};

TEST_F(PublishTest, RepublishReadsOnlyWhatChanged) {
  const std::uint64_t total = 32768 + 16384 + 40000 + 5 + kBig + 16384;
  const std::uint64_t e_end = 89157 + kBig;
  const std::uint64_t f_in_e_last_piece =
      std::min(kPiece, (e_end + kPiece - 1) / kPiece * kPiece - e_end);
  struct Case {
    const char* name;
    std::function<void(PublishTest&)> change;
    std::uint64_t read;    // bytes read from the folder by the re-publish
    std::uint64_t reread;  // bytes of unchanged files read back from the store
    std::uint64_t files;   // files read whole
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](PublishTest&) {}, 0, 0, 0},
      {"nothing changed, every file read again on request",
       [](PublishTest& t) { t.rehash_ = true; }, total, 0, Files().size()},
      // b fills piece 2 exactly: nothing else shares its piece.
      {"a file on piece bounds rewritten",
       [](PublishTest& t) { t.Stage("b/b.bin", std::string(16384, 'B'), 1); }, 16384, 0, 1},
      // c ends inside piece 5 (81920-98304), which also holds d and e's first 9147 bytes.
      {"a file off piece bounds rewritten",
       [](PublishTest& t) { t.Stage("c/c.bin", std::string(40000, 'C'), 1); }, 40000, 5 + 9147, 1},
      // One byte more moves every piece from piece 5 on: they are all hashed again.
      {"a small file grew", [](PublishTest& t) { t.Stage("d.txt", "hello!", 1); }, 6,
       total + 1 - 81920 - 6, 1},
      // e whole; c's tail and d in e's first piece, f's head in e's last piece.
      {"a big file rewritten",
       [](PublishTest& t) { t.Stage("e.dat", std::string(kBig - 10, 'e') + "0123456789", 1); },
       kBig, (89152 - 81920) + 5 + f_in_e_last_piece, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishTest& t = *this;
    StartOver();
    rehash_ = false;

    PublishProgress first;
    const VersionInfo v1 = Publish(&first);
    EXPECT_EQ(first.bytes_read, total);
    EXPECT_EQ(first.files_read, Files().size());
    const auto packed_v1 = Packed();
    EXPECT_EQ(Read(v1.torrent), packed_v1.first);
    EXPECT_EQ(Read(v1.index), packed_v1.second);

    c.change(t);
    PublishProgress second;
    const VersionInfo v2 = Publish(&second);
    EXPECT_EQ(second.bytes_read, c.read);
    EXPECT_EQ(second.bytes_reread, c.reread);
    EXPECT_EQ(second.files_read, c.files);
    EXPECT_EQ(v2.number, v1.number + 1);
    EXPECT_NE(v2.id, v1.id);
    // The pair is ferrow_pack's for the folder as it is now.
    const auto packed_v2 = Packed();
    EXPECT_EQ(Read(v2.torrent), packed_v2.first);
    EXPECT_EQ(Read(v2.index), packed_v2.second);

    // v1 stays as it was, read-only; each content is stored once and linked from the trees.
    EXPECT_EQ(Read(v1.torrent), packed_v1.first);
    for (const auto& [path, bytes] : Files()) {
      const fs::path file = v1.tree / "Game" / Native(path);
      EXPECT_EQ(Read(file), bytes) << path;
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      EXPECT_GE(fs::hard_link_count(file), 2u);
      const fs::path same = v2.tree / "Game" / Native(path);
      if (Read(same) == bytes) {
        EXPECT_TRUE(fs::equivalent(file, same)) << path;
      }
    }
    EXPECT_EQ(fs::status(v1.tree / "Game").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(StoreTags(), RowTags());
  }
}

TEST_F(PublishTest, FailureMidwayLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void(PublishTest&, std::atomic<bool>&)> sabotage;
  };
  const std::vector<Case> cases = {
      {"cancelled", [](PublishTest&, std::atomic<bool>& cancel) { cancel = true; }},
      {"a file cut short",
       [](PublishTest& t, std::atomic<bool>&) { fs::resize_file(t.stage_ / "e.dat", 100); }},
      {"a file swapped for a link",
       [](PublishTest& t, std::atomic<bool>&) {
         fs::remove(t.stage_ / "e.dat");
         fs::create_symlink(t.stage_ / "a.bin", t.stage_ / "e.dat");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    Publish();
    Stage("b/b.bin", std::string(16384, 'B'), 1);
    Stage("e.dat", std::string(kBig, 'E'), 1);

    const auto versions = Entries(data_ / "versions");
    const auto store = Entries(StoreFolder(data_));
    const std::int64_t rows = Count("versions"), files = Count("version_files"),
                       cache = Count("hash_cache");
    std::atomic<bool> cancel{false};
    bool done = false;
    PublishOptions options;
    options.piece_size = kPiece;
    options.cancel = &cancel;
    options.progress = [&](const PublishProgress& progress) {
      // Once b is read and copied, before e is.
      if (!done && progress.bytes_hashed >= 16384) {
        done = true;
        c.sabotage(*this, cancel);
      }
    };
    EXPECT_THROW(server::Publish(db_, data_, kGame, stage_, options), CatalogError);
    EXPECT_TRUE(done);
    EXPECT_EQ(Entries(data_ / "versions"), versions);
    EXPECT_EQ(Entries(StoreFolder(data_)), store);
    EXPECT_EQ(Count("versions"), rows);
    EXPECT_EQ(Count("version_files"), files);
    EXPECT_EQ(Count("hash_cache"), cache);
  }
}

TEST_F(PublishTest, RefusesWhatCannotBePublished) {
  Stage("a.txt", "alpha");
  fs::create_symlink(stage_ / "a.txt", stage_ / "link.txt");
  EXPECT_THROW(Publish(), CatalogError);
  fs::remove(stage_ / "link.txt");
  fs::create_directory_symlink(box_.NativePath(), stage_ / "elsewhere");
  EXPECT_THROW(Publish(), CatalogError);
  fs::remove(stage_ / "elsewhere");
  EXPECT_THROW(server::Publish(db_, data_, kGame + 1, stage_, PublishOptions{}),
               CatalogError);  // no game
  EXPECT_THROW(Publish(nullptr, 16385), CatalogError);
  EXPECT_EQ(Count("versions"), 0);
  EXPECT_EQ(Entries(data_ / "versions"), std::set<std::string>{});
  EXPECT_EQ(Entries(StoreFolder(data_)), std::set<std::string>{});
}

TEST_F(PublishTest, ComparesVersionsAndCollectsGarbage) {
  Stage("keep.txt", "same");
  Stage("edit.txt", "before");
  Stage("gone.txt", "bye");
  const VersionInfo v1 = Publish();
  Stage("edit.txt", "after!!", 1);
  fs::remove(stage_ / "gone.txt");
  Stage("Sub/new.txt", "hello");
  const VersionInfo v2 = Publish();
  const VersionDiff diff = catalog_.CompareVersions(v1.id, v2.id);
  EXPECT_EQ(diff.added, std::vector<std::string>{"Sub\\new.txt"});
  EXPECT_EQ(diff.changed, std::vector<std::string>{"edit.txt"});
  EXPECT_EQ(diff.removed, std::vector<std::string>{"gone.txt"});
  EXPECT_EQ(diff.unchanged, 1u);
  EXPECT_EQ(diff.bytes_to_move, 7u + 5u);
  EXPECT_THROW(catalog_.CompareVersions(v1.id, v2.id + 100), CatalogError);

  Stage("edit.txt", "third", 2);
  const VersionInfo v3 = Publish();
  Stage("edit.txt", "fourth", 3);
  const VersionInfo v4 = Publish();
  ASSERT_EQ(catalog_.Versions(kGame).size(), 4u);
  EXPECT_EQ(catalog_.Latest(kGame)->id, v4.id);
  EXPECT_EQ(catalog_.VersionByNumber(kGame, 2)->id, v2.id);
  fs::create_directories(data_ / "versions" / ".publish-7-1" / "tree");  // a crash's leftover

  // The newest two stay, and v1 for a PC pinned to it; v2 goes with what only it held.
  const GarbageFigures figures = CollectGarbage(db_, data_, {v1.id}, 2);
  EXPECT_EQ(figures.versions, 1u);
  EXPECT_EQ(figures.objects, 1u);  // "after!!"
  EXPECT_EQ(figures.bytes, 7u);
  EXPECT_FALSE(catalog_.Version(v2.id));
  EXPECT_EQ(
      Names(data_ / "versions"),
      (std::set<std::string>{std::to_string(v1.id), std::to_string(v3.id), std::to_string(v4.id)}));
  for (const VersionInfo& kept : {v1, v3, v4}) {
    EXPECT_EQ(Read(kept.tree / "Game" / "keep.txt"), "same");
    EXPECT_FALSE(Read(kept.torrent).empty());
  }
  EXPECT_EQ(Read(v1.tree / "Game" / "gone.txt"), "bye");

  catalog_.RemoveGame(kGame);
  CollectGarbage(db_, data_, {}, 2);
  EXPECT_EQ(Names(data_ / "versions"), std::set<std::string>{});
  EXPECT_EQ(StoreTags(), std::set<std::string>{});
}

}  // namespace
}  // namespace ferrow::server
