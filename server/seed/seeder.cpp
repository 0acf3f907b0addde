#include "server/seed/seeder.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "server/seed/lan_session.h"

namespace ferrow::server {
namespace {

namespace lt = libtorrent;

int RateLimit(std::int64_t bytes_per_second) {
  if (bytes_per_second <= 0) return 0;
  return static_cast<int>(
      std::min<std::int64_t>(bytes_per_second, std::numeric_limits<int>::max()));
}

std::string Hex(const lt::sha1_hash& hash) {
  std::ostringstream text;
  text << hash;  // lower-case hex digits
  return text.str();
}

lt::settings_pack SessionSettings(const SeederSettings& settings) {
  lt::settings_pack pack =
      LanSessionSettings(settings.address + ":" + std::to_string(settings.port));
  pack.set_int(lt::settings_pack::upload_rate_limit, RateLimit(settings.upload_cap));
  // Every version seeds at once, whatever their number: none waits in a queue.
  pack.set_int(lt::settings_pack::active_seeds, -1);
  pack.set_int(lt::settings_pack::active_limit, -1);
  return pack;
}

}  // namespace

struct Seeder::Impl {
  std::unique_ptr<lt::session> session;
  mutable std::mutex mutex;
  std::map<std::int64_t, lt::torrent_handle> torrents;  // by version id
  std::int64_t retired_upload = 0;                      // sent by versions no longer seeded
};

Seeder::Seeder(const SeederSettings& settings) : impl_(std::make_unique<Impl>()) {
  // The default plugins include peer exchange (ut_pex).
  lt::session_params params(SessionSettings(settings));
  impl_->session = std::make_unique<lt::session>(std::move(params));
  // Peers on the LAN are kept outside the global rate limits unless every address is put in
  // the global peer class: the cap then holds for the café's own PCs too.
  lt::ip_filter classes;
  const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
  classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
  classes.add_rule(lt::make_address("::"),
                   lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
  impl_->session->set_peer_class_filter(classes);
}

Seeder::~Seeder() = default;

void Seeder::Seed(const VersionInfo& version) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->torrents.contains(version.id)) return;
  lt::add_torrent_params params;
  params.ti = std::make_shared<lt::torrent_info>(version.torrent.string());
  if (!version.info_hash.empty() && Hex(params.ti->info_hashes().v1) != version.info_hash) {
    throw std::runtime_error("the torrent of version " + std::to_string(version.id) +
                             " does not have the version's info hash");
  }
  params.save_path = version.tree.string();
  // The tree is the published version itself: trusted as complete without hashing it first
  // (a piece is checked when it is first sent), and in upload mode, so that not even a piece
  // that failed that check is ever fetched again and written into it.
  params.flags |= lt::torrent_flags::seed_mode | lt::torrent_flags::upload_mode;
  params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
  impl_->torrents.emplace(version.id, impl_->session->add_torrent(std::move(params)));
}

void Seeder::Stop(std::int64_t version_id) {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->torrents.find(version_id);
  if (found == impl_->torrents.end()) return;
  impl_->retired_upload += found->second.status({}).total_payload_upload;
  impl_->session->remove_torrent(found->second);
  impl_->torrents.erase(found);
}

std::vector<std::int64_t> Seeder::Seeding() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::int64_t> ids;
  for (const auto& [id, handle] : impl_->torrents) ids.push_back(id);
  return ids;
}

void Seeder::SetUploadCap(std::int64_t bytes_per_second) {
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::upload_rate_limit, RateLimit(bytes_per_second));
  impl_->session->apply_settings(std::move(pack));
}

SeederStats Seeder::Stats() const {
  std::lock_guard lock(impl_->mutex);
  SeederStats stats;
  stats.uploaded = impl_->retired_upload;
  for (const auto& [id, handle] : impl_->torrents) {
    const lt::torrent_status status = handle.status({});
    stats.uploaded += status.total_payload_upload;
    stats.upload_rate += status.upload_payload_rate;
    stats.peers += status.num_peers;
  }
  return stats;
}

std::uint16_t Seeder::Port() const {
  // The session's thread opens the listening socket: wait for it a little.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (impl_->session->listen_port() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return impl_->session->listen_port();
}

}  // namespace ferrow::server
