// A peer source that is there but never a peer: a TCP listener on 127.0.0.1 that takes each
// connection and hangs up at once, counting them. The engine keeps trying such a source, so
// its count shows that the engine's rounds go on.
#pragma once

#include <cstdint>
#include <memory>

namespace ferrow::testing {

class Knocker {
 public:
  // port 0: any free port below 32768. The port may have been another listener's a moment
  // ago.
  explicit Knocker(std::uint16_t port = 0);
  ~Knocker();
  Knocker(const Knocker&) = delete;
  Knocker& operator=(const Knocker&) = delete;

  std::uint16_t Port() const;
  // Connections taken so far.
  int Knocks() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same for UDP: a socket on 127.0.0.1 that counts the datagrams it gets and answers
// none (where a UDP tracker would listen).
class DatagramKnocker {
 public:
  DatagramKnocker();
  ~DatagramKnocker();
  DatagramKnocker(const DatagramKnocker&) = delete;
  DatagramKnocker& operator=(const DatagramKnocker&) = delete;

  std::uint16_t Port() const;
  // Datagrams received so far.
  int Knocks() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ferrow::testing
