#include "engine/session.h"

#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/peer_class.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/disk_io.h"
#include "engine/piece_verifier.h"

namespace lumora {
namespace lt = libtorrent;
using Clock = std::chrono::steady_clock;

namespace {

// A downloader with no connected peer connects its sources again this often.
constexpr auto kReconnectInterval = std::chrono::seconds(2);
// libtorrent's internal tick: its default while downloaders run; once a second while none
// does, so that an idle engine on a café PC wakes as seldom as the client's own timer.
constexpr int kBusyTickMs = 500;
constexpr int kIdleTickMs = 1000;
// The longest Release waits for libtorrent to let go of a removed torrent.
constexpr auto kReleaseWait = std::chrono::seconds(5);

struct Downloader {
  lt::torrent_handle handle;
  std::vector<lt::file_index_t> files;  // the real files, in torrent order
  std::vector<std::string> paths;       // their paths below the save path
  std::vector<std::int64_t> sizes;
  std::vector<lt::tcp::endpoint> sources;
  std::string error;
  bool failed = false;
  Clock::time_point last_reconnect{};
  std::unique_ptr<PieceVerifier> verifier;  // trusting modes: pieces to fetch that may be right
};

class Engine {
 public:
  ~Engine() { Stop(); }

  std::mutex mutex;
  std::map<std::string, std::string> app_settings;
  std::unique_ptr<lt::session> session;
  std::map<std::int32_t, Downloader> downloaders;
  std::int32_t next_id = 1;
  lt::peer_class_t local_class{};  // peers on the local network; carries the local limit
  // Wakes the helper thread when a downloader is added or the engine stops.
  std::condition_variable work;

  void StartHelper() {
    helper_stop_ = false;
    helper_ = std::thread([this] { HelperLoop(); });
  }

  void StopHelper() {
    {
      std::lock_guard lock(mutex);
      helper_stop_ = true;
    }
    work.notify_all();
    if (helper_.joinable()) helper_.join();
  }

