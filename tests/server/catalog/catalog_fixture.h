// A data folder, its database and a staging folder in a sandbox, for the catalogue's tests.
// Staged files get a fixed last-write time in the past (as a patch tool leaves them), so
// that the hash cache may keep their hashes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "protocol/package_builder.h"
#include "protocol/torrent_writer.h"
#include "server/catalog/catalog.h"
#include "server/catalog/content_store.h"
#include "server/store/database.h"
#include "tests/support/sandbox.h"

namespace ferrow::server {

namespace fs = std::filesystem;

inline constexpr int kGame = 7;

class CatalogFixture : public ::testing::Test {
 public:  // the tables of cases reach in from lambdas
  CatalogFixture()
      : data_(Make(fs::path(box_.NativePath()) / "data")),
        stage_(Make(fs::path(box_.NativePath()) / "stage" / "Game")),
        db_((fs::path(box_.NativePath()) / "state.db").string()),
        catalog_(db_, data_) {
    catalog_.SaveGame({kGame, "Game", "Action", "D:\\Games\\Game"});
  }
  ~CatalogFixture() override { RemoveTree(data_); }

  static fs::path Make(const fs::path& path) {
    fs::create_directories(path);
    return path;
  }

  // Writes a staged file; `age` seconds after the first time, so a rewrite shows.
  void Stage(const std::string& relative, const std::string& bytes, int age = 0) {
    const fs::path path = stage_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24) +
                                  std::chrono::seconds(age));
  }

  VersionInfo Publish(PublishProgress* figures = nullptr, std::uint32_t piece_size = 16384) {
    PublishOptions options;
    options.piece_size = piece_size;
    options.figures = figures;
    options.rehash = rehash_;
    return server::Publish(db_, data_, kGame, stage_, options);
  }

  // ferrow_pack's torrent and index of the staging folder.
  std::pair<std::string, std::string> Packed(std::uint32_t piece_size = 16384) const {
    const auto [package, torrent] = protocol::PackFolder(stage_.string(), piece_size);
    const std::vector<std::uint8_t> index = protocol::PackedIndex(package);
    return {std::string(torrent.begin(), torrent.end()), std::string(index.begin(), index.end())};
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Every entry below a folder, relative, with "/" for folders.
  static std::set<std::string> Entries(const fs::path& root) {
    std::set<std::string> entries;
    std::error_code error;
    if (!fs::exists(root, error)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      entries.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    return entries;
  }

  std::int64_t Count(const std::string& table) {
    Statement query = db_.Prepare("SELECT COUNT(*) FROM " + table);
    query.Step();
    return query.Int(0);
  }

  testing::Sandbox box_;
  fs::path data_;
  fs::path stage_;
  Database db_;
  Catalog catalog_;
  bool rehash_ = false;
};

}  // namespace ferrow::server
