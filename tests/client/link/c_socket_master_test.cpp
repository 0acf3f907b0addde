#include "client/link/c_socket_master.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"
#include "tests/client/link/udp_peer.h"

namespace ferrow::client {
namespace {

using testing::Datagram;
using testing::UdpPeer;
using Bytes = CSocketMaster::Bytes;

using testing::PumpUntil;

void ExpectFailure(const std::function<void()>& call, std::int32_t number,
                   const std::string& source, const std::string& description = {}) {
  try {
    call();
    ADD_FAILURE() << "no failure raised, expected " << number << " from " << source;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), number);
    EXPECT_EQ(failure.Source(), source);
    if (!description.empty()) {
      EXPECT_EQ(failure.Description(), description);
    }
  }
}

Datagram Text(const std::string& text) {
  return Datagram(text.begin(), text.end());
}

// Waits, without running the event loop, until a datagram waits in the object's socket;
// false after 30 s.
bool WaitQueued(const CSocketMaster& sock) {
  const std::uint32_t start = platform::TickCount();
  for (;;) {
    std::uint32_t pending = 0;
    if (platform::PendingBytes(sock.SocketHandle(), pending) == 0 && pending > 0) return true;
    if (platform::TickCount() - start > 30000) return false;
    platform::SleepMs(1);
  }
}

// A UDP object bound to a system-chosen port on any address, aimed at `peer`, recording its
// DataArrival events.
struct UdpObject {
  CSocketMaster sock;
  std::vector<std::int32_t> arrivals;

  explicit UdpObject(const UdpPeer& peer) {
    sock.SetProtocol(sckUDPProtocol);
    sock.SetRemotePort(peer.Port());
    sock.SetRemoteHost("127.0.0.1");
    sock.on.DataArrival = [this](std::int32_t n) { arrivals.push_back(n); };
    sock.Bind(0);
  }
};

TEST(CSocketMasterDatagram, BindsSendsAndTakesTheSenderAsRemoteSide) {
  UdpPeer server;
  UdpPeer other;  // another port (Wine sends from 127.0.0.1 whatever a socket is bound to)
  UdpObject udp(server);
  EXPECT_EQ(udp.sock.State(), sckOpen);
  EXPECT_GT(udp.sock.LocalPort(), 0);  // port 0: the one the system chose
  EXPECT_EQ(udp.sock.RemoteHostIP(), "127.0.0.1");

  // Text goes out as its bytes without a terminator; an empty value sends nothing.
  udp.sock.SendData(Bytes{});
  udp.sock.SendData(std::string_view("hello"));
  EXPECT_EQ(server.ReceiveRaw(), Text("hello"));

  // A datagram from another sender redirects the next send to it.
  other.SendRaw(Text("from other"), udp.sock.LocalPort());
  ASSERT_TRUE(PumpUntil([&] { return udp.arrivals.size() == 1; }));
  EXPECT_EQ(udp.sock.RemoteHostIP(), "127.0.0.1");
  EXPECT_EQ(udp.sock.RemoteHost(), "127.0.0.1");
  EXPECT_EQ(udp.sock.RemotePort(), other.Port());
  udp.sock.SendData(std::string_view("reply"));
  EXPECT_EQ(other.ReceiveRaw(), Text("reply"));

  // RemotePort may be written while Open on UDP and redirects the next datagram (the
  // server's next one is "back": "reply" did not reach it); LocalPort may not.
  udp.sock.SetRemotePort(server.Port());
  udp.sock.SetRemoteHost("127.0.0.1");
  udp.sock.SendData(std::string_view("back"));
  EXPECT_EQ(server.ReceiveRaw(), Text("back"));
  ExpectFailure([&] { udp.sock.SetLocalPort(1234); }, sckInvalidOp, "LocalPort",
                "Invalid operation at current state");
  ExpectFailure([&] { udp.sock.Bind(0); }, sckInvalidOp, "Bind");
}

TEST(CSocketMasterDatagram, EachQueuedDatagramRaisesItsOwnEvent) {
  UdpPeer server;
  UdpObject udp(server);
  std::vector<Bytes> taken;
  udp.sock.on.DataArrival = [&](std::int32_t n) {
    udp.arrivals.push_back(n);
    Bytes data;
    udp.sock.GetData(data);
    taken.push_back(data);
  };
  server.SendRaw(Text("12345"), udp.sock.LocalPort());
  server.SendRaw(Text("1234567"), udp.sock.LocalPort());
  ASSERT_TRUE(PumpUntil([&] { return udp.arrivals.size() == 2; }));
  EXPECT_THAT(udp.arrivals, ::testing::ElementsAre(5, 7));
  EXPECT_THAT(taken, ::testing::ElementsAre(Text("12345"), Text("1234567")));
}