  // Ends everything; the session's destructor waits for libtorrent's threads.
  void Stop() {
    StopHelper();
    std::unique_ptr<lt::session> ending;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, downloader] : downloaders) {
        if (session && downloader.handle.is_valid()) session->remove_torrent(downloader.handle);
      }
      downloaders.clear();
      busy_ = false;  // a new session starts with the idle tick
      ending = std::move(session);
    }
    ending.reset();
  }

  // Sets libtorrent's tick for whether downloaders run; called under the mutex whenever
  // one is added or removed.
  void Pace() {
    const bool busy = !downloaders.empty();
    if (!session || busy == busy_) return;
    busy_ = busy;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::tick_interval, busy ? kBusyTickMs : kIdleTickMs);
    session->apply_settings(std::move(pack));
  }

  std::int32_t NewId() {
    // Handles are positive 32-bit numbers; after a wrap the numbers still in use are skipped.
    for (;;) {
      const std::int32_t id = next_id;
      next_id = next_id == INT32_MAX ? 1 : next_id + 1;
      if (downloaders.count(id) == 0) return id;
    }
  }

  // The downloader of a handle whose torrent is still in the session; nothing otherwise, so
  // that every call on a torrent gone from the session reports failure.
  Downloader* Find(std::int32_t id) {
    const auto found = downloaders.find(id);
    if (found == downloaders.end() || !found->second.handle.is_valid()) return nullptr;
    return &found->second;
  }

 private:
  void Fail(const lt::torrent_handle& handle, const std::string& text) {
    for (auto& [id, downloader] : downloaders) {
      if (downloader.handle != handle || downloader.failed) continue;
      downloader.failed = true;
      downloader.error = text;
      // Nothing more can be written: stop the transfer instead of retrying in upload mode.
      downloader.handle.pause();
    }
  }

  void Reconnect() {
    const auto now = Clock::now();
    for (auto& [id, downloader] : downloaders) {
      if (downloader.sources.empty() || downloader.failed) continue;
      if (now - downloader.last_reconnect < kReconnectInterval) continue;
      if (!downloader.handle.is_valid()) continue;
      const lt::torrent_status status = downloader.handle.status({});
      if ((status.flags & lt::torrent_flags::paused) || status.is_finished ||
          status.num_peers > 0 || status.state != lt::torrent_status::downloading) {
        continue;
      }
      // libtorrent gives up on a peer after a few failed attempts and then never tries it
      // again: forget the peer list and start over from the sources.
      downloader.last_reconnect = now;
      downloader.handle.clear_peers();
      for (const auto& source : downloader.sources) downloader.handle.connect_peer(source);
    }
  }

  void HelperLoop() {
    auto last_round = Clock::now();
    while (!helper_stop_) {
      // With no downloader there is nothing to watch or reconnect: the thread sleeps until
      // one is added, so that an idle engine costs no wake-ups of its own.
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [this] { return helper_stop_ || !downloaders.empty(); });
      }
      if (helper_stop_) return;
      lt::session* current = session.get();
      if (current == nullptr) return;
      // Nothing may leave the thread: an exception here would end the whole program. A
      // round that fails is given up; the next one starts afresh.
      try {
        HelperRound(*current, last_round);
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    }
  }

  void HelperRound(lt::session& current, Clock::time_point& last_round) {
    current.wait_for_alert(std::chrono::milliseconds(250));
    std::vector<lt::alert*> alerts;
    current.pop_alerts(&alerts);
    std::lock_guard lock(mutex);
    for (const lt::alert* alert : alerts) {
      if (const auto* file_error = lt::alert_cast<lt::file_error_alert>(alert)) {
        Fail(file_error->handle, file_error->message());
      } else if (const auto* torrent_error = lt::alert_cast<lt::torrent_error_alert>(alert)) {
        Fail(torrent_error->handle, torrent_error->message());
      }
    }
    if (Clock::now() - last_round >= std::chrono::seconds(1)) {
      last_round = Clock::now();
      Reconnect();
    }
  }

  std::thread helper_;
  std::atomic<bool> helper_stop_{false};
  bool busy_ = false;  // the tick is kBusyTickMs
};

Engine& Instance() {
  static Engine engine;
  return engine;
}

std::string AppSetting(Engine& engine, const std::string& name, const std::string& fallback) {
  const auto found = engine.app_settings.find(name);
  return found == engine.app_settings.end() ? fallback : found->second;
}

