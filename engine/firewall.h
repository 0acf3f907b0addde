// The operating system's side of the engine: the firewall rule for the client program and
// the system's limit of half-open TCP connections.
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// Why a firewall rule is not in place.
enum class FirewallResult {
  kAllowed,       // a rule allows the program (added now or already there), or no firewall
  kAccessDenied,  // the firewall refused the change: administrator rights are needed
  kUnavailable,   // no firewall service to talk to, or it failed otherwise
};

// Puts the inbound rules of FirewallRulesFor (firewall_rules.h) in place for the program at
// `executable` (a full path, UTF-8): rules of their names, and any older rule named
// `rule_name` itself, are replaced, so a changed port takes effect and no rule is added twice.
// Where the system has no firewall to open, kAllowed.
FirewallResult AllowProgramThroughFirewall(const std::string& executable,
                                           const std::string& rule_name, std::int32_t p2p_port,
                                           std::int32_t command_port);

// The system's limit of half-open outgoing TCP connections; 0 when the system has none.
std::int32_t HalfOpenConnectionLimit();

// Sets that limit. True when the limit was changed or there is nothing to change outside
// Windows; false where Windows offers no way to change it.
bool ChangeHalfOpenConnectionLimit(std::int32_t limit);

}  // namespace lumora
