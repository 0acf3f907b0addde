// A café server and a client PC in one sandbox, for the tests of the fast check and the
// clean-up: the server's copy of a game ("Server\Game"), the client's game folder
// ("Games\Game") and the application directory's "SyncTemp". Both packages are made by the
// package builder, exactly as the server makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "client/folders/file_helpers.h"
#include "client/p2p/fast_scan.h"
#include "common/app_helpers.h"
#include "common/ini_mod.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "protocol/package_builder.h"
#include "tests/support/sandbox.h"

namespace ferrow::testing {

// A fixed last-write time for the files both sides hold, so their time texts agree.
inline constexpr platform::FileTime kSyncedTime = 133500000000000000;  // 2024-01-20

class GameFixture {
 public:
  explicit GameFixture(std::uint32_t piece_size = 16384) : piece_size_(piece_size) {}

  const Sandbox& Box() const { return box_; }
  std::string Game() const { return box_.PathOf("Games\\Game"); }
  std::string GameFile(const std::string& relative) const { return Game() + "\\" + relative; }
  std::string TorrentPath(std::int32_t id) const {
    return box_.PathOf("SyncTemp\\" + std::to_string(id) + ".torrent");
  }

  // Writes the file on the server and on the client with the same bytes and time.
  void Both(const std::string& relative, const std::string& bytes) {
    Server(relative, bytes);
    Client(relative, bytes);
  }
  void Server(const std::string& relative, const std::string& bytes) {
    Write("Server\\Game\\" + relative, bytes);
  }
  void Client(const std::string& relative, const std::string& bytes) {
    Write("Games\\Game\\" + relative, bytes);
  }
  // A file of `size` zero bytes (sparse where the system allows) on one side.
  void ServerZeros(const std::string& relative, std::uint64_t size) {
    Zeros("Server\\Game\\" + relative, size);
  }
  void ClientZeros(const std::string& relative, std::uint64_t size) {
    Zeros("Games\\Game\\" + relative, size);
  }
  // Overwrites bytes at `offset` of an existing file on one side, keeping its time.
  void Patch(bool server, const std::string& relative, std::uint64_t offset,
             const std::string& bytes) {
    const std::string path = box_.PathOf((server ? "Server\\Game\\" : "Games\\Game\\") + relative);
    // A stream offset, not fseek's long: that is 32 bits on Windows, and files pass 4 GiB.
    std::fstream file(platform::NativePath(path), std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(file.is_open());
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    ASSERT_FALSE(file.fail());
    platform::SetAllFileTimes(path, kSyncedTime);
  }
  void ServerFolder(const std::string& relative) {
    CreateFolderTreeBelow("Server\\Game\\" + relative);
  }
  void ClientFolder(const std::string& relative) {
    CreateFolderTreeBelow("Games\\Game\\" + relative);
  }

  // The server's package: index to "SyncTemp\<id>.idx". Returns the package.
  protocol::Package Publish(std::int32_t id) {
    server_ = protocol::ReadPackage(box_.NativeOf("Server\\Game"), piece_size_);
    CreateFolderTreeBelow("SyncTemp");
    protocol::WriteIndexFile(server_, box_.NativeOf("SyncTemp\\" + std::to_string(id) + ".idx"));
    return server_;
  }
  // The client's own index, as left by its last sync: the package of the client's folder as
  // it is now, written to "\LumoraPkg.idx".
  void Synced() {
    const protocol::Package local =
        protocol::ReadPackage(box_.NativeOf("Games\\Game"), piece_size_);
    protocol::WriteIndexFile(local, platform::NativePath(Game() + "\\LumoraPkg.idx"));
  }

  // The torrent's figures as the server's package gives them.
  client::TorrentFiguresReader Figures() const {
    const client::TorrentFigures figures{static_cast<std::int32_t>(server_.files.size()),
                                         static_cast<std::int32_t>(server_.PieceCount()),
                                         static_cast<std::int32_t>(server_.piece_size)};
    return [figures](const std::string&) { return std::optional(figures); };
  }

  bool Exists(const std::string& relative) const {
    return platform::PathExists(GameFile(relative));
  }
  std::string Read(const std::string& relative) const {
    return box_.ReadFile("Games\\Game\\" + relative);
  }
  // The error-log records written so far (values: "ID:.. Description:.. Path:<tag>").
  std::vector<std::string> ErrorRecords() const {
    std::vector<std::string> keys, values;
    ReadIniSection(box_.PathOf("Error.Log"), "Error", keys, values);
    return values;
  }

 private:
  void Write(const std::string& relative, const std::string& bytes) {
    box_.WriteFile(relative, bytes);
    platform::SetAllFileTimes(box_.PathOf(relative), kSyncedTime);
  }
  void Zeros(const std::string& relative, std::uint64_t size) {
    box_.WriteFile(relative, "");
    platform::SetFileLengthTo(box_.PathOf(relative), size);
    platform::SetAllFileTimes(box_.PathOf(relative), kSyncedTime);
  }
  void CreateFolderTreeBelow(const std::string& relative) {
    CreateFolderTree(box_.PathOf(relative));
  }

  Sandbox box_;
  std::uint32_t piece_size_;
  protocol::Package server_;
};

}  // namespace ferrow::testing