// Peers on the local network belong to the global class (the session-wide limits) and to
// `local_class` (the local-network limit). libtorrent's own filter puts them into its local
// class only, outside the global class, so that no session limit would reach them.
lt::ip_filter PeerClassFilter(lt::peer_class_t local_class) {
  const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
  const std::uint32_t both = global | (1u << static_cast<std::uint32_t>(local_class));
  lt::ip_filter filter;
  const auto v4 = [](const char* text) { return lt::make_address_v4(text); };
  const auto v6 = [](const char* text) { return lt::make_address_v6(text); };
  filter.add_rule(v4("0.0.0.0"), v4("255.255.255.255"), global);
  filter.add_rule(v4("10.0.0.0"), v4("10.255.255.255"), both);
  filter.add_rule(v4("127.0.0.0"), v4("127.255.255.255"), both);
  filter.add_rule(v4("169.254.0.0"), v4("169.254.255.255"), both);
  filter.add_rule(v4("172.16.0.0"), v4("172.31.255.255"), both);
  filter.add_rule(v4("192.168.0.0"), v4("192.168.255.255"), both);
  filter.add_rule(v6("::"), v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
  filter.add_rule(v6("::1"), v6("::1"), both);
  filter.add_rule(v6("fc00::"), v6("fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), both);
  filter.add_rule(v6("fe80::"), v6("febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), both);
  return filter;
}

bool Apply(const lt::settings_pack& pack) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  if (!engine.session) return false;
  engine.session->apply_settings(pack);
  return true;
}

int KbpsToBytes(std::int32_t kbps) {
  if (kbps <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(std::int64_t{kbps} * 1024, INT_MAX));
}

}  // namespace

void AddAppSetting(const std::string& name, const std::string& value) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  engine.app_settings[name] = value;
}

bool Start(std::uint16_t port) {
  Engine& engine = Instance();
  {
    std::lock_guard lock(engine.mutex);
    if (engine.session) return false;
    const std::string address = AppSetting(engine, "ListenInterface", "");
    const std::string listen =
        address.empty() ? "0.0.0.0:" + std::to_string(port) + ",[::]:" + std::to_string(port)
                        : address + ":" + std::to_string(port);

    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, listen);
    pack.set_str(lt::settings_pack::user_agent, "LumoraP2P");
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error |
                                                    lt::alert_category::storage |
                                                    lt::alert_category::status);
    // Peers are the café server and the café's other PCs: TCP only (uTP moved data on the
    // local network several times slower and unevenly), no DHT, no port mapping.
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    // Local service discovery lets the café's PCs trade pieces with each other; peer
    // exchange (a default extension of the session) spreads what they learn.
    pack.set_bool(lt::settings_pack::enable_lsd, AppSetting(engine, "LocalDiscovery", "1") != "0");
    // Several PCs behind one address, or a server that restarts on a new port.
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
    pack.set_int(lt::settings_pack::hashing_threads, 2);
    pack.set_int(lt::settings_pack::tick_interval, kIdleTickMs);

    lt::session_params params(std::move(pack));
    // Every file is opened below its save path without following a link.
    params.disk_io_constructor = BeneathDiskIo;
    engine.session = std::make_unique<lt::session>(std::move(params));
    engine.local_class = engine.session->create_peer_class("local network");
    engine.session->set_peer_class_filter(PeerClassFilter(engine.local_class));
  }
  engine.StartHelper();
  return true;
}

bool SetUserAgent(const std::string& agent) {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::user_agent, agent);
  return Apply(pack);
}

bool SetEncryption(std::int32_t mode, std::int32_t level) {
  const int policy = mode <= 0   ? lt::settings_pack::pe_disabled
                     : mode == 1 ? lt::settings_pack::pe_enabled
                                 : lt::settings_pack::pe_forced;
  const int allowed = level == 1   ? lt::settings_pack::pe_plaintext
                      : level == 2 ? lt::settings_pack::pe_rc4
                                   : lt::settings_pack::pe_both;
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::out_enc_policy, policy);
  pack.set_int(lt::settings_pack::in_enc_policy, policy);
  pack.set_int(lt::settings_pack::allowed_enc_level, allowed);
  // Payload stays plain where the peer allows it: only the handshake is obfuscated.
  pack.set_bool(lt::settings_pack::prefer_rc4, level == 2);
  return Apply(pack);
}

bool SetCacheBlocks(std::int32_t /*blocks*/) {
  // The engine's disk I/O keeps no cache of its own: the system's page cache holds the
  // files. The size is accepted and has nothing to set.
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  return engine.session != nullptr;
}

bool SetPerformance(std::int32_t send_buffer, std::int32_t receive_buffer, std::int32_t disk_queue,
                    std::int32_t check_read_ahead) {
  lt::settings_pack pack;
  // Bytes read ahead from disk for one peer we upload to.
  if (send_buffer > 0) pack.set_int(lt::settings_pack::send_buffer_watermark, send_buffer);
  // The largest receive buffer of one peer connection.
  if (receive_buffer > 0) {
    pack.set_int(lt::settings_pack::max_peer_recv_buffer_size, receive_buffer);
  }
  // Bytes received and waiting to be written before peers are throttled.
  if (disk_queue > 0) pack.set_int(lt::settings_pack::max_queued_disk_bytes, disk_queue);
  // Memory for reading ahead while hash-checking files, in 16 KiB blocks.
  if (check_read_ahead > 0) {
    pack.set_int(lt::settings_pack::checking_mem_usage, std::max(1, check_read_ahead / 16384));
  }
  return Apply(pack);
}