TEST(CSocketMasterDatagram, GetAndPeekDeliverWhatTheyShould) {
  UdpPeer server;
  UdpObject udp(server);
  const Datagram hundred = [] {
    Datagram d(100);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i);
    return d;
  }();

  // Nothing waiting: the caller's variables stay untouched.
  Bytes untouched{9, 9};
  std::int32_t max_len = 3;
  udp.sock.GetData(untouched, &max_len);
  EXPECT_EQ(untouched, (Bytes{9, 9}));
  EXPECT_EQ(max_len, 3);

  server.SendRaw(hundred, udp.sock.LocalPort());
  ASSERT_TRUE(PumpUntil([&] { return udp.arrivals.size() == 1; }));
  EXPECT_EQ(udp.sock.BytesReceived(), 100);

  // Peek leaves the bytes; Get with maxLen 10 delivers 10 and drops the other 90.
  Bytes peeked;
  udp.sock.PeekData(peeked);
  EXPECT_EQ(peeked, hundred);
  EXPECT_EQ(udp.sock.BytesReceived(), 100);
  Bytes first;
  max_len = 10;
  udp.sock.GetData(first, &max_len);
  EXPECT_EQ(max_len, 10);
  EXPECT_EQ(first, Bytes(hundred.begin(), hundred.begin() + 10));
  EXPECT_EQ(udp.sock.BytesReceived(), 0);
  Bytes after;
  udp.sock.GetData(after);
  EXPECT_TRUE(after.empty());

  // maxLen 0 delivers the whole datagram and reports its length; text comes from ANSI.
  server.SendRaw(Text("abc"), udp.sock.LocalPort());
  ASSERT_TRUE(PumpUntil([&] { return udp.arrivals.size() == 2; }));
  std::string text;
  max_len = 0;
  udp.sock.PeekData(text, &max_len);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(max_len, 3);
  udp.sock.GetData(text);
  EXPECT_EQ(text, "abc");
}

TEST(CSocketMasterDatagram, RefusesBadPortsAndStates) {
  CSocketMaster sock;
  const std::string range =
      "The argument passed to a function was not in the correct format or in the specified "
      "range.";
  ExpectFailure([&] { sock.SetRemotePort(65536); }, sckInvalidArg, "RemotePort", range);
  ExpectFailure([&] { sock.SetRemotePort(-1); }, sckInvalidArg, "RemotePort");
  ExpectFailure([&] { sock.SetLocalPort(70000); }, sckInvalidArg, "LocalPort");
  ExpectFailure([&] { sock.Bind(65536); }, sckInvalidArg, "BindInternal");
  ExpectFailure([&] { sock.Connect("127.0.0.1", 0); }, sckInvalidArg, "Connect");
  EXPECT_EQ(sock.State(), sckClosed);
  ExpectFailure([&] { sock.SendData(std::string_view("x")); }, sckBadState, "SendData");

  // A port in use is the system's failure with its text.
  UdpPeer holder;
  sock.SetProtocol(sckUDPProtocol);
  ExpectFailure([&] { sock.Bind(holder.Port(), std::string("127.0.0.1")); }, 10048, "BindInternal",
                "Address already in use.");
}

TEST(CSocketMasterDatagram, ClosedSocketGetsNoQueuedNotificationAndSendsAnew) {
  UdpPeer server;
  auto udp = std::make_unique<UdpObject>(server);
  UdpObject witness(server);
  // A datagram for each: both wait in their sockets, not yet dispatched, when one closes.
  server.SendRaw(Text("late"), udp->sock.LocalPort());
  server.SendRaw(Text("mark"), witness.sock.LocalPort());
  ASSERT_TRUE(WaitQueued(udp->sock));
  ASSERT_TRUE(WaitQueued(witness.sock));
  udp->sock.CloseSck();
  EXPECT_EQ(udp->sock.State(), sckClosed);
  EXPECT_EQ(udp->sock.SocketHandle(), -1);
  // The witness's notification was queued after the closed socket's: once it has come, the
  // other would have come too.
  ASSERT_TRUE(PumpUntil([&] { return witness.arrivals.size() == 1; }));
  EXPECT_TRUE(udp->arrivals.empty());

  // A closed UDP object sends from a new, unbound socket; the destination was cleared by
  // CloseSck, so the remote side must be set again.
  udp->sock.SetRemotePort(server.Port());
  udp->sock.SetRemoteHost("127.0.0.1");
  udp->sock.SendData(std::string_view("again"));
  EXPECT_EQ(udp->sock.State(), sckOpen);
  EXPECT_EQ(server.ReceiveRaw(), Text("again"));
}

// --- Stream path ---

struct StreamServer {
  CSocketMaster listener;
  std::unique_ptr<CSocketMaster> connection;
  std::string received;
  bool closed = false;
  bool take = true;

  StreamServer() {
    listener.on.ConnectionRequest = [this](std::int32_t id) {
      if (!take) return;
      connection = std::make_unique<CSocketMaster>();
      connection->on.DataArrival = [this](std::int32_t) {
        std::string chunk;
        connection->GetData(chunk);
        received += chunk;
      };
      connection->on.CloseSck = [this] { closed = true; };
      connection->Accept(id);
    };
    listener.Bind(0, std::string("127.0.0.1"));
    listener.Listen();
  }
};

struct StreamClient {
  CSocketMaster sock;
  bool connected = false;
  bool closed = false;
  std::string received;
  std::vector<SocketErrorEvent> errors;

