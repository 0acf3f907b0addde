// For the seeder's tests and benchmark: a published version made as the publisher makes one
// (package builder and torrent writer, tree read-only), and a real libtorrent peer on
// loopback that downloads it.
#pragma once

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/package_builder.h"
#include "protocol/torrent_writer.h"
#include "server/catalog/catalog.h"
#include "server/seed/lan_session.h"

namespace ferrow::server::testing {

namespace fs = std::filesystem;

// Relative path ("/" separators) -> content.
using TreeFiles = std::map<std::string, std::string>;

inline std::string PatternBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

inline void SetWritable(const fs::path& root, bool writable) {
  const auto perms = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const auto how = writable ? fs::perm_options::add : fs::perm_options::remove;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::permissions(entry.path(), perms, how);
  }
  fs::permissions(root, perms, how);
}

// Version `id` of game `game` below `folder`: tree/<root>/... with the files (read-only
// afterwards, as the store's are), <id>.torrent and <id>.idx.
inline VersionInfo MakeVersion(const fs::path& folder, std::int64_t id, int game,
                               const std::string& root, const TreeFiles& files,
                               std::uint32_t piece_size = 16 * 1024) {
  VersionInfo version;
  version.id = id;
  version.game = game;
  version.tree = folder / "tree";
  version.torrent = folder / (std::to_string(id) + ".torrent");
  version.index = folder / (std::to_string(id) + ".idx");
  for (const auto& [relative, content] : files) {
    const fs::path target = version.tree / root / relative;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
    version.size += content.size();
    ++version.files;
  }
  const auto [package, torrent] = protocol::PackFolder((version.tree / root).string(), piece_size);
  std::ofstream(version.torrent, std::ios::binary)
      .write(torrent.data(), static_cast<std::streamsize>(torrent.size()));
  protocol::WriteIndexFile(package, version.index.string());
  std::ostringstream hash;
  hash << libtorrent::torrent_info(version.torrent.string()).info_hashes().v1;
  version.info_hash = hash.str();
  SetWritable(version.tree, false);
  return version;
}

// A PC's engine as far as the seeder can tell: a libtorrent session on loopback that
// downloads one torrent into `save` from the seeder it is pointed at.
class DownloadingPeer {
 public:
  DownloadingPeer(const VersionInfo& version, const fs::path& save, std::uint16_t seeder_port) {
    namespace lt = libtorrent;
    lt::settings_pack pack = LanSessionSettings("127.0.0.1:0");
    session_ = std::make_unique<lt::session>(lt::session_params(std::move(pack)));
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(version.torrent.string());
    params.save_path = save.string();
    params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    handle_ = session_->add_torrent(std::move(params));
    handle_.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), seeder_port));
  }

  // Waits until the download is complete; false when it is not after `limit`.
  bool WaitComplete(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (handle_.status({}).is_seeding) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::int64_t Downloaded() const { return handle_.status({}).total_payload_download; }

 private:
  std::unique_ptr<libtorrent::session> session_;
  libtorrent::torrent_handle handle_;
};

}  // namespace ferrow::server::testing