bool SetDownloadLimit(std::int32_t bytes_per_second) {
  lt::settings_pack pack;
  pack.set_int(lt::settings_pack::download_rate_limit, std::max(0, bytes_per_second));
  return Apply(pack);
}

bool SetLocalLimit(std::int32_t flag, std::int32_t download_kbps, std::int32_t upload_kbps) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  if (!engine.session) return false;
  const bool lifted = flag == 0 || (download_kbps == 0 && upload_kbps == 0);
  lt::peer_class_info info = engine.session->get_peer_class(engine.local_class);
  info.download_limit = lifted ? 0 : KbpsToBytes(download_kbps);
  info.upload_limit = lifted ? 0 : KbpsToBytes(upload_kbps);
  engine.session->set_peer_class(engine.local_class, info);
  return true;
}

void PreShutdown() {
  Engine& engine = Instance();
  engine.StopHelper();
  std::lock_guard lock(engine.mutex);
  if (engine.session) engine.session->pause();
}

void Shutdown() {
  Instance().Stop();
}

std::int32_t AddDownloader(const SetupRequest& request) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  if (!engine.session || !request.torrent) return 0;
  SetupResult setup = BuildAddParams(request);
  // In the trusting modes the pieces to fetch are those the folder is not trusted with;
  // their bytes on disk are looked at before any of them is asked of a peer.
  std::vector<lt::piece_index_t> candidates;
  if (!setup.params.have_pieces.empty()) {
    for (const lt::piece_index_t p : request.torrent->files().piece_range()) {
      if (!setup.params.have_pieces.get_bit(p)) candidates.push_back(p);
    }
  }
  // A torrent already in the session is refused: libtorrent would hand back the running
  // torrent under a second handle, and releasing either would remove it under the other.
  setup.params.flags |= lt::torrent_flags::duplicate_is_error;
  lt::error_code ec;
  const lt::torrent_handle handle = engine.session->add_torrent(std::move(setup.params), ec);
  if (ec || !handle.is_valid()) return 0;

  Downloader downloader;
  downloader.handle = handle;
  if (!candidates.empty()) {
    downloader.verifier = std::make_unique<PieceVerifier>(request, std::move(candidates), handle);
  }
  const lt::file_storage& files = request.torrent->files();
  downloader.files = RealFiles(files);
  for (const lt::file_index_t file : downloader.files) {
    downloader.paths.push_back(PathUnderRoot(files, file, request.root_name));
    downloader.sizes.push_back(files.file_size(file));
  }
  const std::int32_t id = engine.NewId();
  engine.downloaders.emplace(id, std::move(downloader));
  engine.Pace();
  engine.work.notify_all();
  return id;
}

bool RemoveTrackers(std::int32_t id) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  Downloader* downloader = engine.Find(id);
  if (downloader == nullptr) return false;
  downloader->handle.replace_trackers({});
  return true;
}

bool AddPeerSource(std::int32_t id, const std::string& ipv4, std::int32_t port) {
  if (port <= 0 || port > 65535) return false;
  lt::error_code ec;
  const lt::address_v4 address = lt::make_address_v4(ipv4, ec);
  if (ec) return false;
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  Downloader* downloader = engine.Find(id);
  if (downloader == nullptr) return false;
  const lt::tcp::endpoint source(address, static_cast<std::uint16_t>(port));
  if (std::find(downloader->sources.begin(), downloader->sources.end(), source) ==
      downloader->sources.end()) {
    downloader->sources.push_back(source);
  }
  downloader->handle.connect_peer(source);
  return true;
}

bool Resume(std::int32_t id) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  Downloader* downloader = engine.Find(id);
  if (downloader == nullptr || downloader->failed) return downloader != nullptr;
  // A Resume during the check must not be undone by the pause at its end.
  downloader->handle.unset_flags(lt::torrent_flags::stop_when_ready);
  downloader->handle.resume();
  for (const auto& source : downloader->sources) downloader->handle.connect_peer(source);
  return true;
}

