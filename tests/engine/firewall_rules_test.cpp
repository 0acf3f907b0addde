// The inbound rules the client program gets: only TCP and UDP on its P2P port (with local
// service discovery) and UDP on the command port, and only from the café's own subnet.
#include "engine/firewall_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumora {
namespace {

constexpr char kProgram[] = "C:\\Program Files\\Ferrow\\FerrowService.exe";

TEST(FirewallRules, OnlyTheProgramsPortsFromTheLocalSubnet) {
  struct Case {
    std::int32_t p2p_port;
    std::vector<FirewallRule> rules;
  };
  const Case cases[] = {
      {6881,
       {{"Lumora SoftWare (P2P TCP)", kProgram, kProtocolTcp, "6881", "LocalSubnet"},
        {"Lumora SoftWare (P2P UDP)", kProgram, kProtocolUdp, "6881,6771", "LocalSubnet"},
        {"Lumora SoftWare (commands)", kProgram, kProtocolUdp, "11442", "LocalSubnet"}}},
      {65535,
       {{"Lumora SoftWare (P2P TCP)", kProgram, kProtocolTcp, "65535", "LocalSubnet"},
        {"Lumora SoftWare (P2P UDP)", kProgram, kProtocolUdp, "65535,6771", "LocalSubnet"},
        {"Lumora SoftWare (commands)", kProgram, kProtocolUdp, "11442", "LocalSubnet"}}},
      // The discovery port itself as P2P port: named once.
      {6771,
       {{"Lumora SoftWare (P2P TCP)", kProgram, kProtocolTcp, "6771", "LocalSubnet"},
        {"Lumora SoftWare (P2P UDP)", kProgram, kProtocolUdp, "6771", "LocalSubnet"},
        {"Lumora SoftWare (commands)", kProgram, kProtocolUdp, "11442", "LocalSubnet"}}},
      // No port to listen on: the command port alone.
      {0, {{"Lumora SoftWare (commands)", kProgram, kProtocolUdp, "11442", "LocalSubnet"}}},
      {65536, {{"Lumora SoftWare (commands)", kProgram, kProtocolUdp, "11442", "LocalSubnet"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirewallRulesFor(kProgram, "Lumora SoftWare", c.p2p_port, 11442), c.rules)
        << c.p2p_port;
  }
}

}  // namespace
}  // namespace lumora
