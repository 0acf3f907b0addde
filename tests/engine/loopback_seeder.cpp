/*
 * Builds fixtures for real transfers: it writes and reads game folders as maps from relative path
 * to content, turns a folder into a v1 torrent, finds a free loopback port, and runs a libtorrent
 * session that seeds a torrent on 127.0.0.1. The usual order is WriteGame, then MakeTorrent over
 * that folder, then a LoopbackSeeder given the torrent and the folder's parent, because the
 * torrent names its files under the folder's own name. The seeder keeps its session and torrent
 * handle in a private State, which Port, Uploaded and ConnectTo read.
 */
#include "tests/engine/loopback_seeder.h"

#include <libtorrent/address.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ferrow::testing {
namespace fs = std::filesystem;
namespace lt = libtorrent;

std::string PatternBytes(std::size_t size, std::uint32_t seed) {
  // A fixed seed gives the same sequence on every run; each byte is the low 8 bits of one draw.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

void WriteGame(const std::string& root_native, const GameFiles& files) {
  for (const auto& [relative, content] : files) {
    const fs::path target = fs::path(root_native) / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

GameFiles ReadGame(const std::string& root_native) {
  GameFiles files;
  // A missing root gives an empty map instead of the exception the directory iterator would throw.
  if (!fs::exists(root_native)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root_native)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // Keys use "/" separators, the same form WriteGame takes, so a read-back map compares directly
    // with the one written.
    files[fs::relative(entry.path(), root_native).generic_string()] = content.str();
  }
  return files;
}

void MakeTorrent(const std::string& root_native, const std::string& torrent_native, int piece_size,
                 const TorrentSources& sources) {
  const fs::path root(root_native);
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  // Sorting fixes the file order, and with it the piece layout and info hash, whatever order the
  // filesystem lists entries in.
  std::sort(paths.begin(), paths.end());
  lt::file_storage files;
  for (const fs::path& path : paths) {
    // Prefixing the folder's own name makes it the torrent's name: root ".../src/Game" with file
    // data/a.dat gives "Game/data/a.dat".
    const std::string relative = (root.filename() / fs::relative(path, root)).generic_string();
    files.add_file(relative, static_cast<std::int64_t>(fs::file_size(path)));
  }
  lt::create_torrent torrent(files, piece_size, lt::create_torrent::v1_only);
  // Hashing reads from the parent folder, since every file path in the storage starts with the
  // root folder's name.
  lt::set_piece_hashes(torrent, root.parent_path().string());
  int tier = 0;
  // The tier rises with each tracker, so the first tracker is in tier 0, the second in tier 1, and
  // so on.
  for (const std::string& url : sources.trackers) torrent.add_tracker(url, tier++);
  for (const std::string& url : sources.url_seeds) torrent.add_url_seed(url);
  for (const std::string& url : sources.http_seeds) torrent.add_http_seed(url);
  std::vector<char> encoded;
  lt::bencode(std::back_inserter(encoded), torrent.generate());
  fs::create_directories(fs::path(torrent_native).parent_path());
  std::ofstream out(torrent_native, std::ios::binary | std::ios::trunc);
  out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
}

std::uint16_t FreeLoopbackPort() {
  // Ports stay below 32768: the client passes peer ports as signed 16-bit numbers.
  static std::mt19937 random(std::random_device{}());
  lt::io_context io;
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Draws fall in 20000..31999.
    const auto port = static_cast<std::uint16_t>(20000 + random() % 12000);
    lt::tcp::acceptor acceptor(io);
    lt::error_code ec;
    acceptor.open(lt::tcp::v4(), ec);
    // If no socket can be opened, further attempts cannot help, so the loop stops and the function
    // throws.
    if (ec) break;
    acceptor.bind(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), port), ec);
    // The acceptor closes as it leaves scope, so the port is free on return but may be taken by
    // another program before it is used.
    if (!ec) return port;
  }
  throw std::runtime_error("no free loopback port");
}

struct LoopbackSeeder::State {
  std::unique_ptr<lt::session> session;
  lt::torrent_handle handle;
};

LoopbackSeeder::LoopbackSeeder(const std::string& torrent_native, const std::string& parent_native,
                               std::uint16_t port, int upload_limit)
    : state_(std::make_unique<State>()) {
  if (port == 0) port = FreeLoopbackPort();
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:" + std::to_string(port));
  // Only TCP stays on. DHT, local discovery, UPnP and NAT-PMP are off, so nothing goes beyond the
  // loopback interface.
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // No alert categories are set, so no alerts pile up while nobody reads them.
  pack.set_int(lt::settings_pack::alert_mask, 0);
  state_->session = std::make_unique<lt::session>(lt::session_params(std::move(pack)));

  lt::add_torrent_params params;
  params.ti = std::make_shared<lt::torrent_info>(torrent_native);
  params.save_path = parent_native;
  // The folder is the reference: trust it instead of hashing it first.
  params.flags |= lt::torrent_flags::seed_mode;
  // Taken out of auto-management and unpaused, the torrent starts seeding at once instead of
  // waiting in the session's queue.
  params.flags &= ~lt::torrent_flags::auto_managed;
  params.flags &= ~lt::torrent_flags::paused;
  if (upload_limit > 0) params.upload_limit = upload_limit;
  state_->handle = state_->session->add_torrent(std::move(params));

  // The listening socket is opened by the session's thread: wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms, for at most 10 s.
  while (state_->session->listen_port() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (state_->session->listen_port() == 0) throw std::runtime_error("seeder cannot listen");
}

LoopbackSeeder::~LoopbackSeeder() = default;

std::uint16_t LoopbackSeeder::Port() const {
  return state_->session->listen_port();
}

std::int64_t LoopbackSeeder::Uploaded() const {
  // Empty flags ask only for the basic status fields; the payload count covers everything since
  // the torrent was added.
  return state_->handle.status({}).total_payload_upload;
}

void LoopbackSeeder::ConnectTo(std::uint16_t port) {
  state_->handle.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), port));
}

}  // namespace ferrow::testing
