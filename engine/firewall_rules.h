// The inbound firewall rules the client program needs, as plain values: the Windows side
// (win32/firewall.cpp) adds exactly these, and tests read them where no firewall can be
// shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// Protocol numbers, as the firewall takes them (NET_FW_IP_PROTOCOL).
inline constexpr std::int32_t kProtocolTcp = 6;
inline constexpr std::int32_t kProtocolUdp = 17;
// The port peers announce themselves on by local service discovery (multicast).
inline constexpr std::int32_t kLocalDiscoveryPort = 6771;
// Only the café's own network may reach the program.
inline constexpr char kLocalSubnet[] = "LocalSubnet";

// One inbound "allow" rule for one program, in every firewall profile (a café's network is
// often classed as public: the subnet is what keeps strangers out).
struct FirewallRule {
  std::string name;
  std::string program;           // full path
  std::int32_t protocol;         // kProtocolTcp or kProtocolUdp
  std::string local_ports;       // "6881" or "6881,6771"
  std::string remote_addresses;  // kLocalSubnet
  bool operator==(const FirewallRule&) const = default;
};

// The rules for the program at `executable`: peers reach its P2P port by TCP and by UDP (and
// local service discovery by UDP), the café server its command port by UDP; each rule's name
// is `rule_name` and what it is for. A P2P port outside 1-65535 gives no P2P rules.
std::vector<FirewallRule> FirewallRulesFor(const std::string& executable,
                                           const std::string& rule_name, std::int32_t p2p_port,
                                           std::int32_t command_port);

}  // namespace lumora