bool Release(std::int32_t id) {
  Engine& engine = Instance();
  lt::torrent_handle handle;
  {
    std::lock_guard lock(engine.mutex);
    const auto found = engine.downloaders.find(id);
    if (found == engine.downloaders.end() || !engine.session) return false;
    handle = found->second.handle;
    engine.downloaders.erase(found);
    engine.Pace();
    if (!handle.is_valid()) return true;  // its torrent has left the session already
    engine.session->remove_torrent(handle);
  }
  const auto deadline = Clock::now() + kReleaseWait;
  while (handle.is_valid() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::optional<DownloaderStatus> Status(std::int32_t id) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  Downloader* downloader = engine.Find(id);
  if (downloader == nullptr) return std::nullopt;
  const lt::torrent_status st = downloader->handle.status({});
  if (st.errc && !downloader->failed) {
    downloader->failed = true;
    downloader->error = "torrent error: " + st.errc.message();
  }

  DownloaderStatus status;
  switch (st.state) {
    case lt::torrent_status::checking_resume_data:
      status.state = 1;
      break;
    case lt::torrent_status::checking_files:
      status.state = 2;
      break;
    case lt::torrent_status::downloading:
      status.state = 3;
      break;
    case lt::torrent_status::finished:
      status.state = 5;
      break;
    case lt::torrent_status::seeding:
      status.state = 6;
      break;
    default:
      status.state = 0;
      break;
  }
  // Until the verifier is through, the downloader is still checking its files.
  if (downloader->verifier && !downloader->verifier->Done()) status.state = 2;
  if (downloader->failed) status.state = 8;
  status.wanted = st.total_wanted;
  status.wanted_done = st.total_wanted_done;
  if (status.state == 5 || status.state == 6) {
    status.progress = 100.0f;
  } else if (st.total_wanted > 0) {
    const double percent =
        static_cast<double>(st.total_wanted_done) * 100.0 / static_cast<double>(st.total_wanted);
    status.progress = static_cast<float>(std::min(percent, 99.99));
  }
  // The payload rate decays over several seconds after the last byte: with no peer left
  // nothing moves, so say so at once.
  status.download_rate = st.num_peers > 0 ? st.download_payload_rate : 0;
  status.upload_rate = st.num_peers > 0 ? st.upload_payload_rate : 0;
  status.peers = st.num_peers;
  status.seeds = st.num_seeds;
  status.known_peers = st.list_peers;
  status.known_seeds = st.list_seeds;
  return status;
}

std::optional<std::string> LastError(std::int32_t id) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  Downloader* downloader = engine.Find(id);
  if (downloader == nullptr) return std::nullopt;
  return downloader->error;
}

std::int32_t FileCount(std::int32_t id) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  Downloader* downloader = engine.Find(id);
  return downloader == nullptr ? 0 : static_cast<std::int32_t>(downloader->files.size());
}

std::optional<float> FileProgress(std::int32_t id, std::int32_t file) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  Downloader* downloader = engine.Find(id);
  if (downloader == nullptr || file < 0 ||
      static_cast<std::size_t>(file) >= downloader->files.size()) {
    return std::nullopt;
  }
  const std::int64_t size = downloader->sizes[static_cast<std::size_t>(file)];
  if (size == 0) return 1.0f;
  const std::vector<std::int64_t> done =
      downloader->handle.file_progress(lt::torrent_handle::piece_granularity);
  const auto index =
      static_cast<std::size_t>(static_cast<int>(downloader->files[static_cast<std::size_t>(file)]));
  if (index >= done.size()) return 0.0f;
  return static_cast<float>(static_cast<double>(done[index]) / static_cast<double>(size));
}

std::optional<std::string> FilePath(std::int32_t id, std::int32_t file) {
  Engine& engine = Instance();
  std::lock_guard lock(engine.mutex);
  Downloader* downloader = engine.Find(id);
  if (downloader == nullptr || file < 0 ||
      static_cast<std::size_t>(file) >= downloader->paths.size()) {
    return std::nullopt;
  }
  return downloader->paths[static_cast<std::size_t>(file)];
}

}  // namespace lumora
