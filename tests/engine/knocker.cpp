/*
 * Runs each knocker's io_context on a thread of its own. The constructor binds a loopback socket,
 * queues the first asynchronous accept or receive, then starts the thread, and each completion
 * counts and queues the next. The destructor posts the close onto that thread, so the socket is
 * used from one thread only, then joins. Once the close cancels the pending operation, the handler
 * queues nothing, run() runs out of work and the thread ends. Knocks() reads the atomic counts
 * from any thread.
 */
#include "tests/engine/knocker.h"

#include <boost/asio/post.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/socket.hpp>

#include <array>
#include <atomic>
#include <thread>

#include "tests/engine/loopback_seeder.h"

namespace ferrow::testing {

struct Knocker::State {
  lt::io_context io;
  lt::tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::atomic<int> knocks{0};
  std::thread thread;

  // Each accepted connection is counted and closed at once, then a new accept is queued. That
  // queued handler is the work that keeps io.run() from returning.
  void Accept() {
    acceptor.async_accept([this](const lt::error_code& error, lt::tcp::socket socket) {
      if (error) return;  // the acceptor closed: no work is left and the thread ends
      ++knocks;
      lt::error_code ignored;
      socket.close(ignored);
      Accept();
    });
  }
};

Knocker::Knocker(std::uint16_t port) : state_(std::make_unique<State>()) {
  if (port == 0) port = FreeLoopbackPort();  // below 32768, as the client passes ports
  const lt::tcp::endpoint at(lt::make_address_v4("127.0.0.1"), port);
  state_->acceptor.open(at.protocol());
  state_->acceptor.set_option(lt::tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  state_->Accept();
  // The thread starts only after the first accept is queued; with nothing queued, run() would
  // return at once and no connection would be taken.
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

Knocker::~Knocker() {
  boost::asio::post(state_->io, [state = state_.get()] {
    lt::error_code ignored;
    state->acceptor.close(ignored);
  });
  state_->thread.join();
}

std::uint16_t Knocker::Port() const {
  return state_->port;
}

int Knocker::Knocks() const {
  return state_->knocks.load();
}

struct DatagramKnocker::State {
  lt::io_context io;
  lt::udp::socket socket{io};
  std::array<char, 2048> buffer{};
  lt::udp::endpoint from;
  std::atomic<int> knocks{0};
  std::thread thread;

  void Receive() {
    socket.async_receive_from(boost::asio::buffer(buffer), from,
                              [this](const lt::error_code& error, std::size_t) {
                                // Closed: no work is left and the thread ends. (Windows
                                // reports the close with other errors too, and an ICMP
                                // "unreachable" as a failed receive: only the count skips it.)
                                if (!socket.is_open()) return;
                                // A receive error on a socket that is still open is not counted
                                // but still queues the next receive, so the socket keeps
                                // listening.
                                if (!error) ++knocks;
                                Receive();
                              });
  }
};

DatagramKnocker::DatagramKnocker() : state_(std::make_unique<State>()) {
  state_->socket.open(lt::udp::v4());
  state_->socket.bind(lt::udp::endpoint(lt::make_address_v4("127.0.0.1"), 0));
  state_->Receive();
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

DatagramKnocker::~DatagramKnocker() {
  boost::asio::post(state_->io, [state = state_.get()] {
    lt::error_code ignored;
    state->socket.close(ignored);
  });
  state_->thread.join();
}

std::uint16_t DatagramKnocker::Port() const {
  return state_->socket.local_endpoint().port();
}

int DatagramKnocker::Knocks() const {
  return state_->knocks.load();
}

}  // namespace ferrow::testing