  StreamClient() {
    sock.on.Connect = [this] { connected = true; };
    sock.on.CloseSck = [this] { closed = true; };
    sock.on.DataArrival = [this](std::int32_t) {
      std::string chunk;
      sock.GetData(chunk);
      received += chunk;
    };
    sock.on.Error = [this](SocketErrorEvent& e) { errors.push_back(e); };
  }
};

TEST(CSocketMasterStream, ConnectsAcceptsExchangesAndCloses) {
  StreamServer server;
  EXPECT_EQ(server.listener.State(), sckListening);
  const int port = server.listener.LocalPort();
  ASSERT_GT(port, 0);

  StreamClient client;
  client.sock.Connect("127.0.0.1", port);
  ASSERT_TRUE(PumpUntil([&] { return client.connected && server.connection != nullptr; }));
  EXPECT_EQ(client.sock.State(), sckConnected);
  EXPECT_EQ(client.sock.RemotePort(), port);
  EXPECT_EQ(client.sock.RemoteHostIP(), "127.0.0.1");
  EXPECT_EQ(client.sock.LocalIP(), "127.0.0.1");
  EXPECT_EQ(server.connection->State(), sckConnected);
  EXPECT_EQ(server.connection->RemotePort(), client.sock.LocalPort());
  // The listener keeps its own remote values after the hand-over.
  EXPECT_EQ(server.listener.State(), sckListening);
  ExpectFailure([&] { client.sock.SetRemotePort(1); }, sckInvalidOp, "RemotePort");
  ExpectFailure([&] { client.sock.Connect("127.0.0.1", port); }, sckInvalidOp, "Connect");

  // Both directions, including more than one read's worth.
  int completes = 0;
  client.sock.on.SendComplete = [&] { ++completes; };
  const std::string big(40000, 'x');
  client.sock.SendData(std::string_view("hello "));
  client.sock.SendData(std::string_view(big));
  ASSERT_TRUE(PumpUntil([&] { return server.received.size() == 6 + big.size(); }, 10000));
  EXPECT_EQ(server.received, "hello " + big);
  EXPECT_EQ(completes, 2);
  server.connection->SendData(std::string_view("welcome"));
  ASSERT_TRUE(PumpUntil([&] { return client.received == "welcome"; }));

  // The peer's close reaches the other side as the CloseSck event; it stays Closing.
  client.sock.CloseSck();
  EXPECT_EQ(client.sock.State(), sckClosed);
  ASSERT_TRUE(PumpUntil([&] { return server.closed; }));
  EXPECT_EQ(server.connection->State(), sckClosing);
  EXPECT_TRUE(client.errors.empty());
}

TEST(CSocketMasterStream, ResolvesAHostNameAsynchronously) {
  StreamServer server;
  StreamClient client;
  client.sock.Connect("localhost", server.listener.LocalPort());
  EXPECT_EQ(client.sock.State(), sckResolvingHost);
  ASSERT_TRUE(PumpUntil([&] { return client.connected || !client.errors.empty(); }, 10000));
  ASSERT_TRUE(client.connected) << client.errors.front().Description;
  EXPECT_EQ(client.sock.RemoteHostIP(), "127.0.0.1");
}

TEST(CSocketMasterStream, CancelledLookupAnswersNobody) {
  StreamServer server;
  StreamClient client;
  client.sock.Connect("localhost", server.listener.LocalPort());
  ASSERT_EQ(client.sock.State(), sckResolvingHost);
  client.sock.CloseSck();  // cancels the lookup; its answer must reach no one
  EXPECT_EQ(client.sock.State(), sckClosed);
  PumpUntil([] { return false; }, 300);
  EXPECT_FALSE(client.connected);
  EXPECT_TRUE(client.errors.empty());
  EXPECT_EQ(client.sock.State(), sckClosed);
  EXPECT_EQ(server.connection, nullptr);
}

TEST(CSocketMasterStream, RefusedAndUnclaimedConnectionsAreReported) {
  // Nobody listens: the connect notification carries the refusal.
  int closed_port = 0;
  {
    StreamServer probe;
    closed_port = probe.listener.LocalPort();
  }
  StreamClient refused;
  refused.sock.Connect("127.0.0.1", closed_port);
  ASSERT_TRUE(PumpUntil([&] { return !refused.errors.empty(); }, 10000));
  EXPECT_EQ(refused.errors[0].number, 10061);
  EXPECT_EQ(refused.errors[0].Description, "Connection refused.");
  EXPECT_EQ(refused.errors[0].Source, "PostSocket");
  EXPECT_TRUE(refused.errors[0].CancelDisplay);
  EXPECT_EQ(refused.sock.State(), sckError);

  // A connection no handler takes is closed by the listener.
  StreamServer server;
  server.take = false;
  StreamClient client;
  client.sock.Connect("127.0.0.1", server.listener.LocalPort());
  ASSERT_TRUE(PumpUntil([&] { return client.closed || !client.errors.empty(); }, 10000));
  EXPECT_EQ(server.connection, nullptr);
  EXPECT_EQ(server.listener.State(), sckListening);
}

}  // namespace
}  // namespace ferrow::client
