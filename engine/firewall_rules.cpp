/*
 * Builds the inbound rules for one program as plain values. A P2P port in 1-65535 adds a TCP rule
 * and a UDP rule, and the command-port UDP rule is always added. Every rule is limited to the
 * local subnet.
 */
#include "engine/firewall_rules.h"

namespace lumora {

std::vector<FirewallRule> FirewallRulesFor(const std::string& executable,
                                           const std::string& rule_name, std::int32_t p2p_port,
                                           std::int32_t command_port) {
  std::vector<FirewallRule> rules;
  if (p2p_port > 0 && p2p_port <= 65535) {
    const std::string port = std::to_string(p2p_port);
    rules.push_back({rule_name + " (P2P TCP)", executable, kProtocolTcp, port, kLocalSubnet});
    // Port 6881 gives "6881,6771". Port 6771 gives just "6771", so the discovery port is not
    // listed twice.
    const std::string udp_ports =
        p2p_port == kLocalDiscoveryPort ? port : port + "," + std::to_string(kLocalDiscoveryPort);
    rules.push_back({rule_name + " (P2P UDP)", executable, kProtocolUdp, udp_ports, kLocalSubnet});
  }
  // The command port is not range-checked here; its number is written as it comes.
  rules.push_back({rule_name + " (commands)", executable, kProtocolUdp,
                   std::to_string(command_port), kLocalSubnet});
  return rules;
}

}  // namespace lumora
