#include "server/link/pc_link.h"

#include <array>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "protocol/channel_auth.h"
#include "protocol/packet_codec.h"
#include "server/link/stamp_book.h"

namespace ferrow::server {
namespace {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The address as the channel's code keeps it: network byte order (the dotted order in
// memory).
std::uint32_t NetworkOrder(const ip::address_v4& address) {
  const auto bytes = address.to_bytes();
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

Clock::duration IntervalOf(int datagrams_per_second) {
  if (datagrams_per_second <= 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
         datagrams_per_second;
}

struct Outgoing {
  std::uint32_t pc = 0;  // host byte order
  std::string text;
};

}  // namespace

struct PcLink::Impl : std::enable_shared_from_this<Impl> {
  Impl(boost::asio::io_context& context, const PcLinkSettings& settings, Database& database,
       ReportHandler handler)
      : io(context),
        socket(context),
        timer(context),
        db(database),
        on_report(std::move(handler)),
        pc_port(settings.pc_port),
        own(ip::make_address_v4(settings.address)),
        interval(IntervalOf(settings.datagrams_per_second)) {
    const ip::udp::endpoint local(own, settings.port);
    socket.open(local.protocol());
    socket.bind(local);
    local_port = socket.local_endpoint().port();
    auth = MakeAuth(settings.channel_key);
  }

  // The channel's authentication under `key`, with the last stamps from the database.
  protocol::ChannelAuth MakeAuth(const std::string& key) const {
    protocol::ChannelAuth made(key, protocol::ChannelSide::kServer,
                               std::make_unique<DatabaseStampBook>(db));
    made.SetOwnAddresses({NetworkOrder(own)});
    return made;
  }

  void Start() { Receive(); }

  void Close() {
    closed = true;
    boost::system::error_code ignored;
    socket.close(ignored);
    timer.cancel();
  }

  // --- Sending ---

  void Queue(std::uint32_t pc, const std::string& text) {
    std::lock_guard lock(mutex);
    queue.push_back({pc, text});
    if (pumping) return;
    pumping = true;
    boost::asio::post(io, [self = shared_from_this()] { self->Pump(); });
  }

  // Sends the next datagram when its time has come, else waits for it; ends when the queue
  // is empty (the next Queue starts it again).
  void Pump() {
    if (closed) return;
    Outgoing next;
    {
      std::lock_guard lock(mutex);
      if (queue.empty()) {
        pumping = false;
        return;
      }
      const Clock::time_point now = Clock::now();
      if (next_send > now) {
        timer.expires_at(next_send);
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
          if (!error) self->Pump();
        });
        return;
      }
      // On schedule, so that a late wake-up does not slow the pace; after a pause, from now
      // (no credit saved up for a burst).
      if (next_send + interval < now) next_send = now;
      next_send += interval;
      next = std::move(queue.front());
      queue.pop_front();
      in_flight = protocol::UTF8Encode(next.text);
      if (!protocol::CompressPacket(in_flight)) in_flight.clear();
      if (!in_flight.empty()) {
        auth.Seal(in_flight, NetworkOrder(ip::address_v4(next.pc)));
      }
    }
    if (in_flight.empty()) {
      Count(&PcLinkStats::send_failures);
      boost::asio::post(io, [self = shared_from_this()] { self->Pump(); });
      return;
    }
    const ip::udp::endpoint to(ip::address_v4(next.pc), pc_port);
    socket.async_send_to(
        boost::asio::buffer(in_flight), to,
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
          if (self->closed) return;
          self->Count(error ? &PcLinkStats::send_failures : &PcLinkStats::sent);
          self->Pump();
        });
  }

  // --- Receiving ---

  void Receive() {
    if (closed) return;
    socket.async_receive_from(
        boost::asio::buffer(receive_buffer), sender,
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t size) {
          if (self->closed) return;
          if (!error) self->Take(size);
          self->Receive();
        });
  }

  void Take(std::size_t size) {
    Count(&PcLinkStats::received);
    Report report;
    std::uint32_t pc = 0;
    try {
      if (!sender.address().is_v4()) return Count(&PcLinkStats::refused_keyed);
      const ip::address_v4 from = sender.address().to_v4();
      pc = from.to_uint();
      Bytes datagram(receive_buffer.begin(), receive_buffer.begin() + size);
      if (!Open(datagram, NetworkOrder(from))) return Count(&PcLinkStats::refused_keyed);
      std::string text;
      if (!protocol::UnpackText(datagram, protocol::kMaxDatagramPayload, text)) {
        return Count(&PcLinkStats::refused_packet);
      }
      report = ParseReport(text);
    } catch (...) {
      // Out of memory, or the stamp's row not written: the datagram is not taken.
      return Count(&PcLinkStats::refused_keyed);
    }
    if (report.kind == Report::Kind::kUnknown) Count(&PcLinkStats::unknown);
    try {
      if (on_report) on_report(pc, report);
    } catch (...) {
      Count(&PcLinkStats::handler_failures);
    }
  }

  // Checks and strips a keyed datagram's trailer; the stamp taken is kept per PC in the
  // database first. True on the plain channel.
  bool Open(Bytes& datagram, std::uint32_t from) {
    std::lock_guard lock(mutex);
    std::string reason;
    return auth.Open(datagram, from, reason);
  }

  void Count(std::uint64_t PcLinkStats::*counter) {
    std::lock_guard lock(mutex);
    ++(stats.*counter);
  }

  boost::asio::io_context& io;
  ip::udp::socket socket;
  boost::asio::steady_timer timer;
  Database& db;
  ReportHandler on_report;
  const std::uint16_t pc_port;
  const ip::address_v4 own;
  std::uint16_t local_port = 0;
  std::atomic<bool> closed{false};

  // Guards what Send, Backlog, SetChannelKey, SetDatagramsPerSecond and Stats touch from
  // other threads.
  mutable std::mutex mutex;
  std::deque<Outgoing> queue;
  bool pumping = false;  // a Pump is posted, waits on the timer or a send
  Clock::duration interval;
  Clock::time_point next_send{};
  protocol::ChannelAuth auth;
  PcLinkStats stats;

  Bytes in_flight;
  std::array<std::uint8_t, 65536> receive_buffer{};
  ip::udp::endpoint sender;
};

PcLink::PcLink(boost::asio::io_context& io, const PcLinkSettings& settings, Database& db,
               ReportHandler on_report)
    : impl_(std::make_shared<Impl>(io, settings, db, std::move(on_report))) {
  impl_->Start();
}

PcLink::~PcLink() {
  impl_->Close();
}

void PcLink::Send(std::uint32_t pc, const std::string& text) {
  impl_->Queue(pc, text);
}

std::size_t PcLink::Backlog() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queue.size();
}

void PcLink::SetChannelKey(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  impl_->auth = impl_->MakeAuth(key);
}

void PcLink::SetDatagramsPerSecond(int datagrams_per_second) {
  std::lock_guard lock(impl_->mutex);
  impl_->interval = IntervalOf(datagrams_per_second);
}

std::uint16_t PcLink::LocalPort() const {
  return impl_->local_port;
}

PcLinkStats PcLink::Stats() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stats;
}

}  // namespace ferrow::server
