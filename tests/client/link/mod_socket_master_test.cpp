/*
 * Tests the socket module's shared machinery: the texts behind numeric socket error codes, the
 * start count that follows each live CSocketMaster, and the table that maps socket handles to the
 * objects that own them. The message window exists only while at least one socket is registered:
 * it appears with the first registration and goes, its handle back to 0, when the last one leaves.
 * Owner changes and lookups of unknown handles are checked to stay quiet and leave the table
 * unchanged.
 */
#include "client/link/mod_socket_master.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/link/c_socket_master.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "tests/client/link/udp_peer.h"

namespace ferrow::client {
namespace {

using testing::UdpPeer;

using testing::PumpUntil;

// Binding to port 0 lets the system pick a free port on loopback; the bind also registers the
// handle in the socket table, which the tests below rely on.
std::unique_ptr<CSocketMaster> BoundUdp() {
  auto sock = std::make_unique<CSocketMaster>();
  sock->SetProtocol(sckUDPProtocol);
  sock->Bind(0, std::string("127.0.0.1"));
  return sock;
}

TEST(ModSocketMaster, ErrorTexts) {
  EXPECT_EQ(GetErrorDescription(10048), "Address already in use.");
  EXPECT_EQ(GetErrorDescription(10035), "Resource temporarily unavailable.");
  EXPECT_EQ(GetErrorDescription(10061), "Connection refused.");
  EXPECT_EQ(GetErrorDescription(11001), "Host not found.");
  EXPECT_EQ(GetErrorDescription(11004), "Valid name, no data record of requested type.");
  // Codes outside the table, including 0, negatives and neighbours of known codes such as 10059
  // and 11005, all fall back to one text.
  for (const std::int32_t unknown : {0, -1, 7, 10000, 10059, 11005, 40006}) {
    EXPECT_EQ(GetErrorDescription(unknown), "Unknown error.") << unknown;
  }
}

TEST(ModSocketMaster, StartCountFollowsTheObjects) {
  const std::int32_t before = StartCount();
  auto first = std::make_unique<CSocketMaster>();
  auto second = std::make_unique<CSocketMaster>();
  EXPECT_EQ(StartCount(), before + 2);
  first.reset();
  EXPECT_EQ(StartCount(), before + 1);
  // The library is still started: the second object works.
  second->SetProtocol(sckUDPProtocol);
  second->Bind(0, std::string("127.0.0.1"));
  EXPECT_EQ(second->State(), sckOpen);
  second.reset();
  EXPECT_EQ(StartCount(), before);
}

TEST(ModSocketMaster, WindowLivesWhileSocketsAreRegistered) {
  // The assertion needs no socket registered when the test begins.
  ASSERT_EQ(MessageWindowHandle(), 0);
  auto first = BoundUdp();
  EXPECT_NE(MessageWindowHandle(), 0);
  EXPECT_TRUE(IsSocketRegistered(first->SocketHandle()));
  EXPECT_EQ(SocketTableOwner(first->SocketHandle()), first.get());

  // Registering a socket already in the table keeps its owner.
  CSocketMaster other;
  RegisterSocket(first->SocketHandle(), &other, false);
  EXPECT_EQ(SocketTableOwner(first->SocketHandle()), first.get());

  const std::int32_t handle = first->SocketHandle();
  // Destroying the only registered object removes its handle, and with the table empty the window
  // handle returns to 0.
  first.reset();
  EXPECT_FALSE(IsSocketRegistered(handle));
  EXPECT_EQ(SocketTableOwner(handle), nullptr);
  EXPECT_EQ(MessageWindowHandle(), 0);

  // A new registration makes a new window, and notifications reach the new socket.
  auto second = BoundUdp();
  EXPECT_NE(MessageWindowHandle(), 0);
  int arrivals = 0;
  second->on.DataArrival = [&](std::int32_t) { ++arrivals; };
  UdpPeer peer;
  const std::vector<std::uint8_t> ping{'p'};
  peer.SendRaw(ping, second->LocalPort());
  // The loop runs until the handler has counted the one datagram, which shows the new window
  // delivers to the new owner.
  EXPECT_TRUE(PumpUntil([&] { return arrivals == 1; }));
}

TEST(ModSocketMaster, OwnerChangeAndUnknownHandles) {
  auto sock = BoundUdp();
  CSocketMaster other;
  ChangeSocketOwner(sock->SocketHandle(), &other);
  EXPECT_EQ(SocketTableOwner(sock->SocketHandle()), &other);
  // Ownership goes back so the table does not name `other`, which is destroyed before `sock`
  // because locals die in reverse order.
  ChangeSocketOwner(sock->SocketHandle(), sock.get());
  // Removing what is not there is silent.
  UnregisterResolution(12345);
  // An unregistered handle gains no entry from an owner change.
  ChangeSocketOwner(987654, &other);
  EXPECT_EQ(SocketTableOwner(987654), nullptr);
  EXPECT_FALSE(IsAcceptRegistered(987654));
  EXPECT_EQ(GetAcceptClass(987654), nullptr);
  UnregisterAccept(987654);
}

}  // namespace
}  // namespace ferrow::client
